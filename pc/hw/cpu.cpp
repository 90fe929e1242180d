/*
 * Holds the vector table and interrupt flag that software interrupts and hardware delivery share.
 */
#include "pc/hw/cpu.hpp"

#include "pc/core/safe_point.hpp"

#include <algorithm>
#include <iterator>

namespace pc {

namespace detail {
interrupt_handler vectors[vector_count] = {};
} // namespace detail
using detail::vectors;

namespace hw {
bool interrupt_flag = true;
} // namespace hw

// An 8-bit number cannot pass the table's 256 entries, so no range check is needed.
interrupt_handler get_vector(std::uint8_t number) {
    return vectors[number];
}
void set_vector(std::uint8_t number, interrupt_handler handler) {
    vectors[number] = handler;
}
void clear_vectors() {
    std::fill(std::begin(vectors), std::end(vectors), nullptr);
}

void enable_interrupts() {
    // Set before the safe point, since delivery there takes no request while the flag is clear.
    hw::interrupt_flag = true;
    safe_point();
}

} // namespace pc
