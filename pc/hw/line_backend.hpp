// The line side of a UART: what a serial chip's pins are connected to. The UART model speaks only
// to this interface and never knows what is behind it (a host tty, the program's stdio, a socket,
// or the in-memory scripted line the tests use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct pollfd;

namespace pc {

// The line format the chip was programmed with, handed over when the divisor latch closes.
struct line_settings {
    std::uint16_t divisor = 0; // 115200 / rate; 0 means the chip was never given a divisor
    long rate = 0;             // bit/s derived from the divisor, 0 for divisor 0
    int data_bits = 8;         // 5..8
    char parity = 'N';         // 'N' none, 'O' odd, 'E' even, 'M' mark, 'S' space
    int stop_bits = 1;         // 1 or 2
};

// The modem inputs of the line (RS-232 signals seen by the chip).
struct modem_inputs {
    bool carrier = false; // DCD
    bool dsr = false;
    bool cts = false;
    bool ring = false; // RI
};

// Receive errors a backend can report with the next byte; the values are the line status bits.
namespace line_error {
constexpr std::uint8_t overrun = 0x02;
constexpr std::uint8_t parity = 0x04;
constexpr std::uint8_t framing = 0x08;
constexpr std::uint8_t break_signal = 0x10;
} // namespace line_error

class line_backend {
  public:
    // Detaches the backend from any UART still using it.
    virtual ~line_backend();

    // Hands bytes to the line. Returns how many were taken; 0 when the line is busy (the chip's
    // transmitter then stays not-empty and is offered the byte again at the next safe point).
    virtual std::size_t send(const std::uint8_t* bytes, std::size_t count) = 0;
    // Takes up to max received bytes without blocking; returns how many. A host backend reads
    // the host side itself when nothing is buffered: a program polling the line status with
    // interrupts off sees no safe point until it turns them on again.
    virtual std::size_t receive(std::uint8_t* bytes, std::size_t max) = 0;
    // Errors (line_error bits) that belong to the byte receive() returns next; cleared by the call.
    virtual std::uint8_t take_line_errors() { return 0; }
    virtual modem_inputs inputs() = 0;
    // The chip's DTR and RTS outputs (loop mode keeps them off the line).
    virtual void set_outputs(bool dtr, bool rts) {
        (void)dtr;
        (void)rts;
    }
    virtual void apply_settings(const line_settings& settings) { (void)settings; }

    // Host backends: non-blocking refresh of the host side (read what arrived, notice a hang-up);
    // true when something changed. The descriptors and deadline let an idle machine sleep.
    virtual bool poll_line() { return false; }
    virtual void add_poll_fds(std::vector<pollfd>& fds) { (void)fds; }
    virtual std::int64_t next_deadline_ns() { return INT64_MAX; }
};

} // namespace pc
