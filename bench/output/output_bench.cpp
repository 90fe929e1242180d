// Throughput of the output path to an ANSI caller: a long text full of colour codes and macros
// printed line by line through print_text (time check, status bar, codes, macros, line ends) to a
// caller on the scripted line backend at COM1. The bytes the caller receives are then written to
// a file and copied by `cat` to a pipe in the same run, for comparison (goal: at least 0.25 x).
// Usage: output_bench [lines]  (default 200000)
#include "bench/output/sample_texts.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/hw/hardware.hpp"
#include "tests/support/scripted_line.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/toolkit_state.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// `cat` copying the file to a pipe that this program drains; seconds until end of file.
double cat_seconds(const std::string& path, std::size_t& bytes) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv = {const_cast<char*>("cat"), const_cast<char*>(path.c_str()), nullptr};
    const auto start = clock_type::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) return -1;
    close(fds[1]);
    std::vector<char> buffer(1 << 16);
    bytes = 0;
    for (;;) {
        const ssize_t n = read(fds[0], buffer.data(), buffer.size());
        if (n <= 0) break;
        bytes += static_cast<std::size_t>(n);
    }
    const double elapsed = seconds_since(start);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 200000;

    halyard::test::reset_toolkit_state();
    pc::test::scripted_machine machine(12, 0, 0);
    pc::test::scripted_line line;
    pc::attach_com_port(0, &line);
    halyard::startup.bbs_name = "The Harbour";
    halyard::caller.caller_name = "JOHN SMITH";
    halyard::caller.baud_rate = 38400;
    halyard::caller.comm_port = 1;
    halyard::caller.graphics_mode = halyard::graphics::ansi;
    halyard::caller.node_number = 3;
    halyard::caller.times_on = 42;
    halyard::caller.last_time_on = halyard::fixed_text("10:15", 5);
    halyard::caller.logoff_minute = halyard::session_minute() + 600;
    if (halyard::port_open(1, -384, halyard::parity_code::none, 1, 8) != halyard::port_status::ok) {
        std::fprintf(stderr, "the port did not open\n");
        return 1;
    }

    // The same texts in a local session first: the output path's own cost (codes, macros, time
    // check, status bar, video memory) without the serial driver.
    halyard::caller.baud_rate = halyard::local_baud;
    const auto local_start = clock_type::now();
    for (long i = 0; i < lines; ++i)
        halyard::print_text(bench_output::sample_text(i), 0, 1, 7);
    const double local_seconds = seconds_since(local_start);
    halyard::caller.baud_rate = 38400;

    std::string received;
    std::size_t text_bytes = 0;
    const auto start = clock_type::now();
    for (long i = 0; i < lines; ++i) {
        const char* text = bench_output::sample_text(i);
        halyard::print_text(text, 0, 1, 7);
        text_bytes += std::char_traits<char>::length(text);
        if (line.sent().size() > (1u << 20)) received += line.take_sent();
    }
    for (;;) {
        int sent = 0, queued = 0;
        halyard::port_tx_status(1, sent, queued);
        if (queued == 0) break;
        pc::safe_point();
    }
    for (int i = 0; i < 16; ++i)
        pc::safe_point();
    received += line.take_sent();
    const double door_seconds = seconds_since(start);

    char path[] = "/tmp/output_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 ||
        write(fd, received.data(), received.size()) != static_cast<ssize_t>(received.size())) {
        std::fprintf(stderr, "could not write the comparison file\n");
        return 1;
    }
    close(fd);
    std::size_t cat_bytes = 0;
    double best_cat = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double s = cat_seconds(path, cat_bytes);
        if (s > 0 && s < best_cat) best_cat = s;
    }
    unlink(path);

    const double door_rate = static_cast<double>(received.size()) / door_seconds;
    const double cat_rate = static_cast<double>(cat_bytes) / best_cat;
    std::printf("output path: %ld texts, %zu bytes of text, %zu bytes to the caller in %.3f s: "
                "%.1f MB/s\n",
                lines, text_bytes, received.size(), door_seconds, door_rate / 1e6);
    std::printf("the same texts in a local session: %.3f s, %.1f MB/s of caller bytes\n",
                local_seconds, static_cast<double>(received.size()) / local_seconds / 1e6);
    std::printf("cat to a pipe: %zu bytes in %.4f s: %.1f MB/s\n", cat_bytes, best_cat,
                cat_rate / 1e6);
    std::printf("ratio: %.3f x cat (goal at least 0.25)\n", door_rate / cat_rate);
    halyard::port_close(1);
    pc::detach_line_backend(&line);
    return 0;
}
