// The music door with a remote caller on real lines, beside `cat` on the same kind of endpoint:
//   - a whole transmission of a 4 MiB music file, from the caller's key at the confirmation to the
//     last byte received (goal: at most 1.25 x cat + 100 ms), on a socket and on a pty;
//   - the caller's Enter at the help screen to the menu fully drawn again, MENU.ORB sent by the
//     sender included (goal: at most 30 ms), on a socket;
//   - 20,000 bytes typed ahead at the file-name question worked through (goal: within 1 s);
//   - the door waiting at its question: CPU and wake-ups (goals: at most 0.05 % of a core and 5
//     wake-ups a second), with the caller on stdio (a pty) and on a socket;
//   - the door's peak memory (VmHWM of the door process alone; goal: under 4 MiB).
//   ninja lyrafon portsend door_line_bench && bench/door/door_line_bench
// BENCH_ROUNDS sets the rounds (3), BENCH_IDLE_SECONDS the idle measurement (10), BENCH_TYPED
// the bytes typed ahead (20,000).
#include "bench/support/bench_support.hpp"

#include <cstdio>
#include <thread>

namespace {

using namespace bench;

constexpr const char* question = "Please choose filename";
constexpr const char* confirmation = "] to abort ";
constexpr const char* help_end = "Press RETURN to continue";
constexpr const char* song_end = "--last bytes of SONG.ORB: 7f3a--";
constexpr std::size_t song_size = 4u << 20;

// Every byte value, FFh among them, as ORB files hold; the song ends with a mark of its own.
std::string orb_bytes(std::size_t size, unsigned seed, const char* tail = "") {
    std::string s(size, '\0');
    unsigned x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    std::string t = tail;
    if (!t.empty()) s.replace(size - t.size(), t.size(), t);
    return s;
}

struct board {
    scratch_dir dir{"door-line-bench"};
    fs::path door;
    board() {
        door = build_program("LYRAFON", LYRAFON_PATH);
        const fs::path sender = build_program("PORTSEND", PORTSEND_PATH);
        fs::create_symlink(fs::canonical(sender), dir.path / "portsend");
        fs::create_directories(dir.path / "bbs");
        fs::copy_file(fs::path(BENCH_FIXTURES) / "lines/door_remote.sys",
                      dir.path / "bbs" / "DOOR.SYS");
        dir.write("DOORCONF.CFG", "C:\\BBS\\DOOR.SYS\r\nBench Board\r\nSam\r\nSysop\r\n");
        dir.write("START.ORB", orb_bytes(4096, 1));
        dir.write("MENU.ORB", orb_bytes(4096, 2));
        dir.write("EXIT.ORB", orb_bytes(4096, 3));
        dir.write("SONG.ORB", orb_bytes(song_size, 4, song_end));
    }
};

struct session {
    endpoint line;
    program_run run;
    caller far;
    session(const board& b, bool pty)
        : line(pty ? make_pty() : make_socket()), run(begin(b, pty)), far(line.caller) {
        line.close_program_end();
        ::fcntl(line.caller, F_SETFL, ::fcntl(line.caller, F_GETFL) | O_NONBLOCK);
    }
    program_run begin(const board& b, bool pty) {
        std::vector<std::string> env = {"PC_DRIVE_C=" + b.dir.path.string(), "PC_CLOCK=10:00:00"};
        if (pty)
            env.push_back("PC_COM1=stdio");
        else
            env.insert(env.end(),
                       {"PC_COM1=fd:" + std::to_string(line.program), "PC_CONSOLE=none"});
        return start({b.door.string(), "DOORCONF.CFG"}, env, b.dir.path, pty ? line.program : -1,
                     pty ? -1 : line.program);
    }
    ~session() {
        far.send("\r"); // the empty answer: EXIT.ORB and the close
        far.read_to_end(20);
        finish(run);
        line.close_all();
    }
    bool at_question() {
        bool ok = far.wait_for(question, 30);
        far.read_until_quiet(0.2, 5);
        far.mark();
        return ok;
    }
    // Answers with `keys`, waits for what the door shows then and for the line to fall quiet,
    // then presses Enter: the moment of the Enter, which the measurement after it runs from.
    clock_type::time_point enter_after(const char* keys, const char* shown) {
        far.send(keys);
        far.wait_for(shown, 10);
        far.read_until_quiet(0.2, 5);
        far.mark();
        const auto pressed = clock_type::now();
        far.send("\r");
        return pressed;
    }
};

// CPU share and wake-ups of a process over the given seconds, the caller's end drained.
void idle_figures(session& s, int seconds, range& cpu, range& wakes) {
    s.far.read_until_quiet(0.3, 5);
    const long long run0 = run_time_ns(s.run.pid), wake0 = wake_ups(s.run.pid);
    const auto t0 = clock_type::now();
    for (int i = 0; i < seconds * 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s.far.drain();
    }
    const double wall = seconds_since(t0);
    cpu.add(100.0 * static_cast<double>(run_time_ns(s.run.pid) - run0) / 1e9 / wall);
    wakes.add(static_cast<double>(wake_ups(s.run.pid) - wake0) / wall);
}

// Key to echo: a key sent, the time until the first byte of its echo arrives, the rest of the echo
// let in before the next key. Keys alternate between a letter and Backspace, so an answer the
// door edits stays empty. The median in microseconds.
constexpr int echo_keys = 200;
double echo_median_us(caller& c, int keys) {
    std::vector<double> us;
    for (int i = 0; i < keys; ++i) {
        c.read_until_quiet(0.002, 1);
        c.mark();
        const auto t0 = clock_type::now();
        c.send(i % 2 == 0 ? "a" : "\b");
        if (!c.wait_for_bytes(1, 5)) break;
        us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
    if (us.empty()) return 0;
    std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(us.size() / 2), us.end());
    return us[us.size() / 2];
}

// `cat` echoing on the same kind of endpoint, measured as the door is.
double cat_echo_median_us(bool pty, int keys) {
    endpoint e = pty ? make_pty() : make_socket();
    program_run run = start({"cat"}, {}, {}, e.program);
    e.close_program_end();
    ::fcntl(e.caller, F_SETFL, ::fcntl(e.caller, F_GETFL) | O_NONBLOCK);
    caller c(e.caller);
    const double us = echo_median_us(c, keys);
    ::kill(run.pid, SIGTERM);
    finish(run);
    e.close_all();
    return us;
}

// `cat` echoing a caller's bytes on a socket: seconds until 20,000 bytes came back.
double cat_echo_seconds(const std::string& bytes) {
    endpoint e = make_socket();
    program_run run = start({"cat"}, {}, {}, e.program);
    e.close_program_end();
    ::fcntl(e.caller, F_SETFL, ::fcntl(e.caller, F_GETFL) | O_NONBLOCK);
    caller c(e.caller);
    const auto t0 = clock_type::now();
    c.send(bytes);
    c.wait_for_bytes(bytes.size(), 30);
    const double s = seconds_since(t0);
    ::kill(run.pid, SIGTERM);
    finish(run);
    e.close_all();
    return s;
}

} // namespace

int main() {
    begin();
    board b;
    if (!fs::exists(b.door)) {
        std::fprintf(stderr, "door_line_bench: no %s (build lyrafon and portsend)\n",
                     b.door.c_str());
        return 1;
    }
    const int rounds = rounds_from_environment(3);
    const char* idle_env = std::getenv("BENCH_IDLE_SECONDS");
    const int idle_seconds = idle_env ? std::max(1, std::atoi(idle_env)) : 10;
    // Letters each taken back with Backspace, then a name and Enter: every byte is worked
    // through by the line editor, and the name shows when the last one was.
    const char* typed_env = std::getenv("BENCH_TYPED");
    const std::size_t typed_bytes = typed_env ? std::max(10, std::atoi(typed_env)) : 20000;
    std::string typed;
    while (typed.size() + 8 < typed_bytes)
        typed += "a\b";
    typed += "NOSUCH1\r";

    for (bool pty : {false, true}) {
        const char* kind = pty ? "pty (PC_COM1=stdio)" : "socket (PC_COM1=fd:N)";
        range send_s, cat_s, enter_ms, typed_s, cpu, wakes, peak, echo_us, cat_echo_us;
        for (int r = 0; r < rounds; ++r) {
            session s(b, pty);
            if (!s.at_question()) {
                std::fprintf(stderr, "door_line_bench: the door did not reach its question\n");
                return 1;
            }
            if (r == 0) idle_figures(s, idle_seconds, cpu, wakes);

            // Key to echo at the question, beside cat on the same kind of endpoint.
            echo_us.add(echo_median_us(s.far, echo_keys));
            cat_echo_us.add(cat_echo_median_us(pty, echo_keys));
            s.far.read_until_quiet(0.2, 5);
            s.far.mark();

            // Typed ahead: the caller's bytes arrive faster than anything is echoed.
            auto t0 = clock_type::now();
            s.far.send(typed);
            if (!s.far.wait_for("NOSUCH1.ORB", 60)) std::fprintf(stderr, "typed-ahead lost\n");
            typed_s.add(seconds_since(t0));
            s.far.wait_for(confirmation, 10);
            s.far.send("A");
            s.at_question();

            // A whole transmission, from the confirming key to the song's last byte.
            t0 = s.enter_after("SONG\r", confirmation);
            if (!s.far.wait_for(song_end, 120)) std::fprintf(stderr, "the song did not arrive\n");
            send_s.add(seconds_since(t0));
            cat_s.add(cat_seconds(b.dir.path / "SONG.ORB", pty));
            s.at_question();

            // Enter at the help screen to the menu drawn again.
            t0 = s.enter_after("H\r", help_end);
            const auto last = s.far.read_until_quiet(0.3, 10);
            if (s.far.received().find(question, s.far.received().size() - s.far.since_mark()) ==
                std::string::npos)
                std::fprintf(stderr, "the menu did not come again\n");
            enter_ms.add(std::chrono::duration<double, std::milli>(last - t0).count());
            peak.add(static_cast<double>(peak_kib(s.run.pid)) / 1024.0);
        }
        std::printf("music door, caller on a %s, %d rounds:\n", kind, rounds);
        std::printf("  4 MiB transmission        %s s\n", send_s.text("%.3f").c_str());
        std::printf("  cat, the same file        %s s\n", cat_s.text("%.3f").c_str());
        std::printf("  transmission / (1.25 x cat + 0.1 s)  %.2f   (goal <= 1)\n",
                    send_s.median() / (1.25 * cat_s.median() + 0.1));
        std::printf("  Enter to menu drawn       %s ms   (goal <= 30 ms on a socket)\n",
                    enter_ms.text("%.1f").c_str());
        std::printf("  key to echo, median of %d  %s us; cat %s us   (goal: at most 50 us above "
                    "cat)\n",
                    echo_keys, echo_us.text("%.0f").c_str(), cat_echo_us.text("%.0f").c_str());
        std::printf("  %zu bytes typed ahead  %s s   (goal: 20,000 within 1 s)\n", typed.size(),
                    typed_s.text("%.3f").c_str());
        std::printf("  waiting at the question, %d s: CPU %s %% of a core, %s wake-ups/s"
                    "   (goals <= 0.05 %%, <= 5)\n",
                    idle_seconds, cpu.text("%.4f").c_str(), wakes.text("%.1f").c_str());
        std::printf("  door peak memory (VmHWM)  %s MiB   (goal < 4 MiB)\n",
                    peak.text("%.2f").c_str());
    }
    std::printf("cat echoing the %zu bytes on a socket: %.4f s\n", typed.size(),
                cat_echo_seconds(typed));
    return 0;
}
