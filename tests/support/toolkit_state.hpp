// The one reset toolkit and door tests and benchmarks start from: the stand-in PC back to its state
// before power-on (pc/machine/reset.hpp) and every toolkit module linked into the program at its
// start values (toolkit/session/state_reset.hpp): the caller record, the start-up settings, no
// session end registered, the serial driver, the drop files' kept values, the output path with its
// windows and status bar, input, and the door. Call it before building a scripted machine and
// after taking it down.
#pragma once

namespace halyard::test {

void reset_toolkit_state();

// Resets when made and again when it goes: a fixture declares it before its scripted machine, so
// the machine is built on the reset state and is gone before the last reset.
struct toolkit_state_guard {
    toolkit_state_guard() { reset_toolkit_state(); }
    ~toolkit_state_guard() { reset_toolkit_state(); }
    toolkit_state_guard(const toolkit_state_guard&) = delete;
    toolkit_state_guard& operator=(const toolkit_state_guard&) = delete;
};

} // namespace halyard::test
