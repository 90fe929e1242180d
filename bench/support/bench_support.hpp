// What the benchmarks share: programs started on the kinds of line a Linux BBS hands a door (a
// socket, a pseudo terminal), the caller's end read with deadlines, `cat` timed on the same kind
// of endpoint, the kernel's own figures of a process (CPU time, wake-ups, peak memory), and ranges
// of repeated measurements.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// At the start of every benchmark: a caller's end whose program has gone must not end the
// benchmark (SIGPIPE), and each figure line is out as soon as it is printed.
inline void begin() {
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

inline double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// A program of the build (its path compiled in), or the one an environment variable names.
inline fs::path build_program(const char* env_name, const char* built) {
    if (const char* chosen = std::getenv(env_name)) return fs::path(chosen);
    return fs::path(built);
}

// A scratch directory of the benchmark's own, removed at the end.
struct scratch_dir {
    fs::path path;
    explicit scratch_dir(const std::string& name) {
        path = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~scratch_dir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
    }
};

// One end for the program, one for the caller.
struct endpoint {
    int program = -1;
    int caller = -1;
    std::string slave_name; // a pseudo terminal's program end, by name
    void close_program_end() {
        if (program >= 0) ::close(program);
        program = -1;
    }
    void close_all() {
        close_program_end();
        if (caller >= 0) ::close(caller);
        caller = -1;
    }
};

inline endpoint make_socket() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return {fds[0], fds[1], {}};
}

// A pseudo terminal in raw mode: the program on its slave, the caller on its master.
inline endpoint make_pty() {
    int master = -1, slave = -1;
    char name[256];
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) std::abort();
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    return {slave, master, name};
}

struct program_run {
    pid_t pid = -1;
};

// Starts args in dir with the extra environment (PC_ variables of the benchmark's own environment
// are dropped), the given descriptor as standard input and output (-1: /dev/null), standard error
// to /dev/null unless BENCH_STDERR is set, and keep_fd inherited as it is.
inline program_run start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const fs::path& dir, int stdio_fd, int keep_fd = -1) {
    program_run run;
    run.pid = ::fork();
    if (run.pid != 0) return run;
    ::setsid();
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(stdio_fd >= 0 ? stdio_fd : null_fd, 0);
    ::dup2(stdio_fd >= 0 ? stdio_fd : null_fd, 1);
    if (!std::getenv("BENCH_STDERR")) ::dup2(null_fd, 2);
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    for (char** e = environ; *e;) {
        if (std::strncmp(*e, "PC_", 3) == 0) {
            std::string name(*e, std::strchr(*e, '=') - *e);
            ::unsetenv(name.c_str());
        } else {
            ++e;
        }
    }
    for (const std::string& v : env)
        ::putenv(const_cast<char*>(v.c_str()));
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Waits for the program (killing it after the deadline); its CPU time (user and system seconds,
// the kernel's own figure) in cpu_seconds when asked.
inline int finish(program_run& run, int deadline_s = 30, double* cpu_seconds = nullptr) {
    int status = 0;
    rusage ru{};
    bool ended = false;
    for (int i = 0; i < deadline_s * 100 && !ended; ++i) {
        if (::wait4(run.pid, &status, WNOHANG, &ru) == run.pid)
            ended = true;
        else
            ::usleep(10'000);
    }
    if (!ended) {
        ::kill(run.pid, SIGKILL);
        ::wait4(run.pid, &status, 0, &ru);
    }
    if (cpu_seconds)
        *cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return status;
}

// The caller's end of the line: what arrived, read with deadlines.
class caller {
  public:
    explicit caller(int fd) : fd_(fd) {}
    // Reads until the text has arrived since the mark; false on the deadline or end of line.
    // Only what arrived since the last look is searched (with the text's length before it).
    bool wait_for(const std::string& text, double deadline_s) {
        auto start = clock_type::now();
        std::size_t from = mark_;
        for (;;) {
            if (received_.find(text, from) != std::string::npos) return true;
            if (received_.size() >= text.size())
                from = std::max(from, received_.size() - text.size() + 1);
            double left = deadline_s - seconds_since(start);
            if (left <= 0 || !read_some(static_cast<int>(left * 1000) + 1)) return false;
        }
    }
    // Reads until count bytes arrived since the mark.
    bool wait_for_bytes(std::size_t count, double deadline_s) {
        auto start = clock_type::now();
        while (received_.size() - mark_ < count) {
            double left = deadline_s - seconds_since(start);
            if (left <= 0 || !read_some(static_cast<int>(left * 1000) + 1)) return false;
        }
        return true;
    }
    // Reads until the line has been quiet for quiet_s; the moment the last byte came.
    clock_type::time_point read_until_quiet(double quiet_s, double deadline_s) {
        auto start = clock_type::now();
        auto last = start;
        while (seconds_since(start) < deadline_s) {
            if (!read_some(static_cast<int>(quiet_s * 1000))) {
                if (eof_ || seconds_since(last) >= quiet_s) break;
                continue;
            }
            last = clock_type::now();
        }
        return last;
    }
    // Reads until the other end is gone.
    void read_to_end(double deadline_s) {
        auto start = clock_type::now();
        while (!eof_ && seconds_since(start) < deadline_s)
            read_some(100);
    }
    void drain() {
        while (read_some(0)) {
        }
    }
    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            // The door reads as fast as it works: keep its output flowing meanwhile.
            pollfd p[2] = {{fd_, POLLOUT, 0}, {fd_, POLLIN, 0}};
            ::poll(p, 2, 100);
            if (p[1].revents & POLLIN) read_some(0);
        }
    }
    void mark() { mark_ = received_.size(); }
    const std::string& received() const { return received_; }
    std::size_t since_mark() const { return received_.size() - mark_; }
    bool ended() const { return eof_; }

  private:
    bool read_some(int timeout_ms) {
        if (eof_) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[65536];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            eof_ = true; // end of file, or EIO once a pseudo terminal's other side is gone
            return false;
        }
        received_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string received_;
    std::size_t mark_ = 0;
    bool eof_ = false;
};

// `cat` copying a file to the program end of a fresh endpoint of the same kind, the caller's end
// read until all of it arrived: seconds from its start to the last byte.
inline double cat_seconds(const fs::path& file, bool pty) {
    endpoint e = pty ? make_pty() : make_socket();
    const std::size_t size = fs::file_size(file);
    auto t0 = clock_type::now();
    program_run run = start({"cat", file.string()}, {}, {}, e.program);
    e.close_program_end();
    caller c(e.caller);
    c.wait_for_bytes(size, 60);
    double s = seconds_since(t0);
    finish(run);
    e.close_all();
    return s;
}

// The kernel's own figures of one process.
inline long long proc_field(pid_t pid, const char* file, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    if (key == nullptr) {
        long long first = 0;
        in >> first;
        return first;
    }
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
    return -1;
}
inline long long run_time_ns(pid_t pid) {
    return proc_field(pid, "schedstat", nullptr);
}
inline long long wake_ups(pid_t pid) {
    return proc_field(pid, "status", "voluntary_ctxt_switches:");
}
inline long long peak_kib(pid_t pid) {
    return proc_field(pid, "status", "VmHWM:");
}

// Repeated measurements: "median (min-max)".
struct range {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double min() const {
        return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    }
    double max() const {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
    std::string text(const char* format) const {
        char a[64], b[64], c[64];
        std::snprintf(a, sizeof a, format, median());
        std::snprintf(b, sizeof b, format, min());
        std::snprintf(c, sizeof c, format, max());
        return std::string(a) + " (" + b + "-" + c + ")";
    }
};

inline int rounds_from_environment(int fallback) {
    const char* r = std::getenv("BENCH_ROUNDS");
    return r ? std::max(1, std::atoi(r)) : fallback;
}

} // namespace bench
