// Start-up and close: the command line, the four-line configuration file, the drop-file family,
// SHARE/NETWORK, DESQview, the two screen windows, the caller's data (a drop file and the caller's
// port, or the local log-on), and the one way out that every session end runs.
#pragma once

#include "toolkit/session/startup_settings.hpp"

#include <string>
#include <string_view>

namespace halyard {

// Prepares the session; ends the program itself on every failure. When it returns the caller
// record is filled, a remote caller's port is open and close_door is the session's end.
void start_up();
// start_up on a given command tail (start_up hands it DOS's, pc::dos::command_tail()).
void start_up_from(std::string_view command_tail);
// The family that configuration line 1 names (its ending, any case); PCB14 when none.
bbs family_from_drop_file_path(std::string_view path);
// The options of the upper-cased tail after the configuration name, in their fixed order, and the
// network mode: irq_option, address_option, the PS/2 table, locked_baud, bbs_type, network_mode.
void read_options(std::string tail);
// The caller's data as bbs_type says: the local log-on, or the drop file read (a missing one ends
// the program) and a remote caller's port opened; then the caller's time starts and the output
// colour is light grey.
void read_caller_data();
// The local log-on through the plain console.
void local_log_on();
// Goodbye, drop file written back, retry count restored, port closed, exit code 0. Never returns.
[[noreturn]] void close_door();

} // namespace halyard
