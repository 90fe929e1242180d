// portsend of a 16 MiB file to a socket and to a pty, beside cat writing the same file to the
// same kind of endpoint: throughput, and the sender's peak memory (maximum resident set).
//   ninja sender_bench && bench/sender/sender_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
constexpr std::size_t file_size = 16u << 20;

struct figures {
    double seconds = 0;
    long peak_kib = 0;
    std::size_t received = 0;
};

// Starts argv with stdout on /dev/null (or on out_fd), reads read_fd until the byte count is in.
figures run(std::vector<std::string> args, const std::vector<std::string>& extra_env, int read_fd,
            int out_fd, int close_fd) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PC_", 0) != 0) env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp, argv;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, read_fd);
    auto start = clock_type::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&fa);
    if (close_fd >= 0) ::close(close_fd);
    figures f;
    std::vector<char> buf(1 << 16);
    while (f.received < file_size) {
        pollfd p{read_fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        ssize_t n = ::read(read_fd, buf.data(), buf.size());
        if (n <= 0) break;
        f.received += static_cast<std::size_t>(n);
    }
    f.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    int status;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    f.peak_kib = ru.ru_maxrss;
    return f;
}

void report(const char* what, const figures& f) {
    std::printf("%-22s %8.3f s %8.1f MiB/s  peak %6ld KiB  %zu bytes\n", what, f.seconds,
                f.received / f.seconds / (1 << 20), f.peak_kib, f.received);
}

} // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("sender-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    {
        std::ofstream out("BIG.ORB", std::ios::binary);
        std::string block(1 << 16, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 7);
        for (std::size_t n = 0; n < file_size; n += block.size())
            out << block;
    }
    for (int round = 0; round < 2; ++round) {
        int sp[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sp);
        fcntl(sp[0], F_SETFD, FD_CLOEXEC);
        figures cat_s = run({"cat", "BIG.ORB"}, {}, sp[0], sp[1], sp[1]);
        ::close(sp[0]);
        report("cat -> socket", cat_s);
        socketpair(AF_UNIX, SOCK_STREAM, 0, sp);
        fcntl(sp[0], F_SETFD, FD_CLOEXEC);
        figures ps_s =
            run({PORTSEND_PATH, "0BIG.ORB"},
                {"PC_COM1=fd:" + std::to_string(sp[1]), "PC_CONSOLE=none"}, sp[0], -1, sp[1]);
        ::close(sp[0]);
        report("portsend -> socket", ps_s);
        std::printf("  ratio %.2f x cat\n", cat_s.seconds / ps_s.seconds);

        int master, slave;
        char name[256];
        termios raw{};
        cfmakeraw(&raw);
        openpty(&master, &slave, name, &raw, nullptr);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        figures cat_p = run({"cat", "BIG.ORB"}, {}, master, slave, -1);
        ::close(slave);
        ::close(master);
        report("cat -> pty", cat_p);
        openpty(&master, &slave, name, &raw, nullptr);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        figures ps_p = run({PORTSEND_PATH, "0BIG.ORB"},
                           {std::string("PC_COM1=tty:") + name, "PC_CONSOLE=none"}, master, -1, -1);
        ::close(slave);
        ::close(master);
        report("portsend -> pty", ps_p);
        std::printf("  ratio %.2f x cat\n", cat_p.seconds / ps_p.seconds);
    }
    fs::current_path("/");
    fs::remove_all(dir);
}
