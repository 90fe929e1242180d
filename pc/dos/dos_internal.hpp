// Pieces the DOS modules share among themselves; not for programs.
#pragma once

#include <string_view>

namespace pc::dos {

// Function 4B00h's parameter block: the command line to run and, on return, its exit code.
struct exec_request {
    std::string_view command_line;
    int exit_code = 0;
};

void set_exec_request(exec_request* request);
// The default handler of function 4B00h: runs the command line and waits, then issues function
// 4Ch on the child's behalf (command.cpp).
void run_exec_request(exec_request& request);
// Function 4Ch issued for a child that ended: the default handler returns to the parent.
void issue_child_end(int exit_code);

void reset_files(); // closes every open file, forgets the search

} // namespace pc::dos
