// The processor as the programs see it: a register set for software interrupts, the interrupt
// vector table of C++ handlers, and the interrupt flag. Hardware interrupts are delivered only at
// safe points while the flag is set (pc/core/safe_point.hpp).
#pragma once

#include <cstdint>

namespace pc {

struct regs {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
    bool carry = false; // carry flag on return: set means the service failed (error in ax)

    std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
    std::uint8_t al() const { return static_cast<std::uint8_t>(ax & 0xFF); }
    void set_ah(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_al(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
    std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
    std::uint8_t dl() const { return static_cast<std::uint8_t>(dx & 0xFF); }
};

// A vector is a C++ function. A handler that hooks a vector keeps the one it found and calls it to
// pass a request on, as a DOS program chains interrupts.
using interrupt_handler = void (*)(regs& r);

constexpr int vector_count = 256;

// Raw access to the vector table (DOS functions 25h/35h go through INT 21h and end up here).
interrupt_handler get_vector(std::uint8_t number);
void set_vector(std::uint8_t number, interrupt_handler handler);
void clear_vectors(); // every vector empty; for tests

// Software interrupt: calls the handler in the table (nothing when the vector is empty). Inline:
// a program may make a few million of them a second (a FOSSIL call per byte it sends).
namespace detail {
extern interrupt_handler vectors[vector_count];
}
inline void int86(std::uint8_t number, regs& r) {
    if (interrupt_handler h = detail::vectors[number]) h(r);
}

// The interrupt flag. enable_interrupts() is a safe point: pending interrupts arrive there.
namespace hw {
// Read by every port access. Set and cleared here, and by the interrupt delivery as it calls a
// handler and returns from it (IRET), which is no safe point.
extern bool interrupt_flag;
} // namespace hw
inline bool interrupts_enabled() {
    return hw::interrupt_flag;
}
void enable_interrupts();

// "Disable interrupts" section: clears the flag, puts the previous state back at scope end.
class interrupts_off {
  public:
    interrupts_off() : was_enabled_(hw::interrupt_flag) { hw::interrupt_flag = false; }
    ~interrupts_off() {
        if (was_enabled_) enable_interrupts();
    }
    interrupts_off(const interrupts_off&) = delete;
    interrupts_off& operator=(const interrupts_off&) = delete;

  private:
    bool was_enabled_;
};

} // namespace pc
