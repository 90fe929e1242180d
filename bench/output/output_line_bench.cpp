// The output path on real lines: a door on the toolkit (output_door) starts up as the music door
// does, with the caller on a socket (PC_COM1=fd:N, as BBS software hands a socket over) or on a
// pseudo terminal (PC_COM1=stdio on its slave), prints 200,000 texts with colour codes, macros and
// the status line through print_text and a last text that marks their end, and closes; the
// door's figure runs from its start to that mark. The caller's end reads everything; then `cat`
// copies the same bytes to the same kind of endpoint in the same run. Goal: at least 0.25 x `cat`.
//   ninja output_line_bench output_door && bench/output/output_line_bench
// BENCH_TEXTS sets the number of texts, BENCH_ROUNDS the rounds (3).
#include "bench/support/bench_support.hpp"

#include <cstdio>

namespace {

using namespace bench;

constexpr const char* end_of_texts = "-- the last of the benchmark's texts --";

struct door_run {
    double seconds = 0;       // start to the last text's end
    double first_to_last = 0; // first byte to the last text's end
    double cpu = 0;           // the door's own CPU time, its close included
    std::string received;     // up to the last text's end
};

door_run run_door(const fs::path& door, const scratch_dir& dir, bool pty) {
    endpoint e = pty ? make_pty() : make_socket();
    std::vector<std::string> env = {"PC_DRIVE_C=" + dir.path.string(), "PC_CLOCK=10:00:00"};
    if (pty)
        env.push_back("PC_COM1=stdio");
    else
        env.insert(env.end(), {"PC_COM1=fd:" + std::to_string(e.program), "PC_CONSOLE=none"});
    if (const char* n = std::getenv("BENCH_TEXTS")) env.push_back(std::string("BENCH_TEXTS=") + n);
    const auto t0 = clock_type::now();
    program_run run = start({door.string(), "DOORCONF.CFG"}, env, dir.path, pty ? e.program : -1,
                            pty ? -1 : e.program);
    e.close_program_end();
    caller c(e.caller);
    c.wait_for_bytes(1, 30);
    const auto first = clock_type::now();
    c.wait_for(end_of_texts, 600);
    door_run r;
    r.seconds = seconds_since(t0);
    r.first_to_last = std::chrono::duration<double>(clock_type::now() - first).count();
    const std::size_t end = c.received().find(end_of_texts);
    r.received = c.received().substr(0, end == std::string::npos ? 0 : end);
    c.read_to_end(30); // the close: goodbye, drop file, and its pauses
    finish(run, 30, &r.cpu);
    e.close_all();
    return r;
}

} // namespace

int main() {
    begin();
    const fs::path door = build_program("OUTPUT_DOOR", OUTPUT_DOOR_PATH);
    if (!fs::exists(door)) {
        std::fprintf(stderr, "output_line_bench: no %s (build output_door)\n", door.c_str());
        return 1;
    }
    scratch_dir dir("output-line-bench");
    dir.write("DOORCONF.CFG", "C:\\DOOR.SYS\r\nBench Board\r\nSam\r\nSysop\r\n");
    fs::copy_file(fs::path(BENCH_FIXTURES) / "lines/door_remote.sys", dir.path / "DOOR.SYS");
    const int rounds = rounds_from_environment(3);
    for (bool pty : {false, true}) {
        range door_mb, cat_mb, ratio, first_last_mb, cpu_mb;
        std::size_t bytes = 0;
        for (int i = 0; i < rounds; ++i) {
            door_run r = run_door(door, dir, pty);
            bytes = r.received.size();
            dir.write("received.bin", r.received);
            const double cat_s = cat_seconds(dir.path / "received.bin", pty);
            door_mb.add(static_cast<double>(bytes) / r.seconds / 1e6);
            first_last_mb.add(static_cast<double>(bytes) / r.first_to_last / 1e6);
            cpu_mb.add(static_cast<double>(bytes) / r.cpu / 1e6);
            cat_mb.add(static_cast<double>(bytes) / cat_s / 1e6);
            ratio.add(cat_s / r.seconds);
        }
        std::printf("output path to an ANSI caller on a %s, %zu bytes, %d rounds:\n",
                    pty ? "pty (PC_COM1=stdio)" : "socket (PC_COM1=fd:N)", bytes, rounds);
        std::printf("  door, start-up and texts %s MB/s\n", door_mb.text("%.2f").c_str());
        std::printf("  door, first to last text %s MB/s\n", first_last_mb.text("%.2f").c_str());
        std::printf(
            "  door, per CPU second     %s MB/s   (over all its CPU time, close included)\n",
            cpu_mb.text("%.2f").c_str());
        std::printf("  cat, the same bytes      %s MB/s\n", cat_mb.text("%.1f").c_str());
        std::printf("  ratio                    %s x cat   (goal >= 0.25)\n",
                    ratio.text("%.3f").c_str());
    }
    return 0;
}
