// Throughput of the serial driver against the scripted line: 1 MiB through port_write to the
// line, and 1 MiB from the line through port_read.
#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/dos.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/hw/hardware.hpp"
#include "tests/support/scripted_line.hpp"
#include "tests/support/toolkit_state.hpp"
#include "toolkit/serial/serial_driver.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Each benchmark sets up its own machine with a scripted line in the caller's place and moves 1
// MiB per iteration in blocks. Writing goes through the driver and is counted on the line; reading
// feeds the line, passes a safe point and drains the port. Both compare byte counts, so lost data
// is reported as an error instead of passing as speed.
constexpr std::size_t total_bytes = 1 << 20;
// Must divide total_bytes evenly, here into 256 blocks; a remainder would make the loops overshoot
// and the equality checks fail.
constexpr std::size_t chunk = 4096;

// A headless machine with the caller's line on COM2 and port 2 open at 115200 8N1.
struct bench_machine {
    // Outlives the open port: the destructor's body closes port 2 before this member is destroyed.
    pc::test::scripted_line line;
    bench_machine() {
        halyard::test::reset_toolkit_state();
        pc::machine_settings s;
        s.console = "none";
        pc::set_machine_settings(s);
        pc::clock::use_scripted_clock(12 * 3600);
        pc::install_hardware();
        pc::bios::install_bios();
        pc::dos::install_dos();
        // Ports count from 0 here but from 1 in port_open, so index 1 and port 2 are the same
        // line.
        pc::attach_com_port(1, &line);
        halyard::port_open(2, -1152, 0, 1, 8);
    }
    ~bench_machine() {
        halyard::port_close(2);
        halyard::test::reset_toolkit_state();
    }
};

void port_write_to_line(benchmark::State& state) {
    bench_machine m;
    const std::string block(chunk, 'x');
    for (auto _ : state) {
        for (std::size_t done = 0; done < total_bytes; done += chunk)
            if (halyard::port_write(2, block) != 0) state.SkipWithError("port_write refused");
        if (m.line.sent().size() != total_bytes) state.SkipWithError("bytes missing on the line");
        // Empties the line, since the check above expects exactly one iteration's bytes.
        m.line.take_sent();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes));
}
BENCHMARK(port_write_to_line)->Unit(benchmark::kMillisecond);

void port_read_from_line(benchmark::State& state) {
    bench_machine m;
    const std::string block(chunk, 'y');
    std::string text;
    for (auto _ : state) {
        std::size_t received = 0;
        for (std::size_t done = 0; done < total_bytes; done += chunk) {
            m.line.feed(block);
            pc::safe_point();
            for (;;) {
                halyard::port_read(2, halyard::port_read_max, text);
                // An empty read means this block is used up, however many reads it took.
                if (text.empty()) break;
                received += text.size();
            }
        }
        if (received != total_bytes) state.SkipWithError("bytes missing from the line");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes));
}
BENCHMARK(port_read_from_line)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
