// The sysop's keys: the BBS's toggles with the status bar, the return to the BBS and the DOS
// shell with the screen kept and the port held.
#include "tests/input/input_fixture.hpp"
#include "tests/support/temp_tree.hpp"

#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/startup_settings.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/command.hpp"
#include "pc/dos/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace input_test {
namespace {

namespace fs = std::filesystem;
using halyard::caller;
using halyard::caller_record;
using halyard::toggle_off;
using halyard::toggle_on;

constexpr std::uint8_t scan_alt_x = 45, scan_alt_n = 49, scan_f3 = 61, scan_f4 = 62, scan_f5 = 63,
                       scan_f7 = 65, scan_f8 = 66;
constexpr std::int64_t ns_per_second = 1'000'000'000;
// Row 25: the entry time from column 68 (five characters), then the exit/next flag.
constexpr std::size_t after_caller_flag_index = 72;

void press(std::uint8_t scan) {
    std::int64_t deadline = 0;
    halyard::sysop_key(std::string{'\0', static_cast<char>(scan)}, deadline);
}

class sysop_keys : public input_fixture {
  protected:
    void SetUp() override {
        input_fixture::SetUp();
        caller.entry_time = "00:00";
    }
    static char after_caller_flag() {
        const std::string row = screen_row(25);
        return row.size() > after_caller_flag_index ? row[after_caller_flag_index] : ' ';
    }
};

TEST_F(sysop_keys, a_toggle_key_swaps_its_flag_and_redraws_the_status_bar) {
    struct toggle_case {
        const char* name;
        std::uint8_t scan;
        int caller_record::*field;
        int before;
        int after;
        const char* flags; // the flags field of row 24; nullptr: the bar is not drawn
    };
    const toggle_case cases[] = {
        {"F3 turns the printer on", scan_f3, &caller_record::printer_on, toggle_off, toggle_on,
         "(P)"},
        {"F3 turns it off", scan_f3, &caller_record::printer_on, toggle_on, toggle_off, "()"},
        {"F4 turns the page bell off", scan_f4, &caller_record::page_bell, toggle_on, toggle_off,
         "()"},
        {"F4 turns it on", scan_f4, &caller_record::page_bell, toggle_off, toggle_on, "(B)"},
        {"F7 turns the caller alarm on", scan_f7, &caller_record::caller_alarm, toggle_off,
         toggle_on, "(A)"},
        {"F7 turns it off", scan_f7, &caller_record::caller_alarm, toggle_on, toggle_off, "()"},
        {"a value that is no toggle stays, without a redraw", scan_f4, &caller_record::page_bell, 1,
         1, nullptr},
        {"a key without an action changes nothing", 59, &caller_record::page_bell, toggle_off,
         toggle_off, nullptr},
    };
    for (const toggle_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        caller.*c.field = c.before;
        ASSERT_EQ(screen_row(24), "");
        press(c.scan);
        EXPECT_EQ(caller.*c.field, c.after);
        if (c.flags == nullptr) {
            EXPECT_EQ(screen_row(24), "");
        } else {
            EXPECT_EQ(screen_row(24).substr(39, std::string(c.flags).size()), c.flags)
                << screen_row(24);
        }
    }
}

TEST_F(sysop_keys, the_toggles_show_together_in_the_flags_field) {
    press(scan_f3);
    press(scan_f4);
    press(scan_f7);
    EXPECT_EQ(screen_row(24).substr(39, 5), "(PBA)") << screen_row(24);
    press(scan_f4);
    EXPECT_EQ(screen_row(24).substr(39, 4), "(PA)") << screen_row(24);
}

TEST_F(sysop_keys, exit_and_next_caller_exclude_each_other) {
    struct after_caller_case {
        const char* name;
        int exit_before, next_before;
        std::vector<std::uint8_t> keys;
        int exit_after, next_after;
        char flag;
    };
    const after_caller_case cases[] = {
        {"Alt-X", toggle_off, toggle_off, {scan_alt_x}, toggle_on, toggle_off, 'X'},
        {"Alt-N", toggle_off, toggle_off, {scan_alt_n}, toggle_off, toggle_on, 'N'},
        {"Alt-X after Alt-N",
         toggle_off,
         toggle_off,
         {scan_alt_n, scan_alt_x},
         toggle_on,
         toggle_off,
         'X'},
        {"Alt-N after Alt-X",
         toggle_off,
         toggle_off,
         {scan_alt_x, scan_alt_n},
         toggle_off,
         toggle_on,
         'N'},
        {"Alt-X twice",
         toggle_off,
         toggle_off,
         {scan_alt_x, scan_alt_x},
         toggle_off,
         toggle_off,
         ' '},
        {"Alt-N twice",
         toggle_off,
         toggle_off,
         {scan_alt_n, scan_alt_n},
         toggle_off,
         toggle_off,
         ' '},
        {"Alt-X on an exit value that is no toggle still clears next caller",
         1,
         toggle_on,
         {scan_alt_x},
         1,
         toggle_off,
         ' '},
    };
    for (const after_caller_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        caller.sysop_exit = c.exit_before;
        caller.sysop_next = c.next_before;
        for (std::uint8_t scan : c.keys)
            press(scan);
        EXPECT_EQ(caller.sysop_exit, c.exit_after);
        EXPECT_EQ(caller.sysop_next, c.next_after);
        ASSERT_NE(screen_row(25), "") << "the bar was not drawn";
        EXPECT_EQ(after_caller_flag(), c.flag) << screen_row(25);
    }
}

TEST_F(sysop_keys, f8_sends_the_caller_back_to_the_bbs) {
    halyard::startup.bbs_name = "HARBOUR LIGHTS";
    const std::string message = "Sysop requested you return to HARBOUR LIGHTS...";
    start_remote_session();
    line_output();
    pc::bios::push_key(ascii_key('a'));
    pc::bios::push_key(extended_key(scan_f8));
    typist.install(&line); // the goodbye's pauses need a running clock
    EXPECT_EXIT(
        {
            report_at_exit();
            mark_line();
            halyard::get_input("? ", 8, 15);
        },
        ::testing::ExitedWithCode(0),
        // Three line ends after the typed "a", the message in light red with the bell.
        "SCREEN:\n\\? a\n\n\n" + literal(message) + "\n(.|\n)*" + literal(session_ended) +
            "(.|\n)*LINE:(.|\n)*a" +
            literal("<0D><0A><0D><0A><0D><0A>" + visible(halyard::ansi_colour(12, 0)) + message +
                    "<07><0D><0A>"));
}

// What the stand-in interpreter saw while the sysop was in DOS.
struct shell_record {
    std::vector<std::string> command_lines;
    bool save_file_there = false;
    bool port_open_during = false;
    int received_during = -1;
    std::string screen_during;
};
shell_record shell;
double shell_seconds = 0;
int shell_error = 0;

class dos_shell : public sysop_keys {
  protected:
    void SetUp() override {
        sysop_keys::SetUp();
        directory.emplace(pc::test::temp_tree::current::enter, "lyrafon-sysop");
        shell = {};
        shell_seconds = 0;
        shell_error = 0;
        current_line = &line;
        pc::dos::set_command_runner(sysop_in_dos);
    }
    void TearDown() override {
        current_line = nullptr;
        directory.reset();
        sysop_keys::TearDown();
    }

    // The sysop's shell: while it runs the caller types a key, the sysop scribbles on the screen
    // and spends time.
    static int sysop_in_dos(std::string_view command_line) {
        shell.command_lines.emplace_back(command_line);
        shell.save_file_there = fs::exists(fs::path(pc::dos::scratch_directory()) / "HY40.BSV");
        shell.screen_during = screen_text();
        int rate = 0, parity = 0, stop = 0, data = 0;
        shell.port_open_during =
            halyard::port_get_settings(1, rate, parity, stop, data) == halyard::port_status::ok;
        if (current_line) {
            current_line->feed("k");
            run_safe_points(256);
            int count = 0;
            halyard::port_rx_count(1, count);
            shell.received_during = count;
        }
        for (int i = 0; i < pc::bios::screen_bytes; i += 2)
            pc::poke(halyard::startup.video_segment, static_cast<std::uint16_t>(i), '#');
        pc::bios::teletype("C:\\>dir\r\n", 0x07);
        pc::clock::advance_scripted_clock(static_cast<std::int64_t>(shell_seconds * ns_per_second));
        if (shell_error != 0) pc::raise_run_time_error(shell_error, "COMMAND.COM");
        return 0;
    }

    static inline pc::test::scripted_line* current_line = nullptr;
    std::optional<pc::test::temp_tree> directory;
};

TEST_F(dos_shell, f5_runs_the_interpreter_with_the_screen_saved_and_the_port_held) {
    start_remote_session();
    halyard::print_text("Main menu", 0, 1, 7);
    line_output();
    const std::string screen_before = screen_text();
    shell_seconds = 1000;
    set_clock(hms(10, 0));
    caller.logoff_minute = halyard::session_minute() + 60;
    std::int64_t deadline = 0;
    halyard::sysop_key(std::string{'\0', static_cast<char>(scan_f5)}, deadline);

    ASSERT_EQ(shell.command_lines.size(), 1u);
    EXPECT_EQ(shell.command_lines[0], ""); // the interactive interpreter
    EXPECT_TRUE(shell.save_file_there);
    EXPECT_NE(shell.screen_during.find("Sysop has exited to DOS, please wait..."),
              std::string::npos)
        << shell.screen_during;
    // The port stays open for the call, but nothing is served while the sysop is away.
    EXPECT_TRUE(shell.port_open_during);
    EXPECT_EQ(shell.received_during, 0);

    // Back: the screen as it was, the save file gone, the key typed meanwhile served now.
    EXPECT_FALSE(fs::exists(fs::path(pc::dos::scratch_directory()) / "HY40.BSV"));
    const std::string screen = screen_text();
    EXPECT_EQ(screen.find('#'), std::string::npos) << screen;
    EXPECT_EQ(screen.find("dir"), std::string::npos) << screen;
    EXPECT_EQ(screen_row(1), "Main menu");
    EXPECT_EQ(screen_row(4), "Sysop has exited to DOS, please wait...");
    EXPECT_EQ(screen_row(7), "Thank you for waiting!");
    EXPECT_EQ(attribute_at(7, 1), 0x0B); // light cyan
    run_safe_points();
    EXPECT_EQ(halyard::line_inkey(), "k");

    const std::string cyan = halyard::ansi_colour(11, 0);
    EXPECT_EQ(visible(line_output()),
              visible("\r\n\r\n" + cyan + "Sysop has exited to DOS, please wait...\r\n\r\n\r\n" +
                      cyan + "Thank you for waiting!\r\n"));

    // The inactivity limit counts again from the sysop's return.
    EXPECT_EQ(deadline, hms(10, 0) + 1000 + 300);
    EXPECT_EQ(halyard::session_second(), hms(10, 0) + 1000);
}

TEST_F(dos_shell, the_time_in_dos_is_not_keyboard_inactivity) {
    // F5 100 seconds into the wait, 250 seconds in DOS: the limit runs out 300 seconds after the
    // return, not 300 seconds after the wait began (which was over before the return).
    set_clock(hms(23, 58));
    caller.logoff_minute = halyard::session_minute() + 60;
    shell_seconds = 250;
    typist.local_key_at(100, extended_key(scan_f5));
    typist.watch_screen_for("Sorry, but your keyboard time has expired!");
    typist.install(nullptr);
    EXPECT_EXIT(
        {
            report_at_exit();
            halyard::get_input("? ", 8, 15);
        },
        // The messages around the shell take a few of the typist's clock steps, so the limit
        // runs out within the ten seconds from 300 seconds after the return.
        ::testing::ExitedWithCode(0),
        "SEEN:" + std::to_string((hms(23, 58) + 100 + 250 + 300) / 10) + "[0-9]\n");
}

TEST_F(dos_shell, an_interpreter_that_cannot_start_leaves_through_the_error_handler) {
    for (int error : {pc::rte::out_of_memory, pc::rte::illegal_function_call}) {
        SCOPED_TRACE(error);
        TearDown();
        SetUp();
        start_remote_session();
        shell_error = error;
        std::int64_t deadline = 0;
        try {
            halyard::sysop_key(std::string{'\0', static_cast<char>(scan_f5)}, deadline);
            ADD_FAILURE() << "no run-time error";
        } catch (const pc::run_time_error& e) {
            EXPECT_EQ(e.number(), error);
        }
        // The steps after the command did not run.
        EXPECT_TRUE(fs::exists(fs::path(pc::dos::scratch_directory()) / "HY40.BSV"));
        EXPECT_EQ(screen_text().find("Thank you for waiting!"), std::string::npos);
        EXPECT_EQ(deadline, 0);
    }
}

TEST_F(dos_shell, a_console_on_a_socket_has_no_shell_and_the_session_goes_on) {
    pc::machine_settings watched;
    watched.console = "unix:/run/lyrafon/node1.console";
    watched.console_socket = "/run/lyrafon/node1.console";
    pc::set_machine_settings(watched);
    struct plain_settings_after {
        ~plain_settings_after() { pc::set_machine_settings(pc::machine_settings{}); }
    } after;
    start_remote_session();
    halyard::print_text("Main menu", 0, 1, 7);
    line_output();
    std::int64_t deadline = 1234;
    halyard::sysop_key(std::string{'\0', static_cast<char>(scan_f5)}, deadline);

    // No interpreter, no save file, nothing to the caller; the sysop reads why, in light red.
    EXPECT_TRUE(shell.command_lines.empty());
    EXPECT_FALSE(fs::exists(fs::path(pc::dos::scratch_directory()) / "HY40.BSV"));
    EXPECT_EQ(line_output(), "");
    EXPECT_EQ(screen_row(3), "No DOS shell: this console is a socket, not a terminal.");
    EXPECT_EQ(attribute_at(3, 1), 0x0C);
    EXPECT_EQ(deadline, 1234);
    // What the door writes next is in its own colour again.
    halyard::print_text("Next", 0, 1, 7);
    EXPECT_EQ(screen_row(4), "Next");
    EXPECT_EQ(attribute_at(4, 1), 0x07);
}

} // namespace
} // namespace input_test
