/*
 * Fills and clears the port table that in8() and out8() index directly, so a claim or release
 * takes effect at the next access.
 */
#include "pc/hw/io_bus.hpp"

#include "pc/core/safe_point.hpp"
#include "pc/hw/cpu.hpp"

#include <array>

namespace pc {

namespace detail {
io_port io_ports[io_port_space] = {};
} // namespace detail

namespace {
constexpr std::size_t port_space = detail::io_port_space;
auto& ports = detail::io_ports;
} // namespace

void attach_io_device(std::uint16_t first_port, std::uint16_t port_count, io_device* device) {
    // Ports past FFFFh are dropped, not wrapped: FFFEh with a count of 4 claims two.
    for (std::size_t i = 0; i < port_count && first_port + i < port_space; ++i)
        ports[first_port + i] = detail::io_port{device, nullptr, nullptr, 0xFF};
}

void detach_io_device(io_device* device) {
    for (auto& p : ports)
        if (p.device == device) p = detail::io_port{};
}

} // namespace pc
