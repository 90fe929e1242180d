// The I/O port bus. Devices claim port ranges; a port nobody answers reads FFh and ignores writes.
// Every access is a safe point while the interrupt flag is set; with it clear nothing could be
// delivered, so the poll waits for the end of the interrupts-off section.
#pragma once

#include <cstdint>

namespace pc {

std::uint8_t in8(std::uint16_t port);
void out8(std::uint16_t port, std::uint8_t value);

class io_device {
  public:
    virtual ~io_device() = default;
    virtual std::uint8_t io_read(std::uint16_t port) = 0;
    virtual void io_write(std::uint16_t port, std::uint8_t value) = 0;
};

void attach_io_device(std::uint16_t first_port, std::uint16_t port_count, io_device* device);
void detach_io_device(io_device* device);

} // namespace pc
