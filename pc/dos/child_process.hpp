// Inside DOS: a host program started for the command interpreter, waited for with the console
// handed over. Started with posix_spawn, never through a shell, with the host's default signal
// handling. What it writes to the console can be caught onto the page, where a DOS program's
// output would land. A hang-up of the parent is passed on to the child; a child that does not end
// within a grace time after it is killed, so no child outlives the session.
#pragma once

#include <string>
#include <vector>

namespace pc::dos {

// The program's path and arguments; the descriptors that become its standard input, output and
// error (-1: the parent's own); whether its standard output or error, when they are the parent's
// terminal, are caught onto the page.
struct child_program {
    std::string path;
    std::vector<std::string> arguments;
    int input = -1;
    int output = -1;
    int errors = -1;
    bool page_output = false;
    bool page_errors = false;
};

// Starts the child and waits for it. Returns the spawn's own error number, or 0 with exit_code set
// (128 + the signal for a child a signal ended).
int run_child(const child_program& child, int& exit_code);

} // namespace pc::dos
