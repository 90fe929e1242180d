// Idle and key-echo figures of a program waiting for keys on the sysop's console:
//  - CPU time as a share of wall time over 10 s with no input (goal at most 0.1%),
//  - wake-ups a second over the same time, counted as voluntary context switches (goal at most
//    20),
//  - the time from a key written to the pty until the program's screen shows it, against `cat`
//    on the same kind of pty in the same run (goal: median at most 50 us above cat's).
// Usage: idle_bench [seconds]  (default 10). Build it optimised, e.g. -DCMAKE_BUILD_TYPE=Release.
// IDLE_BENCH_SPREAD=1 also prints the minimum, 10th and 90th percentile of the echo times;
// IDLE_BENCH_WAITER=path measures another waiting program in place of idle_waiter.
#include "bench/idle/pty_watch.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using pty_watch::clock_type;
using pty_watch::proc_value;
using pty_watch::pty_child;
using pty_watch::read_until;
using pty_watch::start_on_pty;

// Median of key-to-echo times in microseconds. Keys alternate between two letters the console
// renderer's own sequences never contain.
double echo_median_us(int master, int rounds) {
    std::vector<double> times;
    const char letters[] = {'x', 'z'};
    for (int i = 0; i < rounds; ++i) {
        char key = letters[i % 2];
        std::string seen;
        auto t0 = clock_type::now();
        if (write(master, &key, 1) != 1) break;
        if (!read_until(master, seen, std::string(1, key), 2000)) break;
        auto t1 = clock_type::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        // Let the program settle into its idle wait again, as between a caller's keys.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        char drain[4096];
        while (true) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || read(master, drain, sizeof drain) <= 0) break;
        }
    }
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    if (std::getenv("IDLE_BENCH_SPREAD"))
        std::printf("  (min %.1f, p10 %.1f, p90 %.1f us)\n", times.front(),
                    times[times.size() / 10], times[times.size() * 9 / 10]);
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = 200;

    const char* waiter = std::getenv("IDLE_BENCH_WAITER");
    pty_child w = start_on_pty({waiter ? waiter : IDLE_WAITER_PATH}, "", false);
    std::string seen;
    if (!read_until(w.master, seen, "Waiting for keys", 5000)) {
        std::fprintf(stderr, "idle_bench: the waiting program did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // past start-up
    long long run0 = proc_value(w.pid, "schedstat", nullptr);
    long long wake0 = proc_value(w.pid, "status", "voluntary_ctxt_switches:");
    auto t0 = clock_type::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    long long run1 = proc_value(w.pid, "schedstat", nullptr);
    long long wake1 = proc_value(w.pid, "status", "voluntary_ctxt_switches:");
    double wall = std::chrono::duration<double>(clock_type::now() - t0).count();

    double waiter_echo = echo_median_us(w.master, rounds);
    if (write(w.master, "q", 1) != 1) kill(w.pid, SIGTERM);
    int status = 0;
    waitpid(w.pid, &status, 0);

    pty_child c = start_on_pty({"cat"}, "", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double cat_echo = echo_median_us(c.master, rounds);
    kill(c.pid, SIGTERM);
    waitpid(c.pid, &status, 0);

    double cpu_percent = 100.0 * static_cast<double>(run1 - run0) / 1e9 / wall;
    double wakeups = static_cast<double>(wake1 - wake0) / wall;
    std::printf("idle wait, %d s with no input on a pty:\n", seconds);
    std::printf("  CPU               %.4f %% of one core   (goal <= 0.1 %%)\n", cpu_percent);
    std::printf("  wake-ups          %.1f a second        (goal <= 20)\n", wakeups);
    std::printf("key to echo on the screen, median of %d keys:\n", rounds);
    std::printf("  waiting program   %.1f us\n", waiter_echo);
    std::printf("  cat               %.1f us\n", cat_echo);
    std::printf("  difference        %.1f us              (goal <= 50 us)\n",
                waiter_echo - cat_echo);
    return 0;
}
