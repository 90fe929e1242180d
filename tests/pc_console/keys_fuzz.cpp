// libFuzzer target for the console's key decoder: any bytes from a terminal, at any times.
// The first byte of each pair of input bytes says how much time passes before the second arrives.
#include "pc/console/keys.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pc::console::key_decoder decoder;
    std::vector<std::uint16_t> keys;
    std::int64_t now = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        now += static_cast<std::int64_t>(data[i]) * 1'000'000; // 0..255 ms
        decoder.expire(now, keys);
        char b = static_cast<char>(data[i + 1]);
        decoder.feed(std::string_view(&b, 1), now, keys);
        ++bytes;
        // Never more keys than bytes, and a pending sequence always has a deadline ahead.
        if (keys.size() > bytes) std::abort();
        if (decoder.deadline_ns() != INT64_MAX &&
            decoder.deadline_ns() > now + pc::console::lone_escape_timeout_ns)
            std::abort();
    }
    decoder.expire(now + pc::console::lone_escape_timeout_ns, keys);
    if (decoder.deadline_ns() != INT64_MAX) std::abort(); // nothing left waiting after the timeout
    if (keys.size() > bytes) std::abort();
    return 0;
}
