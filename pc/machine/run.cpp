#include "pc/machine/run.hpp"

#include "pc/bios/bios.hpp"
#include "pc/console/console.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/program.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/dos.hpp"
#include "pc/dos/log.hpp"
#include "pc/hw/hardware.hpp"
#include "pc/lines/lines.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace pc {

namespace {

// A fault that escapes every handler still puts the console back before the process goes.
[[noreturn]] void on_terminate() {
    static bool once = false;
    if (!once) {
        once = true;
        console::restore();
    }
    std::abort();
}

int run(int argc, char** argv, program_main main_fn) {
    try {
        try {
            return main_fn(argc, argv);
        } catch (const std::bad_alloc&) {
            throw run_time_error(rte::out_of_memory);
        } catch (const std::length_error& e) {
            throw run_time_error(rte::out_of_string_space, e.what());
        } catch (const run_time_error&) {
            throw;
        } catch (const std::exception& e) {
            throw run_time_error(rte::illegal_function_call, e.what());
        }
    } catch (const run_time_error& e) {
        // Nothing caught it: report it on the local screen (and, with nobody watching it, in the
        // log) and end, as every way out the system takes by itself, with exit code 0.
        report_run_time_error(e);
        std::string line =
            "Run-time error " + std::to_string(e.number()) + ": " + run_time_error_text(e.number());
        if (!e.detail().empty()) line += ": " + e.detail();
        dos::report_to_log(line);
        return 0;
    }
}

} // namespace

void answer_host_questions(int argc, char** argv, const char* usage, const char* version) {
    if (argc < 2) return;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0) text = usage;
    if (std::strcmp(argv[1], "--version") == 0) text = version;
    if (!text) return;
    std::exit(std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1);
}

void run_program(int argc, char** argv, program_main main_fn) {
    // The PC never powers on with a bad setting: this is the one message to the host's stderr.
    try {
        machine();
    } catch (const settings_error& e) {
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "pc", e.what());
        terminate_program(1);
    }

    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    dos::set_command_tail(tail);

    std::set_terminate(on_terminate);
    install_signal_events();
    clock::clock_second(); // the PC's clock starts now; continuous_second counts from this day
    install_hardware();
    bios::install_bios();
    dos::install_dos();
    // A line that cannot be opened is reported like a bad setting: the program never starts.
    try {
        lines::attach_host_lines(machine());
    } catch (const lines::line_open_error& e) {
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "pc", e.what());
        terminate_program(1);
    }
    // The lines' chips are on the bus: the BIOS lists them, as its self test would have.
    bios::list_com_ports();
    console::attach();

    int code = run(argc, argv, main_fn);
    dos::end_program(code);
}

} // namespace pc
