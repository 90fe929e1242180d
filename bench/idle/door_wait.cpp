// CPU share and wake-ups of the door waiting at its file-name question in a local session, over
// 10 s with no input (goals: at most 0.1% of a core, at most 20 wake-ups a second).
// Usage: ninja lyrafon door_wait_bench && bench/idle/door_wait_bench [seconds]
// The door is found beside the build's door/ folder (LYRAFON=path picks another one); it runs in
// a fresh directory with a configuration file of its own, and leaves with an empty answer.
#include "bench/idle/pty_watch.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using pty_watch::clock_type;
using pty_watch::drain;
using pty_watch::proc_value;
using pty_watch::pty_child;
using pty_watch::read_until;
using pty_watch::start_on_pty;
namespace fs = std::filesystem;

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const char* chosen = std::getenv("LYRAFON");
    const fs::path program =
        chosen ? fs::path(chosen)
               : fs::canonical("/proc/self/exe").parent_path() / "../../door/lyrafon";
    if (!fs::exists(program)) {
        std::fprintf(stderr, "door_wait_bench: no door at %s (build lyrafon first)\n",
                     program.c_str());
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("door-wait-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "DOORCONF.CFG")
        << "C:\\PCB\\PCBOARD.SYS\r\nBench Board\r\nSam\r\nSysop\r\n";

    pty_child door = start_on_pty({fs::canonical(program).string(), "DOORCONF.CFG", "LOCAL"},
                                  dir.string(), false);
    std::string seen;
    bool ready = read_until(door.master, seen, "complete name", 5000);
    if (ready) {
        (void)!write(door.master, "bench\r", 6);
        ready = read_until(door.master, seen, "(Y/N)", 5000);
    }
    if (ready) {
        (void)!write(door.master, "y\r", 2);
        ready = read_until(door.master, seen, "[ENTER] = Quit", 10000);
    }
    if (!ready) {
        std::fprintf(stderr, "door_wait_bench: the door did not reach its file-name question\n");
        kill(door.pid, SIGTERM);
        waitpid(door.pid, nullptr, 0);
        fs::remove_all(dir);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // settled into the wait
    drain(door.master);
    const long long run0 = proc_value(door.pid, "schedstat", nullptr);
    const long long wake0 = proc_value(door.pid, "status", "voluntary_ctxt_switches:");
    const auto t0 = clock_type::now();
    for (int i = 0; i < seconds * 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        drain(door.master);
    }
    const long long run1 = proc_value(door.pid, "schedstat", nullptr);
    const long long wake1 = proc_value(door.pid, "status", "voluntary_ctxt_switches:");
    const double wall = std::chrono::duration<double>(clock_type::now() - t0).count();

    (void)!write(door.master, "\r", 1);
    read_until(door.master, seen, "Please wait", 10000);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(door.pid, &status, WNOHANG) == 0; ++i) {
        drain(door.master);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (waitpid(door.pid, &status, WNOHANG) == 0) {
        kill(door.pid, SIGTERM);
        waitpid(door.pid, &status, 0);
    }
    fs::remove_all(dir);

    std::printf("door at its file-name question, %d s with no input on a pty:\n", seconds);
    std::printf("  CPU               %.4f %% of one core   (goal <= 0.1 %%)\n",
                100.0 * static_cast<double>(run1 - run0) / 1e9 / wall);
    std::printf("  wake-ups          %.1f a second        (goal <= 20)\n",
                static_cast<double>(wake1 - wake0) / wall);
    return 0;
}
