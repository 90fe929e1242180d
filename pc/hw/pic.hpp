// The 8259 pair, inside pc/hw: the master at 20h/21h, the slave at A0h/A1h on the master's IRQ 2.
#pragma once

#include <cstdint>

namespace pc::hw {

constexpr std::uint16_t master_command_port = 0x20;
constexpr std::uint16_t master_data_port = 0x21;
constexpr std::uint16_t slave_command_port = 0xA0;
constexpr std::uint16_t slave_data_port = 0xA1;
constexpr std::uint8_t master_vector_base = 0x08;
constexpr std::uint8_t slave_vector_base = 0x70;
constexpr int cascade_irq = 2;
constexpr std::uint8_t master_power_on_mask = 0xF8;
constexpr std::uint8_t slave_power_on_mask = 0xFF;
constexpr std::uint8_t eoi_non_specific = 0x20;

void reset_pics(); // power-on values; attaches both to the I/O bus
void set_irq(int irq, bool level);
void cancel_request(int irq);
// The vector of the highest-priority request that may interrupt now (-1 for none); when there is
// one it is acknowledged: its request clears and it goes in service.
int acknowledge();
// Whether any unmasked request is latched on either controller (acknowledge() may still find none
// that can interrupt now); cheap, for every safe point.
bool request_pending();
bool request_latched(int irq);

} // namespace pc::hw
