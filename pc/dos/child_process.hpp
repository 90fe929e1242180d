// Inside DOS: a host program started for the command interpreter, waited for with the console
// handed over. Started directly, never through a shell, with the host's default signal handling,
// as the leader of a process group of its own that holds the terminal's foreground for its run.
// It ends with its parent: the parent's end, however it comes, sends it the hang-up signal. What
// it writes to the console can be caught onto the page, where a DOS program's output would land. A
// hang-up of the parent is passed on to the child's whole process group; what is left of the group
// when the child has ended, or after a grace time, is killed, so nothing outlives the session.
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

// Starts the child and waits for it. Returns the start's own error number, or 0 with exit_code set
// (128 + the signal for a child a signal ended).
int run_child(const child_program& child, int& exit_code);

} // namespace pc::dos
