// Reading a program's pty and its /proc figures, shared by the idle benchmarks.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace pty_watch {

using clock_type = std::chrono::steady_clock;

// Reads a program's screen output until it holds text or the time is up.
inline bool read_until(int fd, std::string& seen, const std::string& text, int timeout_ms) {
    auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[4096];
    while (seen.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Drains what the program writes meanwhile (a status-line clock), so it never blocks on the pty.
inline void drain(int fd) {
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || read(fd, buffer, sizeof buffer) <= 0) return;
    }
}

// A figure from /proc/<pid>/<file>: the number after key on its line, or with key nullptr the
// first number of the file (schedstat: run time in ns).
inline long long proc_value(pid_t pid, const char* file, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    if (key == nullptr) {
        long long ns = 0;
        in >> ns;
        return ns;
    }
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
    return -1;
}

} // namespace pty_watch
