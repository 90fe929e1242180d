// Reading a program's pty and its /proc figures, shared by the idle benchmarks.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace pty_watch {

using clock_type = std::chrono::steady_clock;

struct pty_child {
    int master = -1;
    pid_t pid = -1;
};

// Starts args on a new 80x25 pty (its controlling terminal) in dir ("" for the current one);
// raw_slave puts the pty in raw mode first, as `cat` needs to echo each key at once.
inline pty_child start_on_pty(const std::vector<std::string>& args, const std::string& dir,
                              bool raw_slave) {
    pty_child c;
    c.master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(c.master);
    unlockpt(c.master);
    std::string slave = ptsname(c.master);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(c.master, TIOCSWINSZ, &ws);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    c.pid = fork();
    if (c.pid == 0) {
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        ioctl(fd, TIOCSCTTY, 0);
        if (raw_slave) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2) close(fd);
        unsetenv("PC_CONSOLE");
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return c;
}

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
