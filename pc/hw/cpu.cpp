#include "pc/hw/cpu.hpp"

#include "pc/core/safe_point.hpp"
#include "pc/hw/interrupt_flag.hpp"

#include <array>

namespace pc {

namespace {
std::array<interrupt_handler, vector_count> vectors{};
bool interrupt_flag = true;
} // namespace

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

bool interrupts_enabled() {
    return interrupt_flag;
}
void disable_interrupts() {
    interrupt_flag = false;
}
void enable_interrupts() {
    interrupt_flag = true;
    safe_point();
}

namespace hw {
void set_interrupt_flag(bool enabled) {
    interrupt_flag = enabled;
}
} // namespace hw

interrupts_off::interrupts_off() : was_enabled_(interrupt_flag) {
    interrupt_flag = false;
}
interrupts_off::~interrupts_off() {
    if (was_enabled_) enable_interrupts();
}

} // namespace pc
