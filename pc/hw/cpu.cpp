#include "pc/hw/cpu.hpp"

#include "pc/core/safe_point.hpp"

#include <array>

namespace pc {

namespace {
std::array<interrupt_handler, vector_count> vectors{};
} // namespace

namespace hw {
bool interrupt_flag = true;
} // namespace hw

interrupt_handler get_vector(std::uint8_t number) {
    return vectors[number];
}
void set_vector(std::uint8_t number, interrupt_handler handler) {
    vectors[number] = handler;
}
void clear_vectors() {
    vectors.fill(nullptr);
}

void int86(std::uint8_t number, regs& r) {
    if (interrupt_handler h = vectors[number]) h(r);
}

void enable_interrupts() {
    hw::interrupt_flag = true;
    safe_point();
}

} // namespace pc
