// libFuzzer target for the filter a child program's console output passes on its way to the
// page: any bytes, cut into reads at any points. No escape byte ever reaches the page, and the
// text does not depend on where the reads were cut.
#include "pc/dos/child_output.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says how long each read is (1..256 bytes); the rest is the output.
    std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    pc::dos::child_output_filter whole;
    std::string at_once = whole.feed(bytes);

    pc::dos::child_output_filter cut;
    std::string in_pieces;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        in_pieces += cut.feed(bytes.substr(at, piece));

    if (at_once != in_pieces) std::abort();
    for (char c : at_once)
        if (c == '\x1b' || c == '\0' || c == '\x7f') std::abort();
    // Never more than one glyph for a byte, plus the CR a lone line feed gains.
    if (at_once.size() > 2 * bytes.size()) std::abort();
    return 0;
}
