#include "pc/hw/uart.hpp"

#include "pc/hw/pic.hpp"

#include <algorithm>

namespace pc::hw {

namespace {
constexpr std::uint8_t power_on_lsr = lsr::thr_empty | lsr::transmitter_empty;
// The chip powers on in the format its line is in. A line without a speed of its own gets a
// divisor of 12 (9600 bit/s), so a backend never sees 0 when a program restores a chip it never
// programmed.
constexpr std::uint16_t power_on_divisor = 12;
constexpr long divisor_clock = 115200;
constexpr std::uint8_t handed_over_mcr = mcr::dtr | mcr::rts;
} // namespace

bool irq_rise_unreported = false;

uart::uart(std::uint16_t base, int irq, line_backend* backend, std::unique_ptr<line_backend> owned)
    : base_(base), irq_(irq), backend_(backend), owned_(std::move(owned)) {
    if (owned_) backend_ = owned_.get();
    sink_ = backend_ ? backend_->chip_sink() : nullptr;
    reset();
    attach_io_device(base_, uart_reg::count, this);
    if (backend_) backend_->connect(this);
    add_event_source(this);
}

uart::~uart() {
    if (backend_ && backend_->port() == this) backend_->connect(nullptr);
    remove_event_source(this);
    detach_io_device(this);
    set_irq(irq_, false);
}

// The line control register for a line format: word length, stop bits, parity.
std::uint8_t line_control_for(const line_settings& ls) {
    auto value =
        static_cast<std::uint8_t>((std::clamp(ls.data_bits, 5, 8) - 5) & lcr::word_length_mask);
    if (ls.stop_bits == 2) value |= lcr::two_stop_bits;
    switch (ls.parity) {
    case 'O':
        value |= lcr::parity_enable;
        break;
    case 'E':
        value |= lcr::parity_enable | lcr::even_parity;
        break;
    case 'M':
        value |= lcr::parity_enable | lcr::stick_parity;
        break;
    case 'S':
        value |= lcr::parity_enable | lcr::stick_parity | lcr::even_parity;
        break;
    default:
        break;
    }
    return value;
}

void uart::reset() {
    s_ = uart_state{};
    s_.lsr = power_on_lsr;
    const line_settings now = backend_ ? backend_->current_settings() : line_settings{};
    s_.lcr = line_control_for(now);
    s_.divisor = now.divisor ? now.divisor : power_on_divisor;
    // The machine starts as a BBS hands a line to a door: DTR and RTS up. A program that restores
    // the chip as it found it then keeps the call up instead of hanging up the modem.
    s_.mcr = handed_over_mcr;
    settings_changed();
    if (backend_) backend_->set_outputs(true, true);
    thr_full_ = false;
    line_holding_ = false;
    if (backend_) line_holds_output(backend_->holds_output());
    line_inputs_ = backend_ ? backend_->inputs() : modem_inputs{};
    polling_ = released_ = lsr_noted_ = false;
    receiving_ = true; // so that the line hears the power-on state
    update_receiving();
    update_modem_status();
    s_.msr &= static_cast<std::uint8_t>(~msr::deltas); // no change is pending at power-on
    update_irq();
}

// A line status read is a poll of the receiver unless a driver has let the port go.
void uart::note_polling() {
    lsr_noted_ = true;
    if (polling_ || released_) return;
    polling_ = true;
    update_receiving();
}

void uart::update_receiving() {
    const bool receiving = polling_ || (s_.ier & ier::received_data);
    if (receiving == receiving_) return;
    receiving_ = receiving;
    if (backend_) backend_->set_receiving(receiving);
}

// What the fast paths depend on, recomputed whenever the line control or modem control changes.
void uart::settings_changed() {
    data_mask_ = static_cast<std::uint8_t>(0xFF >> (3 - (s_.lcr & lcr::word_length_mask)));
    fast_send_ = backend_ && !(s_.lcr & lcr::divisor_latch) && !(s_.mcr & mcr::loop);
}

std::uint8_t uart::interrupt_identification() const {
    if ((s_.ier & ier::line_status) && (s_.lsr & lsr::errors)) return iir::line_status;
    if ((s_.ier & ier::received_data) && (s_.lsr & lsr::data_ready)) return iir::received_data;
    if ((s_.ier & ier::transmitter_empty) && s_.thr_interrupt_pending)
        return iir::transmitter_empty;
    if ((s_.ier & ier::modem_status) && (s_.msr & msr::deltas)) return iir::modem_status;
    return iir::none;
}

// The chip's INTRPT pin reaches the controller only through the OUT2-gated driver of a PC's serial
// card; in loop mode OUT2 is looped back inside the chip and the pin stays inactive. Run after
// every register access: the common case (nothing changes the pin) costs a few tests.
//
// The controller samples the pin at the safe points, where an interrupt can be taken: with the
// interrupt flag set that is right after the access, so nothing changes for a program that runs
// with interrupts on. A rise and a fall between two safe points (a driver that sends a block with
// interrupts off writes THR, which raises the transmitter-empty report, and reads it away from
// IIR at the end) is a request nobody is left to serve; the controller never latches it, and the
// driver is not called for an interrupt that finds nothing to do. A fall is passed on at once, so
// every new rise after it is a new edge.
void uart::update_irq() {
    const bool level = (s_.mcr & (mcr::out2 | mcr::loop)) == mcr::out2 &&
                       (((s_.ier & ier::line_status) && (s_.lsr & lsr::errors)) ||
                        ((s_.ier & ier::received_data) && (s_.lsr & lsr::data_ready)) ||
                        ((s_.ier & ier::transmitter_empty) && s_.thr_interrupt_pending) ||
                        ((s_.ier & ier::modem_status) && (s_.msr & msr::deltas)));
    // The status registers a driver reads for every byte read straight from the state while
    // reading them clears nothing (the same conditions as io_read's own fast paths).
    set_plain_read(static_cast<std::uint16_t>(base_ + uart_reg::line_status),
                   !(s_.lsr & lsr::errors) && lsr_noted_ ? &s_.lsr : nullptr);
    set_plain_read(static_cast<std::uint16_t>(base_ + uart_reg::modem_status),
                   !(s_.msr & msr::deltas) ? &s_.msr : nullptr);
    // So does a byte for THR once its transmitter-empty report is out, as io_write's fast path
    // would send it: appended to the line's block while the line has room there.
    set_plain_write(static_cast<std::uint16_t>(base_ + uart_reg::data),
                    fast_send_ && s_.thr_interrupt_pending ? sink_ : nullptr, data_mask_);
    if (level == irq_level_) return;
    irq_level_ = level;
    if (level) {
        irq_rise_unreported = true;
        request_attention();
    } else if (irq_reported_) {
        irq_reported_ = false;
        set_irq(irq_, false);
    }
}

void uart::report_irq() {
    if (irq_level_ && !irq_reported_) {
        irq_reported_ = true;
        set_irq(irq_, true);
    }
}

bool uart::try_send() {
    if (!thr_full_ || !backend_) return false;
    std::uint8_t byte = static_cast<std::uint8_t>(s_.thr & data_mask_);
    if (backend_->send(&byte, 1) != 1) return false;
    thr_full_ = false;
    s_.lsr |= lsr::thr_empty;
    if (!line_holding_) s_.lsr |= lsr::transmitter_empty;
    s_.thr_interrupt_pending = true;
    note_progress();
    return true;
}

bool uart::ready_to_receive() const {
    return !(s_.lsr & lsr::data_ready) && !(s_.mcr & mcr::loop);
}

void uart::receive(std::uint8_t byte, std::uint8_t errors) {
    s_.rbr = static_cast<std::uint8_t>(byte & data_mask_);
    s_.lsr |= lsr::data_ready | (errors & lsr::errors);
    note_progress();
    update_irq();
}

void uart::modem_inputs_changed(const modem_inputs& inputs) {
    line_inputs_ = inputs;
    if (update_modem_status()) update_irq();
}

// The transmitter is empty once THR is empty and the line has handed everything to the host: what
// stands for the shift register here is the line's own buffer.
void uart::line_holds_output(bool holds) {
    line_holding_ = holds;
    if (holds)
        s_.lsr &= static_cast<std::uint8_t>(~lsr::transmitter_empty);
    else if (!thr_full_)
        s_.lsr |= lsr::transmitter_empty;
}

// The modem status lines from the line's inputs, or in loop mode from the chip's own outputs:
// RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD. True when a line changed.
bool uart::update_modem_status() {
    modem_inputs in = line_inputs_;
    if (s_.mcr & mcr::loop) {
        in.cts = s_.mcr & mcr::rts;
        in.dsr = s_.mcr & mcr::dtr;
        in.ring = s_.mcr & mcr::out1;
        in.carrier = s_.mcr & mcr::out2;
    }
    std::uint8_t lines =
        static_cast<std::uint8_t>((in.cts ? msr::cts : 0) | (in.dsr ? msr::dsr : 0) |
                                  (in.ring ? msr::ring : 0) | (in.carrier ? msr::carrier : 0));
    std::uint8_t old = s_.msr;
    std::uint8_t changed = static_cast<std::uint8_t>((old ^ lines) & 0xF0);
    if (!changed) return false;
    std::uint8_t deltas = old & msr::deltas;
    if (changed & msr::cts) deltas |= msr::delta_cts;
    if (changed & msr::dsr) deltas |= msr::delta_dsr;
    if ((changed & msr::ring) && !(lines & msr::ring)) deltas |= msr::trailing_ring;
    if (changed & msr::carrier) deltas |= msr::delta_carrier;
    s_.msr = static_cast<std::uint8_t>(lines | deltas);
    return true;
}

void uart::loop_byte(std::uint8_t byte) {
    if (s_.lsr & lsr::data_ready) s_.lsr |= lsr::overrun;
    s_.rbr = static_cast<std::uint8_t>(byte & data_mask_);
    s_.lsr |= lsr::data_ready | lsr::thr_empty | lsr::transmitter_empty;
    s_.thr_interrupt_pending = true;
}

void uart::hand_over_settings() {
    if (!backend_) return;
    line_settings ls;
    ls.divisor = s_.divisor;
    ls.rate = s_.divisor ? divisor_clock / s_.divisor : 0;
    ls.data_bits = 5 + (s_.lcr & lcr::word_length_mask);
    ls.stop_bits = (s_.lcr & lcr::two_stop_bits) ? 2 : 1;
    if (!(s_.lcr & lcr::parity_enable))
        ls.parity = 'N';
    else if (s_.lcr & lcr::stick_parity)
        ls.parity = (s_.lcr & lcr::even_parity) ? 'S' : 'M';
    else
        ls.parity = (s_.lcr & lcr::even_parity) ? 'E' : 'O';
    backend_->apply_settings(ls);
}

// The reads a driver makes for every byte and every interrupt cost a test or two unless they
// change the chip's state: the line status without error bits, the modem status without changes
// to report, an interrupt identification that clears nothing.
std::uint8_t uart::io_read(std::uint16_t port) {
    switch (port - base_) {
    case uart_reg::line_status:
        if (!(s_.lsr & lsr::errors) && lsr_noted_) return s_.lsr;
        break;
    case uart_reg::modem_status: // the service routine's first read, on every interrupt
        if (!(s_.msr & msr::deltas)) return s_.msr;
        break;
    case uart_reg::interrupt_id: // its last, that decides whether to go round again
        if (std::uint8_t id = interrupt_identification(); id != iir::transmitter_empty) return id;
        break;
    default:
        break;
    }
    return read_register(port);
}

std::uint8_t uart::read_register(std::uint16_t port) {
    bool dlab = s_.lcr & lcr::divisor_latch;
    std::uint8_t value = 0xFF;
    switch (port - base_) {
    case uart_reg::data:
        if (dlab) {
            value = static_cast<std::uint8_t>(s_.divisor & 0xFF);
        } else {
            value = s_.rbr;
            if (!polling_) {
                polling_ = true;
                update_receiving();
            }
            if (s_.lsr & lsr::data_ready) {
                s_.lsr &= static_cast<std::uint8_t>(~lsr::data_ready);
                note_progress();
                // The receiver is free: the next byte the line holds moves in at once.
                if (backend_ && !(s_.mcr & mcr::loop)) backend_->port_ready();
            }
        }
        break;
    case uart_reg::interrupt_enable:
        value = dlab ? static_cast<std::uint8_t>(s_.divisor >> 8) : s_.ier;
        break;
    case uart_reg::interrupt_id:
        value = interrupt_identification();
        if (value == iir::transmitter_empty) s_.thr_interrupt_pending = false;
        break;
    case uart_reg::line_control:
        value = s_.lcr;
        break;
    case uart_reg::modem_control:
        value = s_.mcr;
        break;
    case uart_reg::line_status:
        value = s_.lsr;
        s_.lsr &= static_cast<std::uint8_t>(~lsr::errors);
        note_polling();
        break;
    case uart_reg::modem_status:
        value = s_.msr;
        s_.msr &= static_cast<std::uint8_t>(~msr::deltas);
        break;
    case uart_reg::scratch:
        value = s_.scr;
        break;
    }
    update_irq();
    return value;
}

// A byte for the transmitter, the write a driver makes for every byte it sends: a ready line takes
// it at once, and THRE (with its interrupt, already reported) is back before the next instruction.
void uart::io_write(std::uint16_t port, std::uint8_t value) {
    if (port - base_ == uart_reg::data && fast_send_ && s_.thr_interrupt_pending) {
        const std::uint8_t byte = static_cast<std::uint8_t>(value & data_mask_);
        s_.thr = value;
        if (backend_->send(&byte, 1) == 1) {
            note_progress();
            return;
        }
    }
    write_register(port, value);
}

void uart::write_register(std::uint16_t port, std::uint8_t value) {
    bool dlab = s_.lcr & lcr::divisor_latch;
    switch (port - base_) {
    case uart_reg::data:
        if (dlab) {
            s_.divisor = static_cast<std::uint16_t>((s_.divisor & 0xFF00) | value);
        } else {
            s_.thr = value;
            s_.thr_interrupt_pending = false;
            if (s_.mcr & mcr::loop) {
                loop_byte(value);
            } else {
                s_.lsr &= static_cast<std::uint8_t>(~(lsr::thr_empty | lsr::transmitter_empty));
                thr_full_ = true;
                try_send(); // a ready line takes the byte at once and THRE rises again
            }
        }
        break;
    case uart_reg::interrupt_enable:
        if (dlab) {
            s_.divisor = static_cast<std::uint16_t>((s_.divisor & 0x00FF) | (value << 8));
        } else {
            std::uint8_t old = s_.ier;
            s_.ier = value & ier::all;
            if ((old & ier::received_data) && !(s_.ier & ier::received_data)) {
                released_ = true; // the driver lets the port go
                polling_ = false;
            } else if (s_.ier & ier::received_data) {
                released_ = false;
            }
            lsr_noted_ = false;
            update_receiving();
            // Enabling the transmitter-empty interrupt while THR is empty reports it again.
            if (!(old & ier::transmitter_empty) && (s_.ier & ier::transmitter_empty) &&
                (s_.lsr & lsr::thr_empty))
                s_.thr_interrupt_pending = true;
        }
        break;
    case uart_reg::line_control: {
        bool closing_latch = dlab && !(value & lcr::divisor_latch);
        s_.lcr = value;
        settings_changed();
        if (closing_latch) hand_over_settings();
        break;
    }
    case uart_reg::modem_control: {
        std::uint8_t old = s_.mcr;
        s_.mcr = value & mcr::writable;
        settings_changed();
        bool loop_now = s_.mcr & mcr::loop;
        if (backend_ && (((old ^ s_.mcr) & (mcr::dtr | mcr::rts | mcr::loop)) != 0)) {
            // In loop mode the outputs are cut off from the line and read as off there.
            backend_->set_outputs(!loop_now && (s_.mcr & mcr::dtr),
                                  !loop_now && (s_.mcr & mcr::rts));
        }
        update_modem_status();
        if (!loop_now && (old & mcr::loop)) {
            // Out of loop mode the line is on the chip again: what it holds comes in.
            if (backend_) backend_->port_ready();
        }
        if (!loop_now) try_send();
        break;
    }
    case uart_reg::line_status:
    case uart_reg::modem_status:
        break; // read only
    case uart_reg::scratch:
        s_.scr = value;
        break;
    }
    update_irq();
}

bool uart::poll_source() {
    bool changed = false;
    if (backend_) {
        changed = backend_->poll_line();
        if (!(s_.mcr & mcr::loop)) changed = try_send() || changed;
    }
    update_irq();
    return changed;
}

void uart::add_poll_fds(std::vector<pollfd>& fds) {
    if (backend_) backend_->add_poll_fds(fds);
}

std::int64_t uart::next_deadline_ns() {
    return backend_ ? backend_->next_deadline_ns() : INT64_MAX;
}

// A child program takes the line over: a byte still in THR follows what the line holds, so it
// arrives before the child's bytes, not after them.
void uart::flush_to_host() {
    if (!backend_) return;
    backend_->flush_to_host();
    if (!(s_.mcr & mcr::loop) && try_send()) backend_->flush_to_host();
}

} // namespace pc::hw
