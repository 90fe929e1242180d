// The line side of a UART: what a serial chip's pins are connected to. The UART model speaks only
// to this interface and never knows what is behind it (a host tty, the program's stdio, a socket,
// or the in-memory line the tests use). The chip never makes the line do host I/O when a program
// reads one of its registers: the line pushes received bytes and modem changes into the chip
// (line_port) when it has them, at safe points or when the chip's receiver becomes free; bytes
// the chip sends are handed to the line, which writes them to the host in blocks.
#pragma once

#include "pc/hw/io_bus.hpp"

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

    bool operator==(const modem_inputs&) const = default;
};

// Receive errors a line can report with a byte; the values are the line status bits.
namespace line_error {
constexpr std::uint8_t overrun = 0x02;
constexpr std::uint8_t parity = 0x04;
constexpr std::uint8_t framing = 0x08;
constexpr std::uint8_t break_signal = 0x10;
} // namespace line_error

// The chip, as the line sees it: a receiver that holds one byte (no FIFO) and the modem status
// inputs.
class line_port {
  public:
    // True while the receiver can take a byte.
    virtual bool ready_to_receive() const = 0;
    // A byte arrives, with the line_error bits that belong to it.
    virtual void receive(std::uint8_t byte, std::uint8_t errors) = 0;
    // The line's modem inputs are now these.
    virtual void modem_inputs_changed(const modem_inputs& inputs) = 0;
    // The line holds bytes the chip sent that the host has not taken yet (true), or has handed
    // them all over (false). The chip's transmitter-empty bit waits for the host, so a program
    // that waits for it before letting the port go knows everything it sent has left.
    virtual void line_holds_output(bool holds) = 0;

  protected:
    ~line_port() = default;
};

class line_backend {
  public:
    // Detaches the line from any UART still using it.
    virtual ~line_backend();

    // The chip whose pins the line is on, or nullptr; the chip connects and disconnects itself
    // (and reads inputs() when it does).
    void connect(line_port* port) { port_ = port; }
    line_port* port() const { return port_; }

    // Hands bytes to the line. Returns how many were taken; 0 when the line is busy (the chip's
    // transmitter then stays not-empty and is offered the byte again at the next safe point).
    virtual std::size_t send(const std::uint8_t* bytes, std::size_t count) = 0;
    // The chip's receiver is free again: the line pushes the next byte it holds, if any. Never
    // host I/O.
    virtual void port_ready() {}
    virtual modem_inputs inputs() const = 0;
    // The block a byte the chip sends may be appended to, with room only while appending is all
    // send() would do with it; nullptr when the line has none.
    virtual byte_sink* chip_sink() { return nullptr; }
    // Whether the line holds bytes the host has not taken yet (a line that writes at once: never).
    virtual bool holds_output() const { return false; }
    // Whether the program listens to the chip's receiver (its received-data interrupt is on, or it
    // polls the receiver). A line that reads the host only then leaves what arrives meanwhile with
    // the host: a child program that never receives takes nothing from its parent's caller.
    virtual void set_receiving(bool receiving) { (void)receiving; }
    // The chip's DTR and RTS outputs (loop mode keeps them off the line).
    virtual void set_outputs(bool dtr, bool rts) {
        (void)dtr;
        (void)rts;
    }
    virtual void apply_settings(const line_settings& settings) { (void)settings; }
    // The format the line is in (a serial device as its settings stand), which the chip powers on
    // with, so that a program that puts the chip back as it found it leaves the line as it was.
    // Divisor 0: the line has no speed of its own.
    virtual line_settings current_settings() const { return {}; }

    // Host lines, at the safe points' host work: non-blocking exchange with the host side (write
    // what waits, read what poll says arrived, notice a hang-up); true when something changed.
    // The descriptors and deadline let an idle machine sleep.
    virtual bool poll_line() { return false; }
    virtual void add_poll_fds(std::vector<pollfd>& fds) { (void)fds; }
    virtual std::int64_t next_deadline_ns() { return INT64_MAX; }
    // Everything the line holds for the host goes out now (a child program takes the line over).
    virtual void flush_to_host() {}

  protected:
    // The connected chip takes the byte when it can; false when there is none or it cannot.
    bool offer(std::uint8_t byte, std::uint8_t errors = 0) {
        if (!port_ || !port_->ready_to_receive()) return false;
        port_->receive(byte, errors);
        return true;
    }
    // The modem inputs changed: the connected chip is told.
    void inputs_changed() {
        if (port_) port_->modem_inputs_changed(inputs());
    }
    // holds_output() changed: the connected chip is told.
    void output_held(bool holds) {
        if (port_) port_->line_holds_output(holds);
    }

  private:
    line_port* port_ = nullptr;
};

} // namespace pc
