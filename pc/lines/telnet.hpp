// The telnet codec of a socket line: a caller reaching the door through a telnet server sees an
// 8-bit clean line. At the start of the connection this side offers what a door needs, as telnet
// servers do: it will echo, both sides go without go-ahead and both send binary, so a client
// leaves its line mode and passes every byte as it is. Received commands and option negotiations
// are taken out of the byte stream and answered; data bytes FFh travel doubled, and the CR NUL or
// CR LF a telnet client sends for the Enter key arrives as one CR.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc::lines {

namespace telnet {
constexpr std::uint8_t iac = 0xFF;
constexpr std::uint8_t dont = 0xFE;
constexpr std::uint8_t do_ = 0xFD;
constexpr std::uint8_t wont = 0xFC;
constexpr std::uint8_t will = 0xFB;
constexpr std::uint8_t sb = 0xFA; // subnegotiation begins
constexpr std::uint8_t se = 0xF0; // subnegotiation ends
constexpr std::uint8_t cr = 0x0D;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t nul = 0x00;

// Options this side agrees to.
constexpr std::uint8_t opt_binary = 0;
constexpr std::uint8_t opt_echo = 1;
constexpr std::uint8_t opt_suppress_go_ahead = 3;
} // namespace telnet

class telnet_codec {
  public:
    // What one decode produced: data bytes for the program, reply bytes for the peer.
    struct decoded {
        std::size_t data = 0;
        std::size_t reply = 0;
    };

    // Decodes count received bytes. data must have room for count bytes, reply for
    // count + reply_slack: an answer is as long as its negotiation, and the first one may have
    // begun in the previous call.
    static constexpr std::size_t reply_slack = 2;
    decoded decode(const std::uint8_t* in, std::size_t count, std::uint8_t* data,
                   std::uint8_t* reply);

    // Encodes count data bytes for the peer into out, which must have room for 2 * count bytes;
    // returns the bytes written.
    static std::size_t encode(const std::uint8_t* in, std::size_t count, std::uint8_t* out);

    // The offer that starts a connection: WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY,
    // written into out (offer_size bytes). The peer's answers to it are taken as answers: agreed
    // or refused, they are not answered again.
    static constexpr std::size_t offer_size = 15;
    std::size_t offer(std::uint8_t* out);

    // Options in force: this side does it (we said WILL), the peer does it (we said DO).
    bool local_option(std::uint8_t option) const { return local_[option]; }
    bool remote_option(std::uint8_t option) const { return remote_[option]; }

    void reset();

    // The parser's states; public for the transition table.
    enum class state : std::uint8_t {
        data,
        after_cr,
        command,    // after IAC
        negotiate,  // after IAC WILL/WONT/DO/DONT, the option byte follows
        sub,        // inside a subnegotiation
        sub_command // IAC inside a subnegotiation
    };

  private:
    std::size_t negotiate(std::uint8_t verb, std::uint8_t option, std::uint8_t* reply);

    state state_ = state::data;
    std::uint8_t verb_ = 0;
    std::array<bool, 256> local_{};
    std::array<bool, 256> remote_{};
    // Asked for and not answered yet: we said WILL (local) or DO (remote).
    std::array<bool, 256> local_asked_{};
    std::array<bool, 256> remote_asked_{};
};

} // namespace pc::lines
