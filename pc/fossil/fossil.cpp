#include "pc/fossil/fossil.hpp"

#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/hw/hardware.hpp"
#include "pc/hw/io_bus.hpp"
#include "pc/hw/uart.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace pc::fossil {

namespace {

constexpr std::uint8_t top_function = fn::write_block;

// A line that refuses bytes is tried again after a pause that doubles up to a bound: a stalled
// line costs a few wake-ups a second, a line that frees up quickly is back to full speed at once.
constexpr std::int64_t first_retry_ns = 50'000;
constexpr std::int64_t last_retry_ns = 100'000'000;

// Line parameters of function 00h: bits 7-5 rate, 4-3 parity, 2 stop bits, 1-0 word length.
constexpr int rate_shift = 5;
constexpr std::uint8_t rate_mask = 0x07;
constexpr std::uint8_t format_mask = 0x1F; // the same bits as the chip's line control register
constexpr long rates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
constexpr long divisor_clock = 115200;

// Static storage: the pages of a port nobody uses cost nothing, and nothing is allocated while a
// program sends.
struct port_buffer {
    std::array<std::uint8_t, transmit_buffer_size> bytes;
    std::size_t head = 0; // next byte for the line
    std::size_t tail = 0; // where the next queued byte goes
    std::int64_t flush_due_ns = INT64_MAX;
    std::int64_t retry_ns = INT64_MAX; // set while the line refuses bytes
    std::int64_t backoff_ns = 0;

    std::size_t count() const { return tail - head; }
    bool has_room() const { return count() < transmit_buffer_size; }
    std::int64_t due_ns() const {
        if (count() == 0) return INT64_MAX;
        return backoff_ns > 0 ? retry_ns : flush_due_ns;
    }
    void clear() {
        head = tail = 0;
        flush_due_ns = retry_ns = INT64_MAX;
        backoff_ns = 0;
    }
};

struct fossil_state final : event_source {
    std::array<port_buffer, port_count> ports;

    bool poll_source() override;
    std::int64_t next_deadline_ns() override {
        std::int64_t due = INT64_MAX;
        for (const port_buffer& b : ports)
            due = std::min(due, b.due_ns());
        return due;
    }
};

fossil_state state;

line_backend* line_of(int port) {
    hw::uart* chip = com_chip(port);
    return chip ? chip->backend() : nullptr;
}

// Hands the line what it takes. True when it took something.
bool drain(port_buffer& b, line_backend* line) {
    if (b.count() == 0) return false;
    std::size_t n = line->send(b.bytes.data() + b.head, b.count());
    b.head += std::min(n, b.count());
    std::int64_t now = safe_point_time();
    if (b.count() == 0) {
        b.clear();
    } else if (n == 0) {
        b.backoff_ns = b.backoff_ns ? std::min(b.backoff_ns * 2, last_retry_ns) : first_retry_ns;
        b.retry_ns = now + b.backoff_ns;
    } else {
        b.backoff_ns = 0;
        b.retry_ns = INT64_MAX;
        b.flush_due_ns = now + flush_delay_ns;
    }
    return n > 0;
}

bool fossil_state::poll_source() {
    bool moved = false;
    std::int64_t now = -1;
    for (int p = 0; p < port_count; ++p) {
        port_buffer& b = ports[static_cast<std::size_t>(p)];
        if (b.count() == 0) continue;
        if (now < 0) now = safe_point_time();
        if (now < b.due_ns()) continue;
        if (line_backend* line = line_of(p)) moved = drain(b, line) || moved;
    }
    return moved;
}

void queue_byte(port_buffer& b, line_backend* line, std::uint8_t byte) {
    if (b.tail == transmit_buffer_size) {
        std::memmove(b.bytes.data(), b.bytes.data() + b.head, b.count());
        b.tail -= b.head;
        b.head = 0;
    }
    if (b.count() == 0) b.flush_due_ns = safe_point_time() + flush_delay_ns;
    b.bytes[b.tail++] = byte;
    // A full buffer is one batch for the line.
    if (!b.has_room()) drain(b, line);
}

// One turn of a wait for the line: offer it the buffer, enter the stand-in, and let an idle
// machine sleep until the next retry when nothing moved.
void wait_turn(port_buffer& b, line_backend* line) {
    bool moved = drain(b, line);
    safe_point();
    if (moved)
        note_progress();
    else
        note_idle_poll();
}

// AH from the buffer and the chip's line status, AL the chip's modem status lines: the bits are
// the chip's own, so the status costs no call to the line.
std::uint16_t status_of(int port, const port_buffer& b) {
    hw::uart* c = com_chip(port);
    const std::uint16_t chip = c ? c->status_now() : 0;
    std::uint8_t ah =
        static_cast<std::uint8_t>((chip >> 8) & (line_status::data_ready | line_status::overrun));
    if (b.has_room()) ah |= line_status::room;
    if (b.count() == 0) ah |= line_status::output_empty;
    const std::uint8_t al =
        static_cast<std::uint8_t>(chip & (modem_status::cts | modem_status::dsr |
                                          modem_status::ring | modem_status::carrier));
    return static_cast<std::uint16_t>((ah << 8) | al);
}

// Waits until everything queued has gone, the carrier drops, or (with a limit) the line took
// nothing for that many seconds. True when the buffer is empty.
bool flush(port_buffer& b, line_backend* line, int limit_seconds) {
    std::int64_t last_move = clock::continuous_second();
    while (b.count() > 0) {
        if (!line->inputs().carrier) return false;
        std::size_t before = b.count();
        wait_turn(b, line);
        std::int64_t now = clock::continuous_second();
        if (b.count() < before)
            last_move = now;
        else if (limit_seconds > 0 && now - last_move >= limit_seconds)
            return false;
    }
    return true;
}

void set_line_format(int port, std::uint8_t parameters) {
    using namespace hw;
    const std::uint16_t base = com_port_base[port];
    long rate = rates[(parameters >> rate_shift) & rate_mask];
    auto divisor = static_cast<std::uint16_t>(divisor_clock / rate);
    auto format = static_cast<std::uint8_t>(parameters & format_mask);
    out8(static_cast<std::uint16_t>(base + uart_reg::line_control), lcr::divisor_latch | format);
    out8(static_cast<std::uint16_t>(base + uart_reg::data), static_cast<std::uint8_t>(divisor));
    out8(static_cast<std::uint16_t>(base + uart_reg::interrupt_enable),
         static_cast<std::uint8_t>(divisor >> 8));
    out8(static_cast<std::uint16_t>(base + uart_reg::line_control), format);
}

// Received bytes come through the chip, which the line fills at every safe point.
std::uint8_t receive_byte(int port) {
    using namespace hw;
    const std::uint16_t base = com_port_base[port];
    while (!(in8(static_cast<std::uint16_t>(base + uart_reg::line_status)) & lsr::data_ready))
        note_idle_poll();
    note_progress();
    return in8(static_cast<std::uint16_t>(base + uart_reg::data));
}

// Each byte taken from the chip lets the line push in the next one it holds.
void purge_input(int port) {
    using namespace hw;
    const std::uint16_t base = com_port_base[port];
    while (in8(static_cast<std::uint16_t>(base + uart_reg::line_status)) & lsr::data_ready)
        in8(static_cast<std::uint16_t>(base + uart_reg::data));
}

void serve_function(regs& r, int port, port_buffer& b, line_backend* line);
void serve_call(regs& r);

// The status bits the chip contributes: AH its data-ready and overrun bits, AL its modem lines.
std::uint16_t chip_status_bits(const hw::uart& chip) {
    constexpr std::uint16_t chip_bits = ((line_status::data_ready | line_status::overrun) << 8) |
                                        modem_status::cts | modem_status::dsr | modem_status::ring |
                                        modem_status::carrier;
    return static_cast<std::uint16_t>(chip.status_now() & chip_bits);
}

// A program handing over one byte per call asks for the status and transmits, byte after byte:
// a byte that leaves the buffer short of full is appended, a status with room is read, and that is
// all. Everything else (the first byte of a batch, the byte that fills the buffer, the other
// functions) is served apart, so this path needs no registers saved and no stack.
void fossil_handler(regs& r) {
    const int port = r.dx;
    hw::uart* chip = com_chip(port);
    if (chip && chip->backend()) [[likely]] {
        port_buffer& b = state.ports[static_cast<std::size_t>(port)];
        const std::uint8_t function = r.ah();
        if (function == fn::transmit && b.tail > b.head && b.tail + 1 < transmit_buffer_size) {
            b.bytes[b.tail++] = r.al();
            note_progress();
            r.ax = static_cast<std::uint16_t>(chip_status_bits(*chip) | (line_status::room << 8));
            return;
        }
        if (function == fn::status && b.has_room()) {
            std::uint16_t ax = chip_status_bits(*chip) | (line_status::room << 8);
            if (b.count() == 0) ax |= line_status::output_empty << 8;
            r.ax = ax;
            return;
        }
    }
    serve_call(r);
}

[[gnu::noinline]] void serve_call(regs& r) {
    const int port = r.dx;
    line_backend* line = r.dx < port_count ? line_of(port) : nullptr;
    if (!line) {
        r.ax = no_port;
        return;
    }
    serve_function(r, port, state.ports[static_cast<std::size_t>(port)], line);
}

// Everything but the byte that fits and the status with room: the first byte of a batch, a full
// buffer, the waits, the other functions.
[[gnu::noinline]] void serve_function(regs& r, int port, port_buffer& b, line_backend* line) {
    switch (r.ah()) {
    case fn::init:
        set_line_format(port, r.al());
        r.ax = status_of(port, b);
        break;
    case fn::transmit:
        while (!b.has_room())
            wait_turn(b, line);
        queue_byte(b, line, r.al());
        note_progress();
        r.ax = status_of(port, b);
        break;
    case fn::receive:
        r.ax = receive_byte(port);
        break;
    case fn::status:
        // A full buffer is offered to the line first; a poll that still finds no room idles.
        if (!b.has_room()) wait_turn(b, line);
        r.ax = status_of(port, b);
        break;
    case fn::activate:
        r.ax = signature;
        r.bx = static_cast<std::uint16_t>((revision << 8) | top_function);
        break;
    case fn::deactivate:
    case fn::flush_output:
        flush(b, line, 0);
        r.ax = status_of(port, b);
        break;
    case fn::purge_output:
        b.clear();
        break;
    case fn::purge_input:
        purge_input(port);
        break;
    case fn::transmit_no_wait:
        if (b.has_room()) {
            queue_byte(b, line, r.al());
            note_progress();
            r.ax = 1;
        } else {
            r.ax = 0;
        }
        break;
    case fn::write_block: {
        std::uint16_t done = 0;
        while (done < r.cx && b.has_room()) {
            queue_byte(b, line, peek(r.es, static_cast<std::uint16_t>(r.di + done)));
            ++done;
        }
        if (done) note_progress();
        r.ax = done;
        break;
    }
    default:
        break; // functions this driver does not offer change nothing
    }
}

// Nothing queued is lost when the program ends while the line still takes bytes.
void flush_at_end() {
    for (int p = 0; p < port_count; ++p) {
        port_buffer& b = state.ports[static_cast<std::size_t>(p)];
        if (b.count() == 0) continue;
        if (line_backend* line = line_of(p)) flush(b, line, end_flush_limit_seconds);
        b.clear();
    }
}

} // namespace

void install_fossil() {
    for (port_buffer& b : state.ports)
        b.clear();
    set_vector(int_fossil, fossil_handler);
    remove_event_source(&state);
    add_event_source(&state);
    add_exit_procedure(flush_at_end);
}

void reset_fossil() {
    remove_event_source(&state);
    if (get_vector(int_fossil) == fossil_handler) set_vector(int_fossil, nullptr);
    for (port_buffer& b : state.ports) {
        b.clear();
    }
}

std::size_t queued(int port) {
    if (port < 0 || port >= port_count) return 0;
    return state.ports[static_cast<std::size_t>(port)].count();
}

} // namespace pc::fossil
