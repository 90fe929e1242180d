// Many remote sessions waiting at the music door's file-name question on one machine, each caller
// on a socket: their CPU time together over 10 s as a share of one core (goal: under 5 %), without
// and with a sysop console on a pty for each node.
//   ninja lyrafon portsend sessions_bench && bench/door/sessions_bench [sessions]
// BENCH_IDLE_SECONDS sets the measured time (10).
#include "bench/support/bench_support.hpp"

#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace bench;

// A door counts as ready once this text has appeared in what its caller received.
constexpr const char* question = "Please choose filename";

// The callers read and write through descriptors held by the endpoints, so the endpoints are
// closed only after the last read. In the headless pass console keeps its default state and sysop
// stays null, which the draining loops test for.
struct node {
    endpoint line;
    endpoint console; // the sysop's screen, when there is one
    program_run run;
    std::unique_ptr<caller> far;
    std::unique_ptr<caller> sysop;
};

} // namespace

int main(int argc, char** argv) {
    begin();
    // Text that is not a number gives 0 from atoi and is raised to 1, so at least one node always
    // runs.
    const int sessions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const char* idle_env = std::getenv("BENCH_IDLE_SECONDS");
    const int seconds = idle_env ? std::max(1, std::atoi(idle_env)) : 10;
    const fs::path door = build_program("LYRAFON", LYRAFON_PATH);
    const fs::path sender = build_program("PORTSEND", PORTSEND_PATH);
    scratch_dir dir("sessions-bench");
    fs::create_symlink(fs::canonical(sender), dir.path / "portsend");
    for (const char* orb : {"START.ORB", "MENU.ORB", "EXIT.ORB"})
        dir.write(orb, std::string(4096, '\xFF'));
    for (bool with_console : {false, true}) {
        // Sized up front, so references to its elements stay valid while the nodes are filled in.
        std::vector<node> nodes(static_cast<std::size_t>(sessions));
        for (int i = 0; i < sessions; ++i) {
            node& n = nodes[static_cast<std::size_t>(i)];
            // Each node its own drop file, as a board's nodes have.
            const std::string bbs = "NODE" + std::to_string(i);
            fs::create_directories(dir.path / bbs);
            // Both passes use the same directory, so in the second the drop file already exists
            // and the copy would throw without overwrite_existing.
            fs::copy_file(fs::path(BENCH_FIXTURES) / "lines/door_remote.sys",
                          dir.path / bbs / "DOOR.SYS", fs::copy_options::overwrite_existing);
            dir.write(bbs + ".CFG", "C:\\" + bbs + "\\DOOR.SYS\r\nBench Board\r\nSam\r\nSysop\r\n");
            n.line = make_socket();
            std::vector<std::string> env = {"PC_DRIVE_C=" + dir.path.string(), "PC_CLOCK=10:00:00",
                                            "PC_COM1=fd:" + std::to_string(n.line.program)};
            if (with_console) {
                n.console = make_pty();
                env.push_back("PC_CONSOLE=" + n.console.slave_name);
            } else {
                env.push_back("PC_CONSOLE=none");
            }
            n.run = start({door.string(), bbs + ".CFG"}, env, dir.path, -1, n.line.program);
            // The caller sees end of file only when every copy of the program's end is closed, so
            // this process gives up its own; the closing read_to_end relies on that.
            n.line.close_program_end();
            n.far = std::make_unique<caller>(n.line.caller);
            if (with_console) n.sysop = std::make_unique<caller>(n.console.caller);
        }
        int ready = 0;
        // A session that never gets here is still measured; it only lowers the count printed as
        // being at the question.
        for (node& n : nodes)
            if (n.far->wait_for(question, 60)) ++ready;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long long run0 = 0;
        for (node& n : nodes) {
            n.far->drain();
            if (n.sysop) n.sysop->drain();
            run0 += run_time_ns(n.run.pid);
        }
        const auto t0 = clock_type::now();
        // Ten turns a second, each emptying every line so that no door blocks on a full buffer.
        // Draining makes the turns longer than 100 ms, so the share is taken from the measured
        // wall time.
        for (int i = 0; i < seconds * 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (node& n : nodes) {
                n.far->drain();
                if (n.sysop) n.sysop->drain();
            }
        }
        long long run1 = 0;
        for (node& n : nodes)
            run1 += run_time_ns(n.run.pid);
        const double wall = seconds_since(t0);
        // Run times are in nanoseconds: 300,000,000 ns used together over 10 s of wall time give
        // 100 * 0.3 / 10 = 3 %.
        std::printf("%d sessions (%d at the question) waiting %s, %d s: together %.3f %% of one "
                    "core   (goal < 5 %%)\n",
                    sessions, ready,
                    with_console ? "with a sysop console on a pty each" : "headless", seconds,
                    100.0 * static_cast<double>(run1 - run0) / 1e9 / wall);
        // Every door gets its empty answer before any is waited for, so they close side by side
        // and not one after another.
        for (node& n : nodes) {
            n.far->send("\r");
        }
        for (node& n : nodes) {
            n.far->read_to_end(20);
            finish(n.run);
            n.line.close_all();
            n.console.close_all();
        }
    }
    return 0;
}
