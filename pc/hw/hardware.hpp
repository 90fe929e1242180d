// The machine's hardware: the 8259 pair, the timer tick and the UARTs at their COM bases.
// install_hardware() sets power-on state and installs the interrupt delivery that safe points run.
//
// Power-on state: master controller at 20h/21h (vectors 08h-0Fh), slave at A0h/A1h (vectors
// 70h-77h) cascaded on IRQ 2. As a PC BIOS leaves them, only IRQ 0 (timer), 1 (keyboard) and 2
// (cascade) are unmasked on the master (mask F8h) and every slave line is masked (FFh). The timer
// raises IRQ 0 about 18.2 times a second; INT 08h's default handler counts the tick, calls INT 1Ch
// (a plain return by default) and sends end of interrupt. Every other hardware vector gets a
// default handler that only acknowledges the interrupt. No UARTs: a COM port without a chip reads
// FFh.
#pragma once

#include "pc/hw/line_backend.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pc {

void install_hardware();
// The hardware as before power-on: no chips on the bus, both controllers at their power-on
// values, the timer stopped, no interrupt delivery at safe points, the interrupt flag set.
void reset_hardware();

// The standard COM ports as the BIOS lists them: COM1 3F8h IRQ 4, COM2 2F8h IRQ 3, COM3 3E8h IRQ 4,
// COM4 2E8h IRQ 3.
constexpr int com_port_count = 4;
constexpr std::uint16_t com_port_base[com_port_count] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int com_port_irq[com_port_count] = {4, 3, 4, 3};

// A UART at any base address wired to any IRQ 0-15, its line side on the backend. The backend is
// not owned (it detaches itself when destroyed) unless handed over as unique_ptr. A UART already at
// that base is replaced. A line is plugged into one chip: attached to a second one, it sends what
// that chip sends too, but what it receives goes to the chip it was attached to last.
void attach_uart(std::uint16_t base, int irq, line_backend* backend);
void attach_uart(std::uint16_t base, int irq, std::unique_ptr<line_backend> backend);
// A UART at COM1..COM4's standard base and IRQ (com_index 0..3). The BIOS lists the chips it
// finds there when it powers on.
void attach_com_port(int com_index, line_backend* backend);
void attach_com_port(int com_index, std::unique_ptr<line_backend> backend);
bool com_chip_present(int com_index);
void detach_uart(std::uint16_t base);
// The chip at COM1..COM4's standard base (com_index 0..3), nullptr when none is there. Services
// that share the chip's line (the FOSSIL driver) find it, its line and its status here, for every
// byte a program hands them: the lookup is a load.
namespace hw {
class uart;
}
namespace detail {
extern std::array<hw::uart*, com_port_count> com_chips;
}
inline hw::uart* com_chip(int com_index) {
    return static_cast<unsigned>(com_index) < static_cast<unsigned>(com_port_count)
               ? detail::com_chips[static_cast<std::size_t>(com_index)]
               : nullptr;
}
void detach_line_backend(line_backend* backend); // every UART using it goes away

// Interrupt request lines into the controllers (devices drive them; tests may too). A request is
// latched on a rising edge, as on a PC.
void set_irq_line(int irq, bool level);
// Forgets a latched, not yet acknowledged request: a lost interrupt, for tests.
void cancel_irq_request(int irq);

// Timer ticks delivered through INT 08h's default handler since install_hardware().
std::uint32_t timer_ticks();
// Ticks that fell due and wait for the program to run again, and the moment (monotonic ns) by
// which the timer needs an idle machine awake: now while an owed tick can be raised, else never.
int timer_ticks_owed();
std::int64_t timer_wake_deadline_ns();
constexpr std::uint8_t int_timer = 0x08;
constexpr std::uint8_t int_user_tick = 0x1C;
// The timer's period: the PIT's 1193182 Hz input divided by 65536.
constexpr std::int64_t pit_hz = 1193182;
constexpr std::int64_t pit_ticks_per_irq = 65536;
// At most this many missed ticks are caught up after the program went without a safe point: a
// little more than a second's worth, the longest idle wait.
constexpr int max_owed_ticks = 20;

} // namespace pc
