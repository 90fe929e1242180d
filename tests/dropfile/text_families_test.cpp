// DOOR.SYS, CALLINFO.BBS and DORINFOn.DEF: what the record holds after reading, and the exact
// lines the writers put back.
#include "dropfile_fixture.hpp"

#include "pc/core/run_time_error.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace halyard::test {
namespace {

using namespace std::string_literals;

// The lines of a fixture with some of them replaced.
text_lines edited(const std::string& name,
                  std::initializer_list<std::pair<int, std::string>> edits) {
    // Edits use the line numbers of the drop file, counted from 1, so {1, "COM1:"} replaces
    // lines[0]. at() throws for a number the fixture does not have, so a wrong number stops the
    // test rather than leaving the fixture quietly unedited.
    text_lines file = fixture_lines(name);
    for (const auto& [n, text] : edits)
        file.lines.at(static_cast<std::size_t>(n - 1)) = text;
    return file;
}

// Gives 0 when the action finishes without a run-time error, so a missing error shows up as 0
// against the expected number. An exception of another type is not caught here and fails the test
// by itself.
int error_number(const std::function<void()>& action) {
    try {
        action();
    } catch (const pc::run_time_error& error) {
        return error.number();
    }
    return 0;
}

// ---- DOOR.SYS ----

using door_sys = dropfile_session;

TEST_F(door_sys, reads_every_field_of_a_remote_caller) {
    read_door_sys_lines(fixture_lines("door_remote.sys"));
    EXPECT_EQ(caller.comm_port, 2);
    EXPECT_EQ(caller.baud_rate, 2400);
    EXPECT_EQ(caller.data_bits, 8);
    EXPECT_EQ(caller.node_number, 3);
    EXPECT_EQ(caller.screen_on, toggle_on);
    EXPECT_EQ(caller.printer_on, toggle_off);
    EXPECT_EQ(caller.page_bell, toggle_on);
    EXPECT_EQ(caller.caller_alarm, toggle_on);
    EXPECT_EQ(caller.caller_name, "JOHN DOE");
    // The blank between the names stays with both halves: "JOHN DOE" gives "JOHN " and " DOE". The
    // DORINFOn.DEF reader leaves no such blanks, so code that uses these fields must cope with
    // both forms.
    EXPECT_EQ(caller.caller_first_name, "JOHN ");
    EXPECT_EQ(caller.caller_last_name, " DOE");
    // Text fields come back padded with blanks to a fixed width: 24 for the city, 13 for a phone
    // number, 12 for the password, 20 for the last date and 5 for the protocol. The expected
    // strings must carry those blanks.
    EXPECT_EQ(caller.city, "Springfield, IL         ");
    EXPECT_EQ(caller.home_phone, "217-555-0100 ");
    EXPECT_EQ(caller.data_phone, "217-555-0199 ");
    EXPECT_EQ(caller.password, "SECRET      ");
    EXPECT_EQ(caller.security_level, 65535);
    EXPECT_EQ(caller.times_on, 42);
    EXPECT_EQ(caller.last_date_on, "12-01-2026          ");
    EXPECT_EQ(caller.minutes_allowed, 60);
    EXPECT_EQ(caller.graphics_mode, graphics::ansi);
    EXPECT_EQ(caller.page_length, 24);
    EXPECT_EQ(caller.expert_mode, "N");
    EXPECT_EQ(caller.conferences, fixed_text("1,2,3,4,5,6,7", 50));
    EXPECT_EQ(caller.conference, 2);
    EXPECT_EQ(dropfile.door_sys_line_25, "01-31-2027");
    EXPECT_EQ(caller.user_record, 17);
    EXPECT_EQ(caller.protocol, "Z    ");
    EXPECT_EQ(caller.up_files, 5);
    EXPECT_EQ(caller.dl_files, 9);
    EXPECT_DOUBLE_EQ(caller.dl_bytes, 123456);
    EXPECT_DOUBLE_EQ(caller.byte_limit, 1048576);
}

TEST_F(door_sys, reads_a_local_caller_from_an_lf_file_without_a_last_line_end) {
    read_door_sys_lines(fixture_lines("door_local_lf.sys"));
    EXPECT_EQ(caller.baud_rate, local_baud);
    EXPECT_EQ(caller.comm_port, 0);
    EXPECT_EQ(caller.data_bits, 7);
    EXPECT_EQ(caller.printer_on, toggle_on);
    EXPECT_EQ(caller.screen_on, toggle_off);
    // A name of a single word has no blank to split at, so the whole word becomes both the first
    // and the last name.
    EXPECT_EQ(caller.caller_first_name, "SYSOP");
    EXPECT_EQ(caller.caller_last_name, "SYSOP");
    EXPECT_EQ(caller.password, "pass, word  ");
    EXPECT_EQ(caller.graphics_mode, graphics::plain);
    EXPECT_EQ(caller.minutes_allowed, 90);
    EXPECT_EQ(caller.byte_limit, 0);
}

TEST_F(door_sys, port_and_speed_lines) {
    struct speed_case {
        std::string port, speed, locked;
        std::int32_t baud_rate;
        long comm_port;
    };
    // A locked port replaces the line speed with 19200: COM4: at 2400 with "Y" gives 19200. Port 0
    // or speed 0 means a local caller, and that wins over the lock, as COM1:, 0, "Y" shows. A port
    // name without a number, COMX:, gives port 0 but keeps its speed, so port 0 in the record does
    // not by itself mean local. A port number too large to hold ends up as 10000.
    const speed_case cases[] = {
        {"COM1:", "9600", "N", 9600, 1},
        {"COM1", "9600", "N", 9600, 1}, // no colon
        {"COM4:", "2400", "Y", 19200, 4},
        {"COM0:", "2400", "N", local_baud, 0},
        {"COM0:", "2400", "Y", local_baud, 0},
        {"COM0", "0", "1", local_baud, 0},
        {"COM2:", "38400", "0", 38400, 2}, // a number where Y or N belongs
        {"COM2:", "115200", "N", 115200, 2},
        {"  COM3:  ", "14400 ", "Y ", 19200, 3},
        {"COMX:", "2400", "N", 2400, 0},
        // As BBS programs of today write them: the sysop's own session as COM1: and 0 (also with
        // the port marked locked), COM0: in lower case, ports of two digits.
        {"COM1:", "0", "N", local_baud, 0},
        {"COM1:", "0", "Y", local_baud, 0},
        {"com0:", "38400", "N", local_baud, 0},
        {"com2:", "9600", "N", 9600, 2},
        {"COM10:", "38400", "N", 38400, 10},
        {"COM12", "9600", "N", 9600, 12},
        {"COM99999999999:", "9600", "N", 9600, 10000},
    };
    for (const speed_case& c : cases) {
        SCOPED_TRACE(c.port + "/" + c.speed + "/" + c.locked);
        // All cases share one record, so it is cleared before each; a value left from the case
        // before could otherwise pass for one just read.
        reset_caller_record();
        read_door_sys_lines(edited("door_remote.sys", {{1, c.port}, {2, c.speed}, {5, c.locked}}));
        EXPECT_EQ(caller.baud_rate, c.baud_rate);
        EXPECT_EQ(caller.comm_port, c.comm_port);
    }
}

TEST_F(door_sys, a_comma_never_shifts_the_later_lines) {
    // If lines were split at commas, "JOHN" would land in the field after the name and everything
    // behind it would move by one. The checks on the data phone, security level and minutes, which
    // come from later lines, would catch that.
    read_door_sys_lines(edited("door_remote.sys", {{10, "DOE, JOHN"}, {12, "217, 555"}}));
    EXPECT_EQ(caller.caller_name, "DOE, JOHN");
    EXPECT_EQ(caller.home_phone, "217, 555     ");
    EXPECT_EQ(caller.data_phone, "217-555-0199 ");
    EXPECT_EQ(caller.security_level, 65535);
    EXPECT_EQ(caller.minutes_allowed, 60);
}

TEST_F(door_sys, wide_numbers_are_kept_and_only_beyond_32_bits_overflow) {
    read_door_sys_lines(edited("door_remote.sys", {{15, "65535"}, {16, "100000"}, {21, "-40000"}}));
    EXPECT_EQ(caller.security_level, 65535);
    EXPECT_EQ(caller.times_on, 100000);
    EXPECT_EQ(caller.page_length, -40000);
    for (int line : {2, 15, 19, 26, 28}) {
        SCOPED_TRACE(line);
        reset_caller_record();
        EXPECT_EQ(error_number([&] {
                      read_door_sys_lines(edited("door_remote.sys", {{line, "4294967296"}}));
                  }),
                  pc::rte::overflow);
    }
}

TEST_F(door_sys, fewer_than_31_lines_is_input_past_end) {
    text_lines file = fixture_lines("door_remote.sys");
    // One line short of the 31 the reader needs.
    file.lines.resize(30);
    EXPECT_EQ(error_number([&] { read_door_sys_lines(file); }), pc::rte::input_past_end);
}

TEST_F(door_sys, rewrites_a_52_line_file_keeping_the_bbs_lines) {
    read_door_sys_lines(fixture_lines("door_remote.sys"));
    spend_minutes(15);
    // The writer takes the old lines as its argument and the changed values from the caller
    // record, so the record must have been read from the same file first. Comparing the joined
    // bytes checks the line ends as well as the text.
    EXPECT_EQ(join_lines(rewrite_door_sys(fixture_lines("door_remote.sys"))),
              fixture_bytes("door_remote.expected"));
}

TEST_F(door_sys, rewrites_an_lf_file_with_lf_line_ends) {
    read_door_sys_lines(fixture_lines("door_local_lf.sys"));
    spend_minutes(15);
    EXPECT_EQ(join_lines(rewrite_door_sys(fixture_lines("door_local_lf.sys"))),
              fixture_bytes("door_local_lf.expected"));
}

TEST_F(door_sys, a_file_in_the_writers_own_form_comes_back_unchanged) {
    // A rewritten file read and written again in the same minute: only the time could change,
    // and it has not moved.
    for (const char* name : {"door_remote.expected", "door_local_lf.expected"}) {
        SCOPED_TRACE(name);
        // Two files pass through one test, so the record, the drop-file state and the clock are
        // all set back before each. Without that, the second file would start with what the first
        // one left behind.
        reset_caller_record();
        reset_dropfile_state();
        pc::clock::use_scripted_clock(ten_o_clock);
        read_door_sys_lines(fixture_lines(name));
        spend_minutes(0);
        EXPECT_EQ(join_lines(rewrite_door_sys(fixture_lines(name))), fixture_bytes(name));
    }
}

TEST_F(door_sys, line_20_is_always_written) {
    struct graphics_case {
        graphics graphics_mode;
        std::string data_bits_line, word;
    };
    const graphics_case cases[] = {
        {graphics::ansi, "8", "GR"},   {graphics::ansi, "7", "GR"},  {graphics::plain, "7", "7E"},
        {graphics::plain, "8", "NG"},  {graphics::plain, "6", "NG"}, {graphics::plain, "0", "NG"},
        {graphics::avatar, "8", "NG"},
    };
    for (const graphics_case& c : cases) {
        SCOPED_TRACE(c.data_bits_line + " " + c.word);
        caller.graphics_mode = c.graphics_mode;
        text_lines out = rewrite_door_sys(edited("door_remote.sys", {{3, c.data_bits_line}}));
        // Stops the test before the indexing below could run past the end of a shorter result.
        ASSERT_EQ(out.lines.size(), 52u);
        EXPECT_EQ(out.lines[19], c.word);
        // The page length is 0 because no file was read into the record; the blanks on both sides
        // are the writer's number form.
        EXPECT_EQ(out.lines[20], " 0 "); // page length follows on its own line
    }
}

TEST_F(door_sys, the_writer_needs_the_first_five_lines) {
    text_lines file = fixture_lines("door_remote.sys");
    // Four lines are too few, while five are enough for the writer to produce all 31 lines, the
    // rest coming from the record. The reader is stricter and needs 31 lines to begin with.
    file.lines.resize(4);
    EXPECT_EQ(error_number([&] { rewrite_door_sys(file); }), pc::rte::input_past_end);
    file = fixture_lines("door_remote.sys");
    file.lines.resize(5);
    EXPECT_EQ(rewrite_door_sys(file).lines.size(), 31u);
}

// ---- CALLINFO.BBS ----

using callinfo = dropfile_session;

TEST_F(callinfo, reads_every_field) {
    read_callinfo_lines(fixture_lines("callinfo_36.bbs"));
    EXPECT_EQ(caller.caller_name, "JOHN DOE");
    EXPECT_EQ(caller.caller_first_name, "JOHN ");
    EXPECT_EQ(caller.caller_last_name, " DOE");
    EXPECT_EQ(caller.baud_rate, 9600);
    EXPECT_EQ(caller.city, "Springfield, IL         ");
    EXPECT_EQ(caller.security_level, 100);
    EXPECT_EQ(caller.minutes_allowed, 45);
    EXPECT_EQ(caller.graphics_mode, graphics::ansi);
    EXPECT_EQ(caller.password, "SECRET      ");
    EXPECT_EQ(caller.user_record, 17);
    EXPECT_EQ(dropfile.callinfo_line_9, 5);
    EXPECT_EQ(startup.door_start_time, "14:30");
    EXPECT_EQ(caller.conferences, fixed_text("ABC", 50));
    EXPECT_EQ(dropfile.callinfo_line_13, 3);
    EXPECT_DOUBLE_EQ(dropfile.callinfo_line_14, 2500.5);
    EXPECT_DOUBLE_EQ(caller.byte_limit, 1048576);
    EXPECT_DOUBLE_EQ(caller.dl_bytes, 123456);
    EXPECT_EQ(caller.home_phone, "217-555-0100 ");
    EXPECT_EQ(caller.last_date_on, fixed_text("12/01/26", 20));
    EXPECT_EQ(caller.expert_mode, "N");
    EXPECT_EQ(caller.protocol, "Z    ");
    EXPECT_EQ(dropfile.callinfo_line_21, "KEPT21    ");
    EXPECT_EQ(caller.times_on, 42);
    EXPECT_EQ(caller.page_length, 24);
    EXPECT_EQ(dropfile.callinfo_line_24, 7);
    EXPECT_EQ(caller.up_files, 5);
    EXPECT_EQ(caller.dl_files, 9);
    EXPECT_EQ(caller.data_bits, 7);
    EXPECT_EQ(caller.comm_port, 2);
    EXPECT_EQ(caller.page_bell, toggle_off);
    EXPECT_EQ(caller.caller_alarm, toggle_off);
    EXPECT_EQ(caller.node_number, 1);
}

TEST_F(callinfo, speed_codes_ports_and_local_callers) {
    struct line_case {
        std::string code, local, port;
        std::int32_t baud_rate;
        long comm_port;
    };
    const line_case cases[] = {
        {"0", "REMOTE", "COM1", 2400, 1},
        {"1", "REMOTE", "COM1", 300, 1},
        {"2", "REMOTE", "COM1", 1200, 1},
        {"3", "REMOTE", "COM2", 9600, 2},
        {"4", "REMOTE", "COM2", 19200, 2},
        {"6", "REMOTE", "COM2", 38400, 2},
        {"7", "REMOTE", "COM2", 57600, 2},
        {"8", "REMOTE", "COM2", 0, 2},
        {"-1", "REMOTE", "COM2", 0, 2},
        // Code 5 is the sysop at the BBS's own keyboard, as LOCAL on line 28 is.
        {"5", "REMOTE", "COM2", local_baud, 0},
        {"3", "LOCAL", "COM2", local_baud, 0},
        {"3", "REMOTE", "", 9600, 0},
        {"3", "REMOTE", "COMX", 9600, 0},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.code + " " + c.local + " " + c.port);
        reset_caller_record();
        read_callinfo_lines(edited("callinfo_36.bbs", {{2, c.code}, {28, c.local}, {29, c.port}}));
        EXPECT_EQ(caller.baud_rate, c.baud_rate);
        EXPECT_EQ(caller.comm_port, c.comm_port);
    }
}

TEST_F(callinfo, words_that_choose_modes) {
    read_callinfo_lines(edited("callinfo_36.bbs", {{6, "MONO"}, {19, "EXPERT"}, {27, "8"}}));
    EXPECT_EQ(caller.graphics_mode, graphics::plain);
    EXPECT_EQ(caller.expert_mode, "Y");
    EXPECT_EQ(caller.data_bits, 8);
}

TEST_F(callinfo, fewer_than_29_lines_is_input_past_end_in_reader_and_writer) {
    text_lines file = fixture_lines("callinfo_36.bbs");
    // 28 lines is one too few for both sides. Unlike the DOOR.SYS writer, this one does not make
    // up the missing lines from the record.
    file.lines.resize(28);
    EXPECT_EQ(error_number([&] { read_callinfo_lines(file); }), pc::rte::input_past_end);
    EXPECT_EQ(error_number([&] { rewrite_callinfo(file); }), pc::rte::input_past_end);
}

TEST_F(callinfo, rewrites_every_line_of_the_file) {
    read_callinfo_lines(fixture_lines("callinfo_36.bbs"));
    spend_minutes(15);
    EXPECT_EQ(join_lines(rewrite_callinfo(fixture_lines("callinfo_36.bbs"))),
              fixture_bytes("callinfo_36.expected"));
}

TEST_F(callinfo, keeps_a_long_file_whole) {
    text_lines file = fixture_lines("callinfo_36.bbs");
    // The fixture has 36 lines, so these additions bring it to 60, and the last one must come back
    // in its old place.
    for (int n = 37; n <= 60; ++n)
        file.lines.push_back("line " + std::to_string(n));
    read_callinfo_lines(file);
    text_lines out = rewrite_callinfo(file);
    ASSERT_EQ(out.lines.size(), 60u);
    EXPECT_EQ(out.lines[59], "line 60");
}

TEST_F(callinfo, writes_the_caller_state_it_owns) {
    read_callinfo_lines(edited("callinfo_36.bbs", {{2, "0"}, {6, "MONO"}, {28, "LOCAL"}}));
    caller.data_bits = 8;
    text_lines out = rewrite_callinfo(edited("callinfo_36.bbs", {{2, "0"}}));
    EXPECT_EQ(out.lines[1], " 0 ");
    EXPECT_EQ(out.lines[5], "MONO");
    // The read had set 7 data bits, so the 8 assigned after it shows that the record decides this
    // line. It is written with a leading blank only, unlike the numbers that also end in one.
    EXPECT_EQ(out.lines[26], " 8");
    EXPECT_EQ(out.lines[27], "LOCAL");
    EXPECT_EQ(out.lines[18], "NOVICE");
}

TEST_F(callinfo, a_file_in_the_writers_own_form_comes_back_unchanged) {
    // The expected file serves as input here, so a form the writer produces but the reader takes
    // differently, such as padding or blanks around numbers, would change on the second pass and
    // show as a difference.
    read_callinfo_lines(fixture_lines("callinfo_36.expected"));
    spend_minutes(0);
    EXPECT_EQ(join_lines(rewrite_callinfo(fixture_lines("callinfo_36.expected"))),
              fixture_bytes("callinfo_36.expected"));
}

// ---- DORINFOn.DEF ----

using dorinfo = dropfile_session;

TEST_F(dorinfo, reads_every_field) {
    read_dorinfo_lines(fixture_lines("dorinfo1.def"));
    EXPECT_EQ(caller.comm_port, 1);
    EXPECT_EQ(caller.baud_rate, 57600);
    EXPECT_EQ(caller.data_bits, 8);
    EXPECT_EQ(caller.caller_first_name, "JOHN");
    EXPECT_EQ(caller.caller_last_name, "DOE");
    // The full name is the first and last names joined by one blank, and neither part keeps that
    // blank.
    EXPECT_EQ(caller.caller_name, "JOHN DOE");
    // Cut at 24 characters, which here falls just after a blank, so the blank at the end is part
    // of the city and not padding.
    EXPECT_EQ(caller.city, "A CITY NAME LONGER THAN ");
    EXPECT_EQ(caller.graphics_mode, graphics::ansi);
    EXPECT_EQ(caller.security_level, 65535);
    EXPECT_EQ(caller.minutes_allowed, 60);
    EXPECT_EQ(caller.page_bell, toggle_off);
    EXPECT_EQ(caller.caller_alarm, toggle_off);
    EXPECT_EQ(caller.node_number, 1);
}

TEST_F(dorinfo, port_and_speed_lines) {
    struct speed_case {
        std::string port, speed;
        std::int32_t baud_rate;
        long data_bits, comm_port;
    };
    // The data bits are the number after the parity letter, with or without the BAUD word: "9600
    // E,7,1" gives 7. A line with no settings gives 8. Speed 0 or COM0 means a local caller with
    // port 0, while plain "COM" also gives port 0 but keeps its speed of 2400.
    const speed_case cases[] = {
        {"COM1", "2400 BAUD,N,8,1", 2400, 8, 1},
        {"COM2", "2400 BAUD,E,7,1", 2400, 7, 2},
        {"COM1", "57600 BAUD-R,N,8,1", 57600, 8, 1},
        {"COM1", "0 BAUD-R,N,8,1", local_baud, 8, 0},
        {"COM1", "57600", 57600, 8, 1},
        {"COM1", "19200 BAUD", 19200, 8, 1},
        {"COM0", "57600 BAUD-R,N,8,1", local_baud, 8, 0},
        {"COM0", "0", local_baud, 8, 0},
        {"COM", "2400 BAUD,N,8,1", 2400, 8, 0},
        // Settings without the BAUD word: the data bits still follow the parity letter.
        {"COM2", "9600 E,7,1", 9600, 7, 2},
        {"COM1", "9600 N,8,1", 9600, 8, 1},
    };
    for (const speed_case& c : cases) {
        SCOPED_TRACE(c.port + " / " + c.speed);
        reset_caller_record();
        read_dorinfo_lines(edited("dorinfo1.def", {{4, c.port}, {5, c.speed}}));
        EXPECT_EQ(caller.baud_rate, c.baud_rate);
        EXPECT_EQ(caller.data_bits, c.data_bits);
        EXPECT_EQ(caller.comm_port, c.comm_port);
    }
}

TEST_F(dorinfo, fewer_than_12_lines_is_input_past_end) {
    text_lines file = fixture_lines("dorinfo1.def");
    file.lines.resize(11);
    EXPECT_EQ(error_number([&] { read_dorinfo_lines(file); }), pc::rte::input_past_end);
    // The same file is shortened further, because the writer is tested with fewer lines than the
    // reader: 9 against 11.
    file.lines.resize(9);
    EXPECT_EQ(error_number([&] { rewrite_dorinfo(file); }), pc::rte::input_past_end);
}

TEST_F(dorinfo, rewrites_twelve_lines_and_keeps_the_later_ones) {
    read_dorinfo_lines(fixture_lines("dorinfo1.def"));
    spend_minutes(15);
    EXPECT_EQ(join_lines(rewrite_dorinfo(fixture_lines("dorinfo1.def"))),
              fixture_bytes("dorinfo1.expected"));
}

TEST_F(dorinfo, a_file_in_the_writers_own_form_comes_back_unchanged) {
    read_dorinfo_lines(fixture_lines("dorinfo1.expected"));
    spend_minutes(0);
    EXPECT_EQ(join_lines(rewrite_dorinfo(fixture_lines("dorinfo1.expected"))),
              fixture_bytes("dorinfo1.expected"));
}

TEST_F(dorinfo, city_padding_and_avatar_graphics_on_the_way_back) {
    text_lines file = edited("dorinfo1.def", {{9, "SHORTVILLE"}, {10, "2"}});
    // Changes only the file's most common line end; the ends listed for each line stay as the
    // fixture had them. The check below is that the writer passes this setting on.
    file.line_end = "\n";
    read_dorinfo_lines(file);
    text_lines out = rewrite_dorinfo(file);
    EXPECT_EQ(out.line_end, "\n");
    // The city is written back at its full width: 10 letters and 14 blanks make 24 characters.
    EXPECT_EQ(out.lines[8], "SHORTVILLE              ");
    // Avatar graphics survive the round trip here as the number 2, whereas the DOOR.SYS writer
    // puts them down as "NG".
    EXPECT_EQ(out.lines[9], " 2 ");
    EXPECT_EQ(caller.graphics_mode, graphics::avatar);
}

} // namespace
} // namespace halyard::test
