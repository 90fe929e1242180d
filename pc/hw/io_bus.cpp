#include "pc/hw/io_bus.hpp"

#include "pc/core/safe_point.hpp"
#include "pc/hw/cpu.hpp"

#include <array>

namespace pc {

namespace {
constexpr std::size_t port_space = 0x10000;
constexpr std::uint8_t floating_bus = 0xFF; // what a port nobody answers reads
std::array<io_device*, port_space> devices{};
} // namespace

// The access happens first, then the safe point, so a write that raises an interrupt (enabling a
// chip's interrupt, a byte leaving) has it delivered right after the instruction, as on a PC.
// While the interrupt flag is clear nothing can be delivered and the devices' status registers
// read live, so the poll waits for the end of the section (itself a safe point); a driver's
// service loop with interrupts off then costs no more than the register accesses.
std::uint8_t in8(std::uint16_t port) {
    io_device* device = devices[port];
    std::uint8_t value = device ? device->io_read(port) : floating_bus;
    if (interrupts_enabled()) safe_point();
    return value;
}

void out8(std::uint16_t port, std::uint8_t value) {
    if (io_device* device = devices[port]) device->io_write(port, value);
    if (interrupts_enabled()) safe_point();
}

void attach_io_device(std::uint16_t first_port, std::uint16_t port_count, io_device* device) {
    for (std::size_t i = 0; i < port_count && first_port + i < port_space; ++i)
        devices[first_port + i] = device;
}

void detach_io_device(io_device* device) {
    for (auto& d : devices)
        if (d == device) d = nullptr;
}

} // namespace pc
