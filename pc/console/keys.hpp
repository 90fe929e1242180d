// Terminal input to BIOS keys. A table-driven decoder: plain bytes become keys with their scan
// codes, escape sequences of xterm-style terminals and of the Linux console become extended keys
// (character 0 + scan code), UTF-8 characters become their CP437 code where the code page has
// one. A lone Esc is told from the start of a sequence by a short timeout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::console {

// Scan codes of the extended keys the programs look at.
namespace scan {
constexpr std::uint8_t escape = 0x01;
constexpr std::uint8_t backspace = 0x0E;
constexpr std::uint8_t tab = 0x0F;
constexpr std::uint8_t enter = 0x1C;
constexpr std::uint8_t f1 = 59; // F1..F10 are 59..68
constexpr std::uint8_t f10 = 68;
constexpr std::uint8_t home = 71;
constexpr std::uint8_t up = 72;
constexpr std::uint8_t page_up = 73;
constexpr std::uint8_t left = 75;
constexpr std::uint8_t right = 77;
constexpr std::uint8_t end = 79;
constexpr std::uint8_t down = 80;
constexpr std::uint8_t page_down = 81;
constexpr std::uint8_t insert = 82;
constexpr std::uint8_t del = 83;
constexpr std::uint8_t f11 = 0x85;
constexpr std::uint8_t f12 = 0x86;
constexpr std::uint8_t alt_1 = 0x78; // Alt-1..Alt-9, Alt-0 are 78h..81h
} // namespace scan

// How long an Esc waits for the rest of a sequence before it counts as the Esc key.
constexpr std::int64_t lone_escape_timeout_ns = 50'000'000;

constexpr std::uint16_t make_key(std::uint8_t scan_code, std::uint8_t character) {
    return static_cast<std::uint16_t>((scan_code << 8) | character);
}
constexpr std::uint16_t extended_key(std::uint8_t scan_code) {
    return make_key(scan_code, 0);
}

// Scan code of the key that types an ASCII character on a US keyboard (0 when none); control
// characters give the scan code of their letter.
std::uint8_t scan_code_of(std::uint8_t character);

class key_decoder {
  public:
    // Bytes received at monotonic time now_ns; finished keys are appended to keys.
    void feed(std::string_view bytes, std::int64_t now_ns, std::vector<std::uint16_t>& keys);
    // No more bytes came: a sequence left unfinished past the timeout becomes what it was typed as.
    void expire(std::int64_t now_ns, std::vector<std::uint16_t>& keys);
    // When expire() has work to do; INT64_MAX when nothing is pending.
    std::int64_t deadline_ns() const;
    void reset();

  private:
    void byte(std::uint8_t b, std::int64_t now_ns, std::vector<std::uint16_t>& keys);
    void plain(std::uint8_t b, std::int64_t now_ns, std::vector<std::uint16_t>& keys);
    void finish_sequence(std::vector<std::uint16_t>& keys);

    std::string sequence_; // an escape sequence being received, Esc first
    std::int64_t sequence_since_ = 0;
    std::uint32_t utf8_value_ = 0; // a UTF-8 character being received
    int utf8_left_ = 0;
    bool after_cr_ = false; // an LF right after CR is the same line end
};

} // namespace pc::console
