/*
 * Undoes a power-on by calling each module's own reset in one fixed sequence, keeping no state
 * itself. The settings go last, so whatever runs next starts from a fresh read of them.
 */
#include "pc/machine/reset.hpp"

#include "pc/bios/bios.hpp"
#include "pc/console/console.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/dos.hpp"
#include "pc/fossil/fossil.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/hw/hardware.hpp"
#include "pc/lines/lines.hpp"

namespace pc {

void reset_machine() {
    console::restore();
    lines::close_lines();
    fossil::reset_fossil();
    dos::reset_dos();
    bios::reset_bios_state();
    reset_hardware();
    clear_vectors();
    clear_real_memory();
    clock::use_real_clock();
    reset_program_state();
    reset_idle();
    reset_machine_settings();
}

} // namespace pc
