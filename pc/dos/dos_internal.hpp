// Pieces the DOS modules share among themselves; not for programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unistd.h>

namespace pc::dos {

// DOS compares names without regard to the case of ASCII letters.
inline char dos_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool same_dos_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (dos_upper(a[i]) != dos_upper(b[i])) return false;
    return true;
}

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

// A caller's line (PC_COMn=stdio) holds the program's standard handles.
bool line_on_standard_handles();

// A host descriptor owned by a DOS service, closed on every way out.
struct owned_fd {
    int fd = -1;
    owned_fd() = default;
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes all of the bytes, or as many as the descriptor takes before it fails (or, when it is
// non-blocking, before it is full); true when all of them went.
bool write_all(int fd, std::string_view bytes);

} // namespace pc::dos
