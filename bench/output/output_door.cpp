// A door for the output benchmark, on the toolkit as the music door is: the toolkit's own start-up
// (configuration file, drop file, the caller's port on the line the machine settings name), then
// BENCH_TEXTS texts full of colour codes and macros through print_text, one line end each, a last
// text that marks their end, then the toolkit's close.
#include "bench/output/sample_texts.hpp"
#include "pc/machine/run.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/setup/startup.hpp"

#include <cstdlib>

namespace {

constexpr long default_texts = 200'000;
constexpr int light_grey = 7;
// After the texts, before the close (whose goodbye pauses three seconds): the benchmark times the
// texts up to here.
constexpr const char* end_of_texts = "-- the last of the benchmark's texts --";

int bench_main(int, char**) {
    halyard::start_up();
    const char* chosen = std::getenv("BENCH_TEXTS");
    const long texts = chosen ? std::atol(chosen) : default_texts;
    for (long i = 0; i < texts; ++i)
        halyard::print_text(bench_output::sample_text(i), 0, 1, light_grey);
    halyard::print_text(end_of_texts, 0, 1, light_grey);
    halyard::close_door();
}

} // namespace

int main(int argc, char** argv) {
    pc::run_program(argc, argv, bench_main);
}
