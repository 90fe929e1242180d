/*
 * Runs small programs through pc::run_program and compares the exit code and stderr with what is
 * expected. Each child process prepares its environment first, since the run reads its settings
 * from there, and those changes end with the child. The programs register exit procedures that
 * write markers or dump the video page, so the text also shows the order of the report, the
 * cleanup and the final screen.
 */
#include "pc/bios/bios.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/dos/dos.hpp"
#include "pc/dos/files.hpp"
#include "pc/machine/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

// Each test runs a program on the PC in a child process: the run reads the settings once, as a
// program does.
namespace {

char program_name[] = "testprog";
char first[] = "ONE";
char second[] = "two";
char* arguments[] = {program_name, first, second, nullptr};

void headless() {
    setenv("PC_CONSOLE", "none", 1);
    unsetenv("PC_VIDEO");
}

void say_cleanup() {
    std::fputs("cleanup ran;", stderr);
}

// At the end, what the local screen shows, its lines joined by '|'.
void show_page() {
    std::string text;
    for (int row = 0; row < pc::bios::screen_rows; ++row) {
        std::string line;
        // A cell takes two bytes and only the first, the character, is read: row 1, column 0 is at
        // offset 160.
        for (int col = 0; col < pc::bios::screen_columns; ++col)
            line += static_cast<char>(pc::peek(pc::bios::displayed_segment(),
                                               static_cast<std::uint16_t>((row * 80 + col) * 2)));
        // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // line is erased and then left out.
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty()) text += line + "|";
    }
    std::fprintf(stderr, "screen: %s;", text.c_str());
}

int returns_seven(int, char**) {
    std::fprintf(stderr, "tail [%s];", pc::dos::command_tail().c_str());
    pc::add_exit_procedure(say_cleanup);
    return 7;
}

// Exit procedures run last first, so show_page is registered first to see the page after
// everything else. The return value 3 differs from the expected code 0, which shows that the
// return is not reached.
int fails_to_open(int, char**) {
    pc::add_exit_procedure(show_page);
    pc::add_exit_procedure(say_cleanup);
    pc::dos::open_file("NO\\SUCH\\FILE.TXT", pc::dos::open_mode::input);
    return 3;
}

int runs_out_of_memory(int, char**) {
    pc::add_exit_procedure(show_page);
    throw std::bad_alloc();
}

TEST(run_program, runs_the_program_and_ends_with_its_code) {
    EXPECT_EXIT(
        {
            headless();
            pc::run_program(3, arguments, returns_seven);
        },
        testing::ExitedWithCode(7), "^tail \\[ONE two\\];cleanup ran;$");
}

// Headless, nobody sees the screen: the report also goes to the log as one line, before the end.
TEST(run_program, an_uncaught_run_time_error_is_reported_and_ends_with_code_0) {
    // The log has message and path on one line, joined by a colon, while the screen has them on
    // two rows, seen as two parts ending in '|'.
    EXPECT_EXIT(
        {
            headless();
            pc::run_program(1, arguments, fails_to_open);
        },
        testing::ExitedWithCode(0),
        "^[^:]*: Run-time error 76: Path not found: NO\\\\SUCH\\\\FILE.TXT\n"
        "cleanup ran;screen: Run-time error 76: Path not found\\|NO\\\\SUCH\\\\FILE.TXT\\|;$");
    EXPECT_EXIT(
        {
            headless();
            pc::run_program(1, arguments, runs_out_of_memory);
        },
        testing::ExitedWithCode(0),
        "^[^:]*: Run-time error 7: Out of memory\nscreen: Run-time error 7: Out of memory\\|;$");
}

TEST(run_program, a_bad_setting_stops_the_power_on_with_a_message_naming_it) {
    // PC_VIDEO must be set after headless(), which unsets it.
    EXPECT_EXIT(
        {
            headless();
            setenv("PC_VIDEO", "purple", 1);
            pc::run_program(1, arguments, returns_seven);
        },
        testing::ExitedWithCode(1), "testprog: PC_VIDEO=purple: must be mono or colour");
    EXPECT_EXIT(
        {
            headless();
            setenv("PC_SOUND", "1", 1);
            pc::run_program(1, arguments, returns_seven);
        },
        testing::ExitedWithCode(1), "PC_SOUND: unknown machine setting");
}

} // namespace
