// A small program on the stand-in PC for the console's end-to-end tests. The first argument says
// what it does:
//   fill   fills the screen in colours, says goodbye and ends normally
//   error  raises run-time error 53 that nothing catches
//   wait   asks for a key and waits (the test ends it with a signal)
//   keys   shows every key it reads as four hex digits until it reads "q"
//   churn AFTER UNTIL MARKER
//          draws a new page over and over (row 1 "Page N", the rows below filled with one letter,
//          a new one each page); after AFTER seconds it creates the file MARKER, after UNTIL
//          seconds it stops, shows "Churned N pages" on row 1 and waits for "q"
#include "pc/bios/bios.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/machine/run.hpp"

#include "pc/core/clock.hpp"
#include "pc/core/safe_point.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace bios = pc::bios;

constexpr std::uint8_t light_red = 0x0C;
constexpr std::uint8_t yellow_on_blue = 0x1E;

int fill() {
    bios::clear_screen(0x07);
    for (int row = 0; row < 20; ++row) {
        char line[64];
        std::snprintf(line, sizeof line, "Row %02d in attribute %02X\r\n", row + 1,
                      static_cast<unsigned>(row * 13 & 0x7F));
        bios::teletype(line, static_cast<std::uint8_t>(row * 13 & 0x7F));
    }
    bios::teletype("\xC9\xCD\xBB box \x01 \x03 caf\x82", yellow_on_blue);
    bios::teletype("\r\nGoodbye from the probe", light_red);
    return 0;
}

int error() {
    bios::teletype("Opening the song", 0x0E);
    pc::raise_run_time_error(pc::rte::file_not_found, "NOFILE.ORB");
}

int wait() {
    bios::teletype("Press a key", 0x0F);
    std::uint16_t key = bios::read_key();
    char line[32];
    std::snprintf(line, sizeof line, "\r\nGot %04X", key);
    bios::teletype(line, 0x07);
    return 0;
}

int keys() {
    bios::teletype("Keys:", 0x07);
    for (;;) {
        std::uint16_t key = bios::read_key();
        if ((key & 0xFF) == 'q') return 0;
        char text[8];
        std::snprintf(text, sizeof text, " %04X", key);
        bios::teletype(text, 0x07);
    }
}

void show_page(long page) {
    for (int row = 1; row < bios::screen_rows; ++row) {
        bios::set_cursor_position(row, 0);
        bios::teletype(std::string(79, static_cast<char>('A' + page % 26)), 0x07);
    }
    char line[64];
    std::snprintf(line, sizeof line, "Page %-20ld", page);
    bios::set_cursor_position(0, 0);
    bios::teletype(line, 0x0F);
}

int churn(int argc, char** argv) {
    if (argc < 5) return 2;
    const double after = std::atof(argv[2]);
    const double until = std::atof(argv[3]);
    const std::int64_t start = pc::clock::monotonic_ns();
    bool marked = false;
    long page = 0;
    for (;; ++page) {
        show_page(page);
        bios::key_waiting(); // a safe point, where the console draws
        pc::note_progress(); // busy with its pages: never an idle wait
        double elapsed = static_cast<double>(pc::clock::monotonic_ns() - start) / 1e9;
        if (!marked && elapsed >= after) {
            std::ofstream(argv[4]) << page << "\n";
            marked = true;
        }
        if (elapsed >= until) break;
    }
    char line[64];
    std::snprintf(line, sizeof line, "Churned %ld pages", page + 1);
    bios::set_cursor_position(0, 0);
    bios::teletype(std::string(40, ' '), 0x0F);
    bios::set_cursor_position(0, 0);
    bios::teletype(line, 0x0F);
    while ((bios::read_key() & 0xFF) != 'q') {
    }
    return 0;
}

int probe_main(int argc, char** argv) {
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "churn") return churn(argc, argv);
    if (mode == "fill") return fill();
    if (mode == "error") return error();
    if (mode == "wait") return wait();
    if (mode == "keys") return keys();
    bios::teletype("unknown mode", 0x07);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    pc::run_program(argc, argv, probe_main);
}
