// The door's screens and menu loop on a scripted machine: what the sysop's screen shows, which
// sender command lines run, and the ways out.
#include "door/door.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "pc/dos/command.hpp"
#include "tests/setup/clock_ticker.hpp"
#include "tests/setup/screen_dump.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/temp_tree.hpp"
#include "tests/support/toolkit_state.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"
#include "toolkit/setup/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using pc::test::scripted_machine;

// A screen attribute holds the background in its high four bits and the foreground in the low
// four. Black is 0, so the attribute equals the foreground number.
constexpr std::uint8_t on_black(int fg) {
    return static_cast<std::uint8_t>(fg);
}
// Blue is background 1, so white on blue is 0x10 | 15 = 0x1F.
constexpr std::uint8_t on_blue(int fg) {
    return static_cast<std::uint8_t>(0x10 | fg);
}

// Calls the door's functions directly in the test process. They share global state (startup,
// caller, output and lyrafon::door), which SetUp fills with a local caller called SAM; the keys a
// function will read have to be typed before it is called, because it runs to its end within the
// call.
class door_flow : public ::testing::Test {
  protected:
    // Runs in a directory of its own: the screen save file around the sender lands there, never
    // beside another test's.
    pc::test::temp_tree directory{pc::test::temp_tree::current::enter, "lyrafon-door"};
    halyard::test::toolkit_state_guard toolkit_reset;
    scripted_machine machine{12, 0, 0};
    test_clock::ticker ticker;

    // A test may call this again to start over, so it assigns each value rather than relying on
    // what is there. It ends with port 0, so a test that wants another port calls use_port
    // afterwards.
    void SetUp() override {
        halyard::startup.bbs_type = halyard::bbs::local;
        halyard::startup.bbs_name = "Test Board";
        halyard::caller.baud_rate = halyard::local_baud;
        halyard::caller.caller_name = "SAM";
        halyard::caller.graphics_mode = halyard::graphics::ansi;
        // The time limit lies 500 minutes ahead, which keeps time warnings and the logoff out of
        // the screens under test.
        halyard::caller.logoff_minute = halyard::session_minute() + 500;
        // Light grey is the colour expected of text that is written before a colour has been
        // chosen.
        halyard::output.current_foreground = 7;
        use_port(0);
    }
    // The digit at the front of the sender's file names is derived from the port, so the two are
    // set together. Ports 0 and 1 give 0, port 2 gives 1 and port 10 gives 9.
    void use_port(long comm_port) {
        halyard::caller.comm_port = comm_port;
        lyrafon::door.port_digit = lyrafon::port_digit_for(comm_port);
    }
    // Rows count from 1 and the topmost match wins; 0 means that no row holds the text.
    int row_of(std::string_view text) const {
        for (int row = 1; row <= 25; ++row)
            if (machine.row_text(row).find(text) != std::string::npos) return row;
        return 0;
    }
    // Column (1-based) of text in its row, 0 when absent.
    int column_of(int row, std::string_view text) const {
        std::size_t at = machine.row_text(row).find(text);
        return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
    }
    static std::string trimmed(std::string text) {
        // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // text is erased and the result is empty.
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
};

TEST_F(door_flow, opening_screen_texts_and_colours) {
    lyrafon::opening_screen();
    EXPECT_EQ(trimmed(machine.row_text(1)), "I#I>0:");
    EXPECT_EQ(trimmed(machine.row_text(2)), "Adlib Music Door for ORB 1.5b (BETA TEST!)");
    EXPECT_EQ(machine.attribute(2, 1), on_black(7));
    EXPECT_EQ(trimmed(machine.row_text(3)), "");
    EXPECT_NE(trimmed(machine.row_text(4)), "");
    EXPECT_EQ(machine.attribute(4, 1), on_black(14));
    const int caution = row_of("*** CAUTION ***");
    ASSERT_EQ(caution, 8);
    EXPECT_EQ(column_of(caution, "***"), 31);
    EXPECT_EQ(machine.attribute(caution, 31), on_black(14));

    const int sound = row_of("You must also have an ADLIB or compatable sound card");
    // The exact row is left open; what counts is that this paragraph comes below the caution.
    ASSERT_GT(sound, caution + 3);
    EXPECT_EQ(machine.attribute(sound, 1), on_black(12));
    // One sentence in three colour runs: light red, yellow for ADLIB, then light red again, so a
    // colour that is not set back shows here.
    EXPECT_EQ(machine.attribute(sound, column_of(sound, "ADLIB")), on_black(14));
    EXPECT_EQ(machine.attribute(sound, column_of(sound, "or compatable")), on_black(12));
    EXPECT_NE(machine.row_text(sound).find("available on your computer!"), std::string::npos);

    const int orb = row_of("   Either way, you must be running the Orbital Raster Broadcast");
    ASSERT_GT(orb, sound);
    // The line starts with three blanks, so column 4 is its first visible character.
    EXPECT_EQ(machine.attribute(orb, 4), on_black(12));
    EXPECT_EQ(machine.attribute(orb, column_of(orb, "Orbital")), on_black(11));
    // Drawing this screen runs no sender; the start file belongs to start_screen.
    EXPECT_TRUE(scripted_machine::commands().empty());
}

// Keys typed ahead of the menu loop and the sender command lines they lead to.
TEST_F(door_flow, menu_loop_answers_and_the_commands_they_run) {
    // Commands are compared exactly, case included: the menu's ends in >NUL, the music's in >nul.
    const std::string menu = "PORTSEND 0MENU.ORB >NUL";
    struct row {
        // The whole dialogue, ending with the Enter that quits the loop. In "song\r\r\r" the first
        // CR ends the name, the second confirms it and the third is the empty answer to the next
        // menu.
        const char* keys;
        long comm_port;
        std::vector<std::string> commands;
    };
    const std::vector<row> rows = {
        {"\r", 0, {menu}},
        {"h\rx\r", 0, {menu, menu}},
        {"H\r \r", 0, {menu, menu}},
        {"help\ra\r", 0, {menu, menu}}, // a name, aborted
        {"HH\rA\r", 0, {menu, menu}},
        {"song\r\r\r", 0, {menu, "PORTSEND 0SONG.ORB >nul", menu}},
        {"song\rx\r", 0, {menu, "PORTSEND 0SONG.ORB >nul", menu}},
        {"So_n-g1\r \r", 0, {menu, "PORTSEND 0SO_N-G1.ORB >nul", menu}},
        {"song\r\r\r", 1, {menu, "PORTSEND 0SONG.ORB >nul", menu}},
        {"song\r\r\r",
         2,
         {"PORTSEND 1MENU.ORB >NUL", "PORTSEND 1SONG.ORB >nul", "PORTSEND 1MENU.ORB >NUL"}},
        {"song\r\r\r",
         10,
         {"PORTSEND 9MENU.ORB >NUL", "PORTSEND 9SONG.ORB >nul", "PORTSEND 9MENU.ORB >NUL"}},
        // Not plain base names: confirmed, yet never put on a command line.
        {"a:b\r\r\r", 0, {menu, menu}},
        {"..\\x\r\r\r", 0, {menu, menu}},
        {"x.orb\r\r\r", 0, {menu, menu}},
        {"a|b\r\r\r", 0, {menu, menu}},
        {"a>b\r\r\r", 0, {menu, menu}},
        {"my song\r\r\r", 0, {menu, menu}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("keys ") + r.keys + " port " + std::to_string(r.comm_port));
        // The previous row left its colours, name and port behind. The order matters: SetUp
        // selects port 0, so the row's own port has to be set after it.
        SetUp();
        use_port(r.comm_port);
        // The list is shared by the runs and keeps growing, so it is emptied before each one.
        scripted_machine::commands().clear();
        machine.type(r.keys);
        lyrafon::menu_loop();
        EXPECT_EQ(scripted_machine::commands(), r.commands);
        // A key left over would mean that the loop asked fewer questions than the row expects, and
        // it would also be read by the next row.
        EXPECT_FALSE(pc::bios::key_waiting());
    }
}

TEST_F(door_flow, an_answer_other_than_h_is_taken_as_an_upper_case_name) {
    machine.type("help\ra\r");
    lyrafon::menu_loop();
    // The answer starts with H but is longer than the one letter that asks for help. The name
    // stays in the door's state after the abort.
    EXPECT_EQ(lyrafon::door.music_name, "HELP");
}

TEST_F(door_flow, a_port_the_sender_cannot_name_sends_nothing_and_says_so) {
    // The digit ends at 9, which is port 10, so 11 is the first port without one.
    use_port(11);
    machine.type("song\r\r\r");
    lyrafon::menu_loop();
    // The menu file is held back as well as the music, since its name needs the same digit.
    EXPECT_TRUE(scripted_machine::commands().empty());
    const int said = row_of("SONG.ORB cannot be sent on comm port 11!");
    ASSERT_NE(said, 0);
    EXPECT_EQ(machine.attribute(said, 1), on_black(12));
}

TEST_F(door_flow, confirmation_screen) {
    // The name is set directly because the menu question, which would store it, is not run here.
    lyrafon::door.music_name = "SONG";
    machine.type("a");
    EXPECT_FALSE(lyrafon::confirm_music());
    EXPECT_EQ(trimmed(machine.row_text(1)), "I#I>0:");
    EXPECT_EQ(trimmed(machine.row_text(2)), "Ready to send music file: SONG.ORB");
    EXPECT_EQ(machine.attribute(2, 1), on_black(12));
    EXPECT_EQ(machine.attribute(2, 27), on_black(11));
    EXPECT_EQ(trimmed(machine.row_text(3)), "");
    EXPECT_EQ(trimmed(machine.row_text(4)), "Press [ENTER] to start or [A] to abort");
    // These columns are the plain words and the brackets, in light blue.
    for (int column : {1, 7, 13, 27, 29})
        EXPECT_EQ(machine.attribute(4, column), on_black(9));
    // Columns 8 and 12 are the first and last letters of ENTER and 28 is the A, so the white must
    // start and stop exactly inside the brackets.
    for (int column : {8, 12, 28})
        EXPECT_EQ(machine.attribute(4, column), on_black(15));

    // Keys other than A confirm, not just the Enter that the text names.
    for (const char* key : {"\r", "x", " "}) {
        machine.type(key);
        EXPECT_TRUE(lyrafon::confirm_music()) << "key " << key;
    }
}

TEST_F(door_flow, transmission_screen_box_positions_and_colours) {
    lyrafon::door.music_name = "SONG";
    lyrafon::transmission_screen();
    EXPECT_EQ(scripted_machine::commands(), std::vector<std::string>{"PORTSEND 0SONG.ORB >nul"});
    for (int row = 1; row <= 4; ++row)
        EXPECT_EQ(trimmed(machine.row_text(row)), "") << row;
    for (int row = 5; row <= 13; ++row) {
        SCOPED_TRACE(row);
        // The scripted screen holds one code page 437 byte for each cell, so an offset into the
        // row is its column less one. "\xBA" is the double vertical line.
        const std::string text = machine.row_text(row);
        EXPECT_EQ(text.substr(0, 11), std::string(11, ' '));
        // Columns 12 and 65 are the frame. Their neighbours 11 and 66 must be black, which shows
        // that the blue does not spill over either side.
        EXPECT_EQ(machine.attribute(row, 11), on_black(15));
        EXPECT_EQ(machine.attribute(row, 12), on_blue(15));
        EXPECT_EQ(machine.attribute(row, 65), on_blue(15));
        EXPECT_EQ(machine.attribute(row, 66), on_black(15));
        // Rows 10 and 12 have the file name and the playing text written over them, so they are
        // checked piece by piece below.
        if (row != 10 && row != 12) {
            EXPECT_EQ(text.substr(11, 54), lyrafon::box_line(row));
        }
    }
    EXPECT_EQ(machine.row_text(10).substr(11, 16), "\xBA     FileName: ");
    EXPECT_EQ(machine.row_text(10).substr(27, 8), "SONG.ORB");
    EXPECT_EQ(machine.attribute(10, 28), on_blue(15));
    EXPECT_EQ(machine.row_text(12).substr(23, 31), " Playing Back music in buffer  ");
    // Column 24 is the blank in front of Playing: it belongs to the light cyan text, not to the
    // white box.
    EXPECT_EQ(machine.attribute(12, 24), on_blue(11));
    EXPECT_EQ(machine.row_text(12).substr(64, 1), "\xBA");
    EXPECT_EQ(halyard::output.status_text, "Door Status: ENDED transfer of SONG.ROL");
    // The colours are back to light grey on black, so the next screen is not drawn in those of the
    // box.
    EXPECT_EQ(lyrafon::door.text_colour, 7);
    EXPECT_EQ(halyard::output.current_background, 0);
}

// The pause after a transmission lasts one second wherever in a second of the clock it starts, or
// ends at once on a local key, which is left for the next question. The sender "runs" until a
// given time past the start of a clock second, so the pause starts at each tenth of a second in
// turn: one that ran to the next whole second would be short at all but the first.
struct pause_watch {
    // The sender receives just a command line, so the test's settings go in, and the time it ended
    // comes out, through these static members. Both settings must be made before
    // transmission_screen is called.
    static inline std::int64_t into_second_ns = 0;
    static inline std::int64_t sender_ended_ns = 0;
    static inline bool press_key = false;
    static int sender(std::string_view command_line) {
        scripted_machine::commands().emplace_back(command_line);
        const std::int64_t second = pc::clock::continuous_second();
        // Steps of one millisecond stop within a millisecond of the start of a new second,
        // wherever the clock stood before. The offset is then added to that: tenth 3 ends the
        // sender 300 ms into the second.
        while (pc::clock::continuous_second() == second)
            pc::clock::advance_scripted_clock(1'000'000);
        pc::clock::advance_scripted_clock(into_second_ns);
        // The key is already waiting when the pause begins.
        if (press_key) pc::bios::push_key('k');
        // Taken last, so that the time the sender itself used is not counted as part of the pause.
        sender_ended_ns = pc::clock::monotonic_ns();
        return 0;
    }
};

TEST_F(door_flow, the_pause_after_a_transmission_lasts_one_second_or_ends_on_a_local_key) {
    pc::dos::set_command_runner(pause_watch::sender);
    lyrafon::door.music_name = "SONG";
    for (std::int64_t tenth = 0; tenth < 10; ++tenth) {
        for (bool key : {false, true}) {
            SCOPED_TRACE(std::to_string(tenth) + " tenths into a second" + (key ? ", a key" : ""));
            pause_watch::into_second_ns = tenth * 100'000'000;
            pause_watch::press_key = key;
            lyrafon::transmission_screen();
            const std::int64_t after_sender =
                pc::clock::monotonic_ns() - pause_watch::sender_ended_ns;
            if (key) {
                // Half a second leaves room for the work around the pause, yet lies well below the
                // full second of the other case.
                EXPECT_LT(after_sender, 500'000'000);
            } else {
                EXPECT_GE(after_sender, 1'000'000'000);
                EXPECT_LT(after_sender, 1'500'000'000);
            }
            EXPECT_EQ(pc::bios::key_waiting(), key);
            // Takes the k out of the buffer; left there, it would cut short the next pass, which
            // expects a full pause.
            pc::bios::inkey();
        }
    }
}

TEST_F(door_flow, help_screen_waits_for_any_key) {
    machine.type("q");
    lyrafon::help_screen();
    EXPECT_EQ(trimmed(machine.row_text(1)), "I#I>0:");
    EXPECT_EQ(trimmed(machine.row_text(2)), "Information on ORB music files");
    EXPECT_EQ(trimmed(machine.row_text(3)), std::string(30, '-'));
    EXPECT_EQ(machine.attribute(3, 1), on_black(12));
    EXPECT_EQ(trimmed(machine.row_text(5)),
              "All you need to do in this door is enter the filename of the file you wish");
    EXPECT_EQ(trimmed(machine.row_text(8)),
              "The ORB file will then be sent to you, but will not play right away. The buffer");
    EXPECT_EQ(machine.attribute(5, 1), on_black(11));
    EXPECT_EQ(trimmed(machine.row_text(19)), "Press RETURN to continue");
    EXPECT_FALSE(pc::bios::key_waiting());
}

TEST_F(door_flow, start_screen_sends_the_start_file) {
    // Port 3 gives the digit 2.
    use_port(3);
    lyrafon::start_screen();
    EXPECT_EQ(scripted_machine::commands(), std::vector<std::string>{"PORTSEND 2START.ORB >NUL"});
    EXPECT_EQ(halyard::output.status_text, "Status: Displaying opening screen");
    EXPECT_EQ(halyard::output.status_detail, "");
}

TEST_F(door_flow, leaving_sends_the_farewell_and_closes) {
    // leave_door ends the process, so EXPECT_EXIT runs it in a child whose command list this
    // process cannot see. The hook adds the list to the child's report, where the pattern can
    // match it.
    test_dump::extra_report() = [] {
        std::string text;
        for (const std::string& c : scripted_machine::commands())
            text += "command: " + c + "\n";
        return text;
    };
    // The $ ties the farewell to the end of the output, so no later command can have followed it.
    // What the child changes does not reach this process, so the second check starts from the same
    // state.
    EXPECT_EXIT(
        {
            test_dump::report_at_end();
            lyrafon::leave_door();
        },
        ::testing::ExitedWithCode(0), "command: PORTSEND 0EXIT.ORB >NUL\n$");
    EXPECT_EXIT(
        {
            test_dump::report_at_end();
            lyrafon::leave_door();
        },
        ::testing::ExitedWithCode(0), "Closing Door .*Click!.*Returning you to Test Board");
}

TEST_F(door_flow, error_handler_reports_the_number_and_closes) {
    // The square brackets are escaped because the report prints each attribute between them; 07 is
    // light grey and 0A light green. The two blanks before 53 are the separator and the place of
    // the sign.
    EXPECT_EXIT(
        {
            test_dump::report_at_end();
            lyrafon::door_error_handler(53);
        },
        ::testing::ExitedWithCode(0),
        "row 01: \\[07\\]An error has occured, please notify the Sysop!\n"
        "row 02: \\[07\\]Error Code:  53\n"
        "row 03: \\[0A\\]Closing Door ");
    // The minus sign takes the second blank's place, so the number still starts in the same
    // column.
    EXPECT_EXIT(
        {
            test_dump::report_at_end();
            lyrafon::door_error_handler(-5);
        },
        ::testing::ExitedWithCode(0), "row 02: \\[07\\]Error Code: -5\n");
}

// The close called from the ordinary flow fails to write the drop file: the handler reports it and
// closes again; the second failure is not caught again and leaves for the runtime's report.
TEST_F(door_flow, a_drop_file_write_error_is_reported_once_then_ends_with_the_runtime_report) {
    halyard::startup.bbs_type = halyard::bbs::pcb14;
    halyard::startup.drop_file_path = "Q:\\NOWHERE\\PCBOARD.SYS";
    // The one Enter is the empty answer to the menu, which leads into the ordinary close.
    machine.type("\r");
    int escaped = 0;
    try {
        lyrafon::run_session();
    } catch (const pc::run_time_error& error) {
        escaped = error.number();
    }
    EXPECT_EQ(escaped, pc::rte::path_not_found);
    EXPECT_EQ(trimmed(machine.row_text(1)), "An error has occured, please notify the Sysop!");
    EXPECT_EQ(trimmed(machine.row_text(2)), "Error Code:  76");
    EXPECT_EQ(trimmed(machine.row_text(3)).substr(0, 13), "Closing Door ");
    // The second close got as far as its goodbye before the write failed again.
    EXPECT_NE(trimmed(machine.row_text(4)).find("Returning you to Test Board"), std::string::npos);
    // The farewell is there once although the door was closed twice: the handler's close does not
    // send it again.
    EXPECT_EQ(scripted_machine::commands(),
              (std::vector<std::string>{"PORTSEND 0START.ORB >NUL", "PORTSEND 0MENU.ORB >NUL",
                                        "PORTSEND 0EXIT.ORB >NUL"}));
}

} // namespace
