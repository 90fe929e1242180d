// The stand-in PC back to its state before power-on, for tests and benchmarks: every module of
// pc/ at once, in the order that lets each one let go of what it holds (the console and the host
// lines first, the hardware their chips hang on after them).
//
// After a reset: the console detached and its terminal put back, no host lines, no FOSSIL buffers,
// no open files, the command interpreter real again, BIOS state and memory zero, no chips on the
// bus, the interrupt controllers as at power-on, the vector table empty, the clock real, no exit
// procedures, restore hooks, run-time error reporter or hang-up handler, the idle accounting
// cleared, and the machine settings unread (the next machine() reads the environment unless a
// test sets them). A fixture then installs only the modules its tests need.
#pragma once

namespace pc {

void reset_machine();

} // namespace pc
