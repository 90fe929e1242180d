// The command interpreter. Runs a DOS command line and waits for it: the line read as
// pc/dos/command_line.hpp says, "<", ">", ">>" redirections with NUL as the null device, the
// program found as pc/dos/program_search.hpp says and started as pc/dos/child_process.hpp says.
#pragma once

#include <string_view>

namespace pc::dos {

// Runs the command line and waits. An empty line starts the sysop's interactive shell ($SHELL,
// else /bin/sh) on the console with the terminal in its normal mode. A program that cannot be
// found writes "Bad command or file name" to the command's output and returns. Throws
// run_time_error 7 when the child cannot be started for lack of memory, 5 when the interpreter
// (the interactive shell) cannot run. The console is handed to the child and taken back. What the
// child writes to the console (standard output and error not redirected) lands on the video page
// through the teletype, as DOS console output does, so it stays on the screen after the repaint
// that follows. The exit code is returned but the programs ignore it.
int run_command_line(std::string_view command_line);

// Whether the sysop's interactive shell has a terminal to run on: not while the console is served
// on a socket (PC_CONSOLE=unix:PATH), whose viewer is no terminal of this machine.
bool interactive_shell_possible();

// Tests: capture command lines instead of running them.
using command_runner = int (*)(std::string_view command_line);
void set_command_runner(command_runner runner); // nullptr = the real interpreter

} // namespace pc::dos
