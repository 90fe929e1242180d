#include "pc/hw/hardware.hpp"

#include "pc/core/clock.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/hw/io_bus.hpp"
#include "pc/hw/pic.hpp"
#include "pc/hw/uart.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace pc {

namespace detail {
std::array<hw::uart*, com_port_count> com_chips{};
}

namespace {

constexpr int timer_irq = 0;

// The timer: IRQ 0 at the PIT's rate, counted from the safe points' time. A tick is raised on IRQ 0
// when the program next enters the stand-in, never by waking an idle machine: ticks that fell
// due while it slept are owed and delivered one after the other when it runs again, so a program
// that only waits wakes for its own deadlines and a driver hooking INT 1Ch still counts every tick.
struct timer_state final : event_source {
    std::int64_t start_ns = 0;     // monotonic time of tick 0
    std::int64_t ticks_due = 0;    // ticks the PIT has produced since start_ns
    std::int64_t next_tick_ns = 0; // monotonic time of tick ticks_due + 1
    int owed = 0;                  // produced but not yet raised on IRQ 0
    std::uint32_t delivered = 0;

    static std::int64_t tick_time(std::int64_t tick) {
        return static_cast<std::int64_t>(static_cast<__int128>(tick) * pit_ticks_per_irq *
                                         1'000'000'000 / pit_hz);
    }
    static std::int64_t ticks_at(std::int64_t elapsed_ns) {
        return static_cast<std::int64_t>(
            static_cast<__int128>(elapsed_ns) * pit_hz /
            (static_cast<__int128>(pit_ticks_per_irq) * 1'000'000'000));
    }

    void restart(std::int64_t now) {
        start_ns = now;
        ticks_due = 0;
        next_tick_ns = start_ns + tick_time(1);
    }

    void reset() {
        restart(clock::monotonic_ns());
        owed = 0;
        delivered = 0;
    }

    bool poll_source() override {
        std::int64_t now = safe_point_time();
        // The clock was replaced (a test switched to a scripted clock): start counting afresh.
        if (now < start_ns) restart(now);
        if (now < next_tick_ns) return false;
        std::int64_t due = ticks_at(now - start_ns);
        if (due > ticks_due) {
            // Missed ticks are caught up only up to a bound; the rest are lost, as a PC that kept
            // interrupts off too long loses them.
            std::int64_t missed = due - ticks_due;
            owed = static_cast<int>(std::min<std::int64_t>(owed + missed, max_owed_ticks));
            ticks_due = due;
            request_attention();
        }
        next_tick_ns = start_ns + tick_time(ticks_due + 1);
        return false;
    }

    // Owed ticks are raised by the next safe point; an idle machine needs no wake for them. A
    // request the controller holds masked waits for the program to unmask it.
    std::int64_t next_deadline_ns() override {
        if (owed > 0 && !hw::request_latched(timer_irq)) return clock::monotonic_ns();
        return INT64_MAX;
    }

    // Raises IRQ 0 for the next owed tick once the previous request was taken.
    void raise_owed() {
        if (owed == 0 || hw::request_latched(timer_irq)) return;
        --owed;
        hw::set_irq(timer_irq, true);
        hw::set_irq(timer_irq, false);
    }
};

timer_state timer;

struct uart_slot {
    std::uint16_t base;
    std::unique_ptr<hw::uart> chip;
};
std::vector<uart_slot> uarts;
void list_com_chips() {
    for (int c = 0; c < com_port_count; ++c) {
        hw::uart*& chip = detail::com_chips[static_cast<std::size_t>(c)];
        chip = nullptr;
        for (const uart_slot& u : uarts)
            if (u.base == com_port_base[c]) chip = u.chip.get();
    }
}

// Removes the chips that match from the list first and destroys them afterwards: a chip that owns
// its line destroys it, and a line being destroyed looks the list up again to detach itself.
template <typename Match> void remove_uarts(Match match) {
    std::vector<uart_slot> removed;
    for (auto it = uarts.begin(); it != uarts.end();) {
        if (match(*it)) {
            removed.push_back(std::move(*it));
            it = uarts.erase(it);
        } else {
            ++it;
        }
    }
    list_com_chips();
}

void bios_user_tick(regs&) {}

void bios_timer(regs& r) {
    ++timer.delivered;
    int86(int_user_tick, r);
    out8(hw::master_command_port, hw::eoi_non_specific);
}

// An interrupt nobody claimed is acknowledged so it does not block lower priorities forever.
void acknowledge_master(regs&) {
    out8(hw::master_command_port, hw::eoi_non_specific);
}
void acknowledge_slave(regs&) {
    out8(hw::slave_command_port, hw::eoi_non_specific);
    out8(hw::master_command_port, hw::eoi_non_specific);
}

void acknowledge_vector(int vector) {
    regs r;
    if (vector >= hw::slave_vector_base)
        acknowledge_slave(r);
    else
        acknowledge_master(r);
}

// Runs at every safe point: while the flag is set and a request may interrupt, take it and call
// its vector with the flag cleared; the handler's return (IRET) sets the flag again.
void deliver_interrupts() {
    for (;;) {
        if (hw::irq_rise_unreported) {
            hw::irq_rise_unreported = false;
            for (const uart_slot& u : uarts)
                u.chip->report_irq();
        }
        timer.raise_owed();
        if (!interrupts_enabled() || !hw::request_pending()) {
            // What must still be delivered (the flag is clear, a tick is owed) is asked for again.
            if (timer.owed > 0 || hw::request_pending()) request_attention();
            return;
        }
        int vector = hw::acknowledge();
        if (vector < 0) return;
        // IRET sets the flag again, also when a handler leaves by an exception.
        struct interrupt_return {
            ~interrupt_return() { hw::interrupt_flag = true; }
        } iret;
        hw::interrupt_flag = false;
        regs r;
        if (interrupt_handler handler = get_vector(static_cast<std::uint8_t>(vector)))
            handler(r);
        else
            acknowledge_vector(vector);
    }
}

void attach(std::uint16_t base, int irq, line_backend* backend,
            std::unique_ptr<line_backend> owned) {
    detach_uart(base);
    uarts.push_back({base, std::make_unique<hw::uart>(base, irq, backend, std::move(owned))});
    list_com_chips();
}

} // namespace

void install_hardware() {
    remove_uarts([](const uart_slot&) { return true; });
    hw::reset_pics();
    timer.reset();
    set_vector(int_timer, bios_timer);
    set_vector(int_user_tick, bios_user_tick);
    for (int irq = 1; irq < 8; ++irq)
        set_vector(static_cast<std::uint8_t>(hw::master_vector_base + irq), acknowledge_master);
    for (int irq = 0; irq < 8; ++irq)
        set_vector(static_cast<std::uint8_t>(hw::slave_vector_base + irq), acknowledge_slave);
    remove_event_source(&timer);
    add_event_source(&timer);
    set_interrupt_delivery(deliver_interrupts);
    hw::interrupt_flag = true;
}

void reset_hardware() {
    remove_uarts([](const uart_slot&) { return true; });
    hw::reset_pics();
    remove_event_source(&timer);
    timer.reset();
    set_interrupt_delivery(nullptr);
    hw::interrupt_flag = true;
}

void attach_uart(std::uint16_t base, int irq, line_backend* backend) {
    attach(base, irq, backend, nullptr);
}

void attach_uart(std::uint16_t base, int irq, std::unique_ptr<line_backend> backend) {
    attach(base, irq, nullptr, std::move(backend));
}

void attach_com_port(int com_index, line_backend* backend) {
    if (com_index < 0 || com_index >= com_port_count) return;
    attach_uart(com_port_base[com_index], com_port_irq[com_index], backend);
}

void attach_com_port(int com_index, std::unique_ptr<line_backend> backend) {
    if (com_index < 0 || com_index >= com_port_count) return;
    attach_uart(com_port_base[com_index], com_port_irq[com_index], std::move(backend));
}

bool com_chip_present(int com_index) {
    return com_chip(com_index) != nullptr;
}

void detach_uart(std::uint16_t base) {
    remove_uarts([base](const uart_slot& u) { return u.base == base; });
}

void detach_line_backend(line_backend* backend) {
    remove_uarts([backend](const uart_slot& u) { return u.chip->backend() == backend; });
}

line_backend::~line_backend() {
    detach_line_backend(this);
}

void set_irq_line(int irq, bool level) {
    hw::set_irq(irq, level);
}
void cancel_irq_request(int irq) {
    hw::cancel_request(irq);
}
std::uint32_t timer_ticks() {
    return timer.delivered;
}
std::int64_t timer_wake_deadline_ns() {
    return timer.next_deadline_ns();
}

int timer_ticks_owed() {
    return timer.owed;
}

} // namespace pc
