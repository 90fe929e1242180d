// A bare machine for hardware tests: the stand-in reset, a scripted clock, power-on hardware.
// Only the modules the hardware needs are started.
#pragma once

#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/hw/hardware.hpp"
#include "pc/hw/io_bus.hpp"
#include "pc/machine/reset.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace hw_test {

constexpr std::uint16_t pic_master_command = 0x20;
constexpr std::uint16_t pic_master_mask = 0x21;
constexpr std::uint16_t pic_slave_command = 0xA0;
constexpr std::uint16_t pic_slave_mask = 0xA1;
// Written to a command port, this selects the request register for the reads of that port that
// follow; the next value selects the in-service register.
constexpr std::uint8_t ocw3_read_irr = 0x0A;
constexpr std::uint8_t ocw3_read_isr = 0x0B;
// Names no level: the chip that gets it clears the highest-priority level it has in service.
constexpr std::uint8_t eoi = 0x20;

class bare_machine : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::reset_machine();
        pc::clock::use_scripted_clock(12 * 3600);
        pc::install_hardware();
    }
    // Machine state is reached through free functions and outlives the fixture object, so it is
    // reset after a test as well as before.
    void TearDown() override { pc::reset_machine(); }

    static std::uint8_t master_isr() {
        pc::out8(pic_master_command, ocw3_read_isr);
        return pc::in8(pic_master_command);
    }
    static std::uint8_t master_irr() {
        pc::out8(pic_master_command, ocw3_read_irr);
        return pc::in8(pic_master_command);
    }
    // Bit n stands for IRQ 8 + n, so IRQ 10 in service reads as 0x04.
    static std::uint8_t slave_isr() {
        pc::out8(pic_slave_command, ocw3_read_isr);
        return pc::in8(pic_slave_command);
    }
};

} // namespace hw_test
