// The PC's first megabyte of memory, addressed as segment:offset. Only the areas the programs use
// carry meaning: the interrupt vector area is kept by pc/hw as C++ handlers instead, the BIOS
// data area lives at 0040:0000, text video at B800:0000 (B000:0000 on a mono adapter).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

constexpr std::size_t real_memory_size = 0x100000;

constexpr std::uint32_t linear_address(std::uint16_t segment, std::uint16_t offset) {
    return ((static_cast<std::uint32_t>(segment) << 4) + offset) & (real_memory_size - 1);
}

// The whole megabyte; pointers into it stay valid for the program's life.
std::uint8_t* real_memory();

inline std::uint8_t* memory_at(std::uint16_t segment, std::uint16_t offset) {
    return real_memory() + linear_address(segment, offset);
}
inline std::uint8_t peek(std::uint16_t segment, std::uint16_t offset) {
    return *memory_at(segment, offset);
}
inline void poke(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    *memory_at(segment, offset) = value;
}
std::uint16_t peek16(std::uint16_t segment, std::uint16_t offset); // little-endian
void poke16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);

// Power-on state: every byte 0. For tests.
void clear_real_memory();

} // namespace pc
