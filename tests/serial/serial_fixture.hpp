// The driver on a scripted machine: chips on COM1 (3F8h, IRQ 4) and COM2 (2F8h, IRQ 3) with
// scripted lines, listed in the BIOS data area; the driver back at its program-start state.
#pragma once

#include "pc/core/clock.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/dos/dos.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/hw/hardware.hpp"
#include "pc/hw/io_bus.hpp"
#include "tests/support/scripted_line.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/toolkit_state.hpp"
#include "toolkit/serial/serial_driver.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace serial_test {

constexpr std::uint16_t com1 = 0x3F8;
constexpr std::uint16_t com2 = 0x2F8;
constexpr std::uint16_t com3 = 0x3E8;

// Register offsets and controller ports, as a test reads them back.
constexpr std::uint16_t reg_data = 0, reg_ier = 1, reg_iir = 2, reg_lcr = 3, reg_mcr = 4,
                        reg_lsr = 5;
constexpr std::uint16_t master_mask = 0x21, slave_mask = 0xA1;
constexpr std::uint8_t taken_vectors[] = {0x0B, 0x0C, 0x72, 0x1C, 0x20, 0x21, 0x28};

// One PIT period in ns, rounded up so each step crosses a tick.
constexpr std::int64_t tick_ns =
    (pc::pit_ticks_per_irq * 1'000'000'000 + pc::pit_hz - 1) / pc::pit_hz;

// What the driver must put back: a chip's registers, the controller masks and the vectors.
struct chip_snapshot {
    std::uint8_t ier, lcr, mcr, divisor_low, divisor_high;
    bool operator==(const chip_snapshot&) const = default;
};

inline chip_snapshot read_chip(std::uint16_t base) {
    chip_snapshot s{};
    s.ier = pc::in8(base + reg_ier);
    s.lcr = pc::in8(base + reg_lcr);
    s.mcr = pc::in8(base + reg_mcr);
    pc::out8(base + reg_lcr, s.lcr | 0x80);
    s.divisor_low = pc::in8(base + reg_data);
    s.divisor_high = pc::in8(base + reg_ier);
    pc::out8(base + reg_lcr, s.lcr);
    return s;
}

struct machine_snapshot {
    chip_snapshot chip;
    std::uint8_t master, slave;
    std::array<pc::interrupt_handler, sizeof taken_vectors> vectors;
    bool operator==(const machine_snapshot&) const = default;
};

inline machine_snapshot read_machine(std::uint16_t base) {
    machine_snapshot s{};
    s.chip = read_chip(base);
    s.master = pc::in8(master_mask);
    s.slave = pc::in8(slave_mask);
    for (std::size_t i = 0; i < sizeof taken_vectors; ++i)
        s.vectors[i] = pc::get_vector(taken_vectors[i]);
    return s;
}

// A chip as a BBS might leave it: 2400 bit/s 8N1, DTR held up, interrupts off.
inline void program_chip_as_bbs_left_it(std::uint16_t base) {
    pc::out8(base + reg_lcr, 0x83);
    pc::out8(base + reg_data, 0x30);
    pc::out8(base + reg_ier, 0x00);
    pc::out8(base + reg_lcr, 0x03);
    pc::out8(base + reg_mcr, 0x01);
}

inline void advance_ticks(int ticks) {
    for (int i = 0; i < ticks; ++i) {
        pc::clock::advance_scripted_clock(tick_ns);
        pc::safe_point();
    }
}

class driver : public ::testing::Test {
  protected:
    void SetUp() override {
        halyard::test::reset_toolkit_state();
        machine = std::make_unique<pc::test::scripted_machine>();
        line1 = std::make_unique<pc::test::scripted_line>();
        line2 = std::make_unique<pc::test::scripted_line>();
        pc::attach_com_port(0, line1.get());
        pc::attach_com_port(1, line2.get());
    }
    void TearDown() override {
        halyard::reset_serial_driver_for_test();
        line1.reset();
        line2.reset();
        machine.reset();
        halyard::test::reset_toolkit_state();
    }

    // Port 2 (COM2) at 2400 8N1.
    void open_port2() { ASSERT_EQ(halyard::port_open(2, 2400, 0, 1, 8), 0); }

    std::string read_all(int port) {
        std::string all, part;
        do {
            EXPECT_EQ(halyard::port_read(port, halyard::port_read_max, part), 0);
            all += part;
        } while (!part.empty());
        return all;
    }

    std::unique_ptr<pc::test::scripted_machine> machine;
    std::unique_ptr<pc::test::scripted_line> line1, line2;
};

} // namespace serial_test
