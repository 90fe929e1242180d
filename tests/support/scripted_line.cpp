/*
 * Queues what the test feeds and offers the chip one byte per call, whether the call comes from
 * feed, port_ready or poll_line. A byte leaves the queue only once the chip takes it; a refused
 * one waits for the next offer. Changing a modem input also announces it through inputs_changed.
 */
#include "tests/support/scripted_line.hpp"

namespace pc::test {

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
    if (input_read_ >= compact_after) {
        input_.erase(0, input_read_);
        input_read_ = 0;
    }
    input_.append(bytes);
    offer_next();
}

void scripted_line::inject_line_errors(std::uint8_t errors) {
    // Errors from several calls add up until a byte is taken, which clears them; a refused byte
    // keeps them.
    pending_errors_ |= errors;
}

std::string scripted_line::take_sent() {
    std::string out;
    out.swap(output_);
    return out;
}

void scripted_line::set_carrier(bool on) {
    inputs_.carrier = on;
    inputs_changed();
}
void scripted_line::set_dsr(bool on) {
    inputs_.dsr = on;
    inputs_changed();
}
void scripted_line::set_cts(bool on) {
    inputs_.cts = on;
    inputs_changed();
}
void scripted_line::set_ring(bool on) {
    inputs_.ring = on;
    inputs_changed();
}

std::size_t scripted_line::send(const std::uint8_t* bytes, std::size_t count) {
    if (!accepting_) return 0;
    output_.append(reinterpret_cast<const char*>(bytes), count);
    return count;
}

bool scripted_line::offer_next() {
    if (pending_input() == 0) return false;
    if (!offer(static_cast<std::uint8_t>(input_[input_read_]), pending_errors_)) return false;
    ++input_read_;
    pending_errors_ = 0;
    return true;
}

} // namespace pc::test
