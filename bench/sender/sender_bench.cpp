// portsend of a 16 MiB file to a socket (PC_COM1=fd:N) and to a pseudo terminal (PC_COM1=tty:PATH,
// the caller on its master), beside `cat` writing the same file to the same kind of endpoint in
// the same run: throughput, the ratio (goal at least 0.8 x cat) and the sender's peak memory, the
// kernel's maximum resident set of the sender process (goal under 4 MiB whatever the file size).
//   ninja portsend sender_bench && bench/sender/sender_bench
// BENCH_ROUNDS sets the rounds (3).
#include "bench/support/bench_support.hpp"

#include <cstdio>
#include <sys/resource.h>

namespace {

using namespace bench;
constexpr std::size_t file_size = 16u << 20;

struct figures {
    double seconds = 0;
    double peak_mib = 0;
    std::size_t received = 0;
};

// The program on the endpoint's program end, the caller's end read (and counted, not kept: the
// benchmark stays small, so the process it starts begins small too) until the whole file is in.
// The peak is the kernel's maximum resident set of that process.
figures run(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const scratch_dir& dir, endpoint& e, bool on_stdout) {
    const auto t0 = clock_type::now();
    program_run p =
        start(args, env, dir.path, on_stdout ? e.program : -1, on_stdout ? -1 : e.program);
    // A pseudo terminal named in the settings is opened by the sender itself.
    if (on_stdout || e.slave_name.empty()) e.close_program_end();
    figures f;
    static char buffer[1 << 16];
    while (f.received < file_size && seconds_since(t0) < 120) {
        pollfd pf{e.caller, POLLIN, 0};
        if (::poll(&pf, 1, 1000) <= 0) continue;
        ssize_t n = ::read(e.caller, buffer, sizeof buffer);
        if (n <= 0) break;
        f.received += static_cast<std::size_t>(n);
    }
    f.seconds = seconds_since(t0);
    int status = 0;
    rusage ru{};
    ::wait4(p.pid, &status, 0, &ru);
    f.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    e.close_all();
    return f;
}

} // namespace

int main() {
    begin();
    const fs::path sender = build_program("PORTSEND", PORTSEND_PATH);
    if (!fs::exists(sender)) {
        std::fprintf(stderr, "sender_bench: no %s (build portsend)\n", sender.c_str());
        return 1;
    }
    scratch_dir dir("sender-bench");
    {
        std::string block(1 << 16, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 7);
        std::ofstream out(dir.path / "BIG.ORB", std::ios::binary);
        for (std::size_t n = 0; n < file_size; n += block.size())
            out << block;
    }
    const int rounds = rounds_from_environment(3);
    for (bool pty : {false, true}) {
        range cat_mb, sender_mb, ratio, peak;
        std::size_t received = 0;
        for (int r = 0; r < rounds; ++r) {
            endpoint ce = pty ? make_pty() : make_socket();
            figures c = run({"cat", "BIG.ORB"}, {}, dir, ce, true);
            endpoint se = pty ? make_pty() : make_socket();
            std::string line =
                pty ? "PC_COM1=tty:" + se.slave_name : "PC_COM1=fd:" + std::to_string(se.program);
            figures s =
                run({sender.string(), "0BIG.ORB"}, {line, "PC_CONSOLE=none"}, dir, se, false);
            received = s.received;
            cat_mb.add(file_size / c.seconds / (1 << 20));
            sender_mb.add(file_size / s.seconds / (1 << 20));
            ratio.add(c.seconds / s.seconds);
            peak.add(s.peak_mib);
        }
        std::printf("16 MiB to a %s, %d rounds (%zu bytes received):\n",
                    pty ? "pty (PC_COM1=tty:PATH)" : "socket (PC_COM1=fd:N)", rounds, received);
        std::printf("  cat        %s MiB/s\n", cat_mb.text("%.1f").c_str());
        std::printf("  portsend   %s MiB/s\n", sender_mb.text("%.1f").c_str());
        std::printf("  ratio      %s x cat   (goal >= 0.8)\n", ratio.text("%.2f").c_str());
        std::printf("  portsend peak memory %s MiB   (goal < 4 MiB)\n", peak.text("%.2f").c_str());
    }
    return 0;
}
