/*
 * Keeps both directions of a line in memory: feed() queues bytes that receive() copies out behind
 * a read index, and send() collects what take_sent() later removes.
 */
#include "pc/hw/scripted_line.hpp"

#include <cstring>

namespace pc {

namespace {
// Consumed input is dropped once this much has been read, so a long feed does not grow forever.
constexpr std::size_t compact_after = 1 << 16;
} // namespace

scripted_line::scripted_line() {
    inputs_.carrier = true;
    inputs_.dsr = true;
    inputs_.cts = true;
}

void scripted_line::feed(std::string_view bytes) {
    // Erasing moves the unread tail to the front, so it waits for 65536 read bytes; the index must
    // restart at 0 with it.
    if (input_read_ >= compact_after) {
        input_.erase(0, input_read_);
        input_read_ = 0;
    }
    input_.append(bytes);
}

void scripted_line::inject_line_errors(std::uint8_t errors) {
    // Errors add up until take_line_errors() clears them: parity 04h, then framing 08h, gives 0Ch.
    pending_errors_ |= errors;
}

std::string scripted_line::take_sent() {
    std::string out;
    out.swap(output_);
    return out;
}

std::size_t scripted_line::send(const std::uint8_t* bytes, std::size_t count) {
    if (!accepting_) return 0;
    output_.append(reinterpret_cast<const char*>(bytes), count);
    return count;
}

std::size_t scripted_line::receive(std::uint8_t* bytes, std::size_t max) {
    std::size_t n = std::min(max, pending_input());
    std::memcpy(bytes, input_.data() + input_read_, n);
    input_read_ += n;
    return n;
}

std::uint8_t scripted_line::take_line_errors() {
    std::uint8_t e = pending_errors_;
    pending_errors_ = 0;
    return e;
}

} // namespace pc
