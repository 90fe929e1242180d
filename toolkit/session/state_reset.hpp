// Start values for tests and benchmarks. Every toolkit module that holds state registers the reset
// that puts it back, from the file that owns the state, so a program holds the resets of exactly
// the modules linked into it. Each reset puts back its own module only and relies on no other.
// Tests and benchmarks call them all through reset_toolkit_state() (tests/support), which also
// resets the stand-in PC.
#pragma once

namespace halyard {

using state_reset = void (*)();

// Registers a reset; returns true, so a module can register from a namespace-scope initialiser.
bool add_state_reset(state_reset reset);
// Runs every registered reset, in the order they were registered.
void reset_toolkit_modules();

} // namespace halyard
