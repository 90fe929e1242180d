// The 8250 UART model, inside pc/hw: one chip, its registers at base..base+7, its interrupt output
// on one controller line, its line side on a backend. Reading a register never reaches the host:
// the line pushes received bytes and modem changes in (line_port). A byte sent, a byte the line
// pushed in and a byte the program takes out are progress for the idle accounting.
#pragma once

#include "pc/core/safe_point.hpp"
#include "pc/hw/io_bus.hpp"
#include "pc/hw/line_backend.hpp"

#include <cstdint>
#include <memory>

namespace pc::hw {

// Register offsets from the base address.
namespace uart_reg {
constexpr std::uint16_t data = 0;             // RBR read, THR write; divisor low with DLAB
constexpr std::uint16_t interrupt_enable = 1; // IER; divisor high with DLAB
constexpr std::uint16_t interrupt_id = 2;     // IIR (read only on an 8250)
constexpr std::uint16_t line_control = 3;
constexpr std::uint16_t modem_control = 4;
constexpr std::uint16_t line_status = 5;
constexpr std::uint16_t modem_status = 6;
constexpr std::uint16_t scratch = 7;
constexpr std::uint16_t count = 8;
} // namespace uart_reg

namespace ier {
constexpr std::uint8_t received_data = 0x01;
constexpr std::uint8_t transmitter_empty = 0x02;
constexpr std::uint8_t line_status = 0x04;
constexpr std::uint8_t modem_status = 0x08;
constexpr std::uint8_t all = 0x0F;
} // namespace ier

namespace iir {
constexpr std::uint8_t none = 0x01;
constexpr std::uint8_t modem_status = 0x00;
constexpr std::uint8_t transmitter_empty = 0x02;
constexpr std::uint8_t received_data = 0x04;
constexpr std::uint8_t line_status = 0x06;
} // namespace iir

namespace lcr {
constexpr std::uint8_t word_length_mask = 0x03;
constexpr std::uint8_t two_stop_bits = 0x04;
constexpr std::uint8_t parity_enable = 0x08;
constexpr std::uint8_t even_parity = 0x10;
constexpr std::uint8_t stick_parity = 0x20;
constexpr std::uint8_t break_control = 0x40;
constexpr std::uint8_t divisor_latch = 0x80;
} // namespace lcr

namespace mcr {
constexpr std::uint8_t dtr = 0x01;
constexpr std::uint8_t rts = 0x02;
constexpr std::uint8_t out1 = 0x04;
constexpr std::uint8_t out2 = 0x08;
constexpr std::uint8_t loop = 0x10;
constexpr std::uint8_t writable = 0x1F;
} // namespace mcr

namespace lsr {
constexpr std::uint8_t data_ready = 0x01;
constexpr std::uint8_t overrun = 0x02;
constexpr std::uint8_t parity_error = 0x04;
constexpr std::uint8_t framing_error = 0x08;
constexpr std::uint8_t break_interrupt = 0x10;
constexpr std::uint8_t errors = 0x1E;
constexpr std::uint8_t thr_empty = 0x20;
constexpr std::uint8_t transmitter_empty = 0x40;
} // namespace lsr

namespace msr {
constexpr std::uint8_t delta_cts = 0x01;
constexpr std::uint8_t delta_dsr = 0x02;
constexpr std::uint8_t trailing_ring = 0x04;
constexpr std::uint8_t delta_carrier = 0x08;
constexpr std::uint8_t deltas = 0x0F;
constexpr std::uint8_t cts = 0x10;
constexpr std::uint8_t dsr = 0x20;
constexpr std::uint8_t ring = 0x40;
constexpr std::uint8_t carrier = 0x80;
} // namespace msr

// Everything the chip holds. Power-on values come from reset().
struct uart_state {
    std::uint8_t rbr = 0;
    std::uint8_t thr = 0;
    std::uint8_t ier = 0;
    std::uint8_t lcr = 0;
    std::uint8_t mcr = 0;
    std::uint8_t lsr = 0;
    std::uint8_t msr = 0;
    std::uint8_t scr = 0;
    std::uint16_t divisor = 0;
    bool thr_interrupt_pending = false; // transmitter-empty interrupt, cleared by reading IIR
};

// Set when a chip's interrupt output rose and the controller has not heard it yet.
extern bool irq_rise_unreported;

class uart final : public io_device, public event_source, public line_port {
  public:
    uart(std::uint16_t base, int irq, line_backend* backend, std::unique_ptr<line_backend> owned);
    ~uart() override;
    uart(const uart&) = delete;
    uart& operator=(const uart&) = delete;

    std::uint16_t base() const { return base_; }
    line_backend* backend() const { return backend_; }
    // The line and modem status as they stand (line status in the high byte), without the side
    // effects of reading the registers.
    std::uint16_t status_now() const { return static_cast<std::uint16_t>((s_.lsr << 8) | s_.msr); }
    void reset();

    std::uint8_t io_read(std::uint16_t port) override;
    void io_write(std::uint16_t port, std::uint8_t value) override;

    bool poll_source() override;
    void add_poll_fds(std::vector<pollfd>& fds) override;
    std::int64_t next_deadline_ns() override;
    void flush_to_host() override;

    bool ready_to_receive() const override;
    void receive(std::uint8_t byte, std::uint8_t errors) override;
    void modem_inputs_changed(const modem_inputs& inputs) override;
    void line_holds_output(bool holds) override;

    // The controller hears a rise of the interrupt output at the next safe point (a fall at
    // once): a request the driver has read away again before then (the transmitter-empty report
    // of the last byte of a block sent with interrupts off) never reaches it.
    void report_irq();

  private:
    std::uint8_t interrupt_identification() const;
    void update_irq();
    bool try_send();
    bool update_modem_status();
    std::uint8_t read_register(std::uint16_t port);
    void write_register(std::uint16_t port, std::uint8_t value);
    void settings_changed();
    void note_polling();
    void update_receiving();
    void loop_byte(std::uint8_t byte);
    void hand_over_settings();

    std::uint16_t base_;
    int irq_;
    line_backend* backend_;
    std::unique_ptr<line_backend> owned_;
    uart_state s_;
    modem_inputs line_inputs_;  // as the line last told them
    bool thr_full_ = false;     // a byte in THR not yet taken by the line
    bool line_holding_ = false; // the line holds sent bytes the host has not taken (TEMT waits)
    // Who listens to the receiver: a program that polls it (read RBR, or LSR before any driver
    // let the chip go), or one whose received-data interrupt is on. A driver that turns that
    // interrupt off has let the port go: reading LSR then (a check that the chip is there) is no
    // poll, until the program reads the receiver or turns the interrupt on again.
    bool polling_ = false;
    bool released_ = false;
    bool receiving_ = false;     // what the line was last told
    bool lsr_noted_ = false;     // a line status read changes none of the above: the fast path
    bool irq_level_ = false;     // the chip's interrupt output (after the OUT2 gate)
    bool irq_reported_ = false;  // what the controller was last told of it
    std::uint8_t data_mask_ = 0; // the bits of a byte the word length keeps
    bool fast_send_ = false;     // a byte written to THR goes straight to the line
    byte_sink* sink_ = nullptr;  // the line's block, where such a byte may be appended
};

} // namespace pc::hw
