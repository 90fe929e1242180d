// Program end and signals. One way out: terminate_program runs the registered exit procedures in
// reverse order (the serial driver's clean-up is one), restores the console, flushes, and ends the
// process. Programs end through pc::dos::end_program (INT 21h function 4Ch), which lands here.
#pragma once

#include "pc/core/run_time_error.hpp"

namespace pc {

using exit_procedure = void (*)();

// Runs at program end, last registered first.
void add_exit_procedure(exit_procedure proc);
// Console and line restore hooks; run after the exit procedures, whatever way the program ends.
void add_restore_hook(exit_procedure hook);

[[noreturn]] void terminate_program(int exit_code);

// SIGHUP and SIGTERM become this event (later wired to the lines' carrier). SIGINT is not caught
// here: the console delivers Ctrl-C as a key.
bool hangup_signalled();
void install_signal_events();
// A descriptor that turns readable when such a signal arrives (-1 before install_signal_events);
// for waits of the stand-in that do not pass through safe points (a running child program).
int hangup_event_fd();

// What the first safe point after the signal does with it. With no handler the program ends
// (DOS installs that default: program end with exit code 0); a later owner of the event (the
// serial lines, which drop their carrier) takes it over. Returns the previous handler.
exit_procedure set_hangup_handler(exit_procedure handler);
exit_procedure hangup_handler();
// Called by every safe point: runs the handler once per hang-up.
void serve_hangup_event();

// Empties the exit procedures, restore hooks, reporter, hang-up handler and hang-up event; tests.
void reset_program_state();

// Shows a run-time error report on the local screen (set by the console layer).
void set_run_time_error_reporter(void (*report)(const run_time_error& error));
void report_run_time_error(const run_time_error& error);

} // namespace pc
