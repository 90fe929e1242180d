// The I/O port bus. Devices claim port ranges; a port nobody answers reads FFh and ignores writes.
// Every access is a safe point while the interrupt flag is set; with it clear nothing could be
// delivered, so the poll waits for the end of the interrupts-off section.
#pragma once

#include "pc/core/safe_point.hpp"
#include "pc/hw/cpu.hpp"

#include <cstddef>
#include <cstdint>

namespace pc {

class io_device {
  public:
    virtual ~io_device() = default;
    virtual std::uint8_t io_read(std::uint16_t port) = 0;
    virtual void io_write(std::uint16_t port, std::uint8_t value) = 0;
};

namespace detail {
constexpr std::size_t io_port_space = 0x10000;
constexpr std::uint8_t floating_bus = 0xFF; // what a port nobody answers reads
} // namespace detail

// A block a written value may be appended to without the device (set_plain_write).
struct byte_sink {
    std::uint8_t* data = nullptr;
    std::size_t end = 0;      // where the next byte goes
    std::size_t capacity = 0; // 0 while the sink takes nothing
};

namespace detail {
struct io_port {
    io_device* device = nullptr;
    const std::uint8_t* reads_as = nullptr; // set_plain_read
    byte_sink* writes_to = nullptr;         // set_plain_write
    std::uint8_t write_mask = 0xFF;
};
extern io_port io_ports[io_port_space];
} // namespace detail

// The access happens first, then the safe point, so a write that raises an interrupt (enabling a
// chip's interrupt, a byte leaving) has it delivered right after the instruction, as on a PC.
// While the interrupt flag is clear nothing can be delivered and the devices' status registers
// read live, so the poll waits for the end of the section (itself a safe point); a driver's
// service loop with interrupts off then costs no more than the register accesses. Inline: a
// driver makes two for every byte it sends.
inline std::uint8_t in8(std::uint16_t port) {
    const detail::io_port& p = detail::io_ports[port];
    std::uint8_t value;
    if (p.reads_as)
        value = *p.reads_as;
    else
        value = p.device ? p.device->io_read(port) : detail::floating_bus;
    if (interrupts_enabled()) safe_point();
    return value;
}

inline void out8(std::uint16_t port, std::uint8_t value) {
    detail::io_port& p = detail::io_ports[port];
    if (byte_sink* sink = p.writes_to; sink && sink->end < sink->capacity) {
        sink->data[sink->end++] = value & p.write_mask;
        note_progress();
    } else if (p.device) {
        p.device->io_write(port, value);
    }
    if (interrupts_enabled()) safe_point();
}

void attach_io_device(std::uint16_t first_port, std::uint16_t port_count, io_device* device);
void detach_io_device(io_device* device);
// While reading a register of the device's has no side effect, a read of the port may take the
// value straight from the device's state (a status register a driver reads for every byte);
// nullptr: reads go to io_read again. Attaching or detaching the port ends it.
inline void set_plain_read(std::uint16_t port, const std::uint8_t* value) {
    detail::io_ports[port].reads_as = value;
}
// While a write to the port only appends the value (its bits under mask) to a block, it may go
// there without the device, as long as the block has room; nullptr: writes go to io_write again.
inline void set_plain_write(std::uint16_t port, byte_sink* sink, std::uint8_t mask) {
    detail::io_ports[port].writes_to = sink;
    detail::io_ports[port].write_mask = mask;
}

} // namespace pc
