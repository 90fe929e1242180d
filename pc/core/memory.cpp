/*
 * Keeps the PC's megabyte in one static array and builds word access from two byte accesses, each
 * with its own address calculation.
 */
#include "pc/core/memory.hpp"

#include <cstring>

namespace pc {

namespace {
// Static storage: pages the programs never touch cost nothing.
std::uint8_t memory[real_memory_size];
} // namespace

std::uint8_t* real_memory() {
    return memory;
}

// The offset wraps at 16 bits: a word at FFFFh takes its high byte from offset 0.
std::uint16_t peek16(std::uint16_t segment, std::uint16_t offset) {
    return static_cast<std::uint16_t>(peek(segment, offset) |
                                      (peek(segment, static_cast<std::uint16_t>(offset + 1)) << 8));
}

void poke16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    poke(segment, offset, static_cast<std::uint8_t>(value & 0xFF));
    poke(segment, static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
}

void clear_real_memory() {
    std::memset(memory, 0, sizeof memory);
}

} // namespace pc
