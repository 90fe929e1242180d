// libFuzzer target for the telnet codec of a socket line: any bytes from the peer. Decoding stays
// within its buffers (exact sizes, so the sanitizers see any overrun), gives the same in one piece
// as split anywhere, answers only in whole IAC verb option triples (also after this side's offer),
// and any program data sent through the encoder comes back as it was (CR NUL and CR LF being a
// bare CR).
#include "pc/lines/telnet.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using pc::lines::telnet_codec;
namespace telnet = pc::lines::telnet;

struct output {
    std::string data;
    std::string reply;
};

void decode_into(telnet_codec& codec, const std::uint8_t* in, std::size_t size, output& out) {
    std::vector<std::uint8_t> data(size);
    std::vector<std::uint8_t> reply(size + telnet_codec::reply_slack);
    telnet_codec::decoded d = codec.decode(in, size, data.data(), reply.data());
    if (d.data > size || d.reply > size + telnet_codec::reply_slack) std::abort();
    out.data.append(reinterpret_cast<const char*>(data.data()), d.data);
    out.reply.append(reinterpret_cast<const char*>(reply.data()), d.reply);
}

bool whole_answers(const std::string& reply) {
    if (reply.size() % 3 != 0) return false;
    for (std::size_t i = 0; i < reply.size(); i += 3) {
        auto verb = static_cast<std::uint8_t>(reply[i + 1]);
        if (static_cast<std::uint8_t>(reply[i]) != telnet::iac) return false;
        if (verb != telnet::will && verb != telnet::wont && verb != telnet::do_ &&
            verb != telnet::dont)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t split = bytes[0] % size;
    const std::uint8_t* in = bytes + 1;
    const std::size_t n = size - 1;
    const std::size_t cut = split < n ? split : n;

    // The first byte also says whether this side made its offer first.
    const bool offered = bytes[0] & 1;
    std::uint8_t offer[telnet_codec::offer_size];
    telnet_codec whole;
    if (offered && whole.offer(offer) != telnet_codec::offer_size) std::abort();
    output one;
    decode_into(whole, in, n, one);

    telnet_codec parts;
    if (offered) parts.offer(offer);
    output two;
    decode_into(parts, in, cut, two);
    decode_into(parts, in + cut, n - cut, two);
    if (one.data != two.data || one.reply != two.reply) std::abort();
    if (!whole_answers(one.reply)) std::abort();

    // Program data through the encoder and back.
    std::vector<std::uint8_t> encoded(2 * n);
    std::size_t length = telnet_codec::encode(in, n, encoded.data());
    telnet_codec fresh;
    output back;
    decode_into(fresh, encoded.data(), length, back);
    std::string expected;
    for (std::size_t i = 0; i < n; ++i) {
        expected += static_cast<char>(in[i]);
        if (in[i] == telnet::cr && i + 1 < n && (in[i + 1] == telnet::nul || in[i + 1] == '\n'))
            ++i;
    }
    if (back.data != expected || !back.reply.empty()) std::abort();
    return 0;
}
