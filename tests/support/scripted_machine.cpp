/*
 * Builds a PC in memory that a test drives with queued keys and a clock it moves itself. The
 * constructor resets everything first, then chooses console and clock, then installs hardware,
 * BIOS and DOS. Keys go in through the BIOS, while text and colours are read straight from the
 * displayed page's memory. The command list is static and the reset acts on the whole machine, so
 * two of these objects should not live at once.
 */
#include "tests/support/scripted_machine.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/command.hpp"
#include "pc/dos/dos.hpp"
#include "pc/dos/log.hpp"
#include "pc/hw/hardware.hpp"
#include "pc/machine/reset.hpp"

#include <cmath>

namespace pc::test {

namespace {

constexpr double ns_per_second = 1e9;

int capture_command(std::string_view command_line) {
    scripted_machine::commands().emplace_back(command_line);
    return 0;
}

// Scan codes of the keys a test types, as the keyboard reports them (US layout).
std::uint8_t scan_code_of(unsigned char c) {
    static constexpr const char* rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr std::uint8_t row_start[] = {0x02, 0x10, 0x1E, 0x2C};
    switch (c) {
    case '\r':
        return 0x1C;
    case 0x1B:
        return 0x01;
    case '\b':
        return 0x0E;
    case '\t':
        return 0x0F;
    case ' ':
        return 0x39;
    default:
        break;
    }
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    // Neighbouring keys have consecutive codes: s is at index 1 of the row starting at 1E, so it
    // gives 1F. Characters not listed give 0.
    for (int r = 0; r < 4; ++r)
        for (int i = 0; rows[r][i]; ++i)
            if (rows[r][i] == lower) return static_cast<std::uint8_t>(row_start[r] + i);
    return 0;
}

} // namespace

scripted_machine::scripted_machine(int hh, int mm, int ss) {
    reset_machine();
    machine_settings s;
    s.console = "none";
    set_machine_settings(s);
    clock::use_scripted_clock(hh * 3600 + mm * 60 + ss);
    install_hardware();
    bios::install_bios();
    dos::install_dos();
    // The test types on the keyboard and reads the page: the sysop's console is there.
    dos::set_sysop_console_for_test(true);
    // The list outlives each machine, so commands of an earlier test are dropped here.
    commands().clear();
    dos::set_command_runner(capture_command);
}

scripted_machine::~scripted_machine() {
    reset_machine();
}

void scripted_machine::type(std::string_view bytes) {
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        // Scan code in the high byte, character in the low one: a becomes 1E61.
        bios::push_key(static_cast<std::uint16_t>((scan_code_of(c) << 8) | c));
    }
}

void scripted_machine::press_extended(std::uint8_t scan) {
    bios::push_key(static_cast<std::uint16_t>(scan << 8));
}

void scripted_machine::advance_seconds(double s) {
    clock::advance_scripted_clock(static_cast<std::int64_t>(std::llround(s * ns_per_second)));
}

std::string scripted_machine::row_text(int row) const {
    std::string text;
    if (row < 1 || row > bios::screen_rows) return text;
    const std::uint16_t segment = bios::displayed_segment();
    // A cell is a character byte and then an attribute byte, so with 80 columns row 2 starts at
    // 160.
    const auto base = static_cast<std::uint16_t>((row - 1) * bios::screen_columns * 2);
    for (int c = 0; c < bios::screen_columns; ++c)
        text.push_back(static_cast<char>(peek(segment, static_cast<std::uint16_t>(base + c * 2))));
    return text;
}

std::uint8_t scripted_machine::attribute(int row, int column) const {
    if (row < 1 || row > bios::screen_rows || column < 1 || column > bios::screen_columns) return 0;
    // The final 1 picks the attribute: row 1, column 2 is at offset 3.
    const auto offset =
        static_cast<std::uint16_t>(((row - 1) * bios::screen_columns + (column - 1)) * 2 + 1);
    return peek(bios::displayed_segment(), offset);
}

std::vector<std::string>& scripted_machine::commands() {
    static std::vector<std::string> lines;
    return lines;
}

} // namespace pc::test
