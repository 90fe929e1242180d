// The caller's data read from real drop files and written back by family: a headless machine,
// the drop file in a directory of its own, a caller on a scripted line where the file names a port.
#include "tests/dropfile/dropfile_fixture.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/hw/hardware.hpp"
#include "tests/support/scripted_line.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/temp_tree.hpp"
#include "tests/support/toolkit_state.hpp"
#include "toolkit/dropfile/dropfiles.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/setup/startup.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace halyard::test {
namespace {

namespace fs = std::filesystem;

// Reads a row, counted from 1, out of the text page, where a cell is a character byte followed by
// its attribute byte; hence the doubled index. Trailing blanks are cut, and a blank row gives an
// empty string.
std::string screen_row(int row) {
    const std::uint8_t* page = pc::memory_at(pc::bios::colour_video_segment, 0);
    std::string text;
    for (int column = 0; column < pc::bios::screen_columns; ++column)
        text += static_cast<char>(page[((row - 1) * pc::bios::screen_columns + column) * 2]);
    // The length 2 is needed: without it the string would end at its zero byte and cells holding 0
    // would not be trimmed.
    std::size_t end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Row and column both count from 1 here, and the final + 1 steps from the character to its
// attribute: cell (1, 1) is byte 1.
std::uint8_t attribute_at(int row, int column) {
    return pc::memory_at(pc::bios::colour_video_segment,
                         0)[((row - 1) * pc::bios::screen_columns + column - 1) * 2 + 1];
}

// A text as a regular expression that matches it literally.
std::string literal(std::string_view text) {
    // The message searched for has parentheses, and dots in its path; unescaped, the parentheses
    // would form a group and not match themselves.
    std::string pattern;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// At program end a death test's child shows on stderr the first screen row and its colour.
void report_screen_at_exit() {
    // The call under test ends the process, so the screen can be read only from an exit procedure.
    // The line goes to stderr because that is what EXPECT_EXIT matches its pattern against.
    pc::add_exit_procedure([] {
        char colour[8];
        std::snprintf(colour, sizeof colour, "%02X", attribute_at(1, 1));
        std::fprintf(stderr, "ROW1:%s|ATTR:%s\n", screen_row(1).c_str(), colour);
    });
}

// Gives a test a directory of its own, a machine whose clock starts at 10:00:00 and two lines on
// COM1 and COM2. Some tests call TearDown and SetUp themselves to start afresh for the next case,
// so the two have to work in pairs, repeatedly, on one object.
class drop_file_session : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.emplace(pc::test::temp_tree::current::stay, "lyrafon-dropfile");
        dir = tree->root;
        reset_toolkit_state();
        machine.emplace(10, 0, 0);
        startup.video_segment = pc::bios::colour_video_segment;
        startup.sysop_first_name = "ANNA";
        startup.sysop_last_name = "SYSOP";
        for (int com = 0; com < 2; ++com) {
            pc::attach_com_port(com, &lines[com]);
            pc::bios::set_com_base(com, pc::com_port_base[com]);
        }
    }
    void TearDown() override {
        // A remote caller's port was opened by read_caller_data and is closed while its chip and
        // line still exist; a local session has no port to close.
        if (caller.baud_rate != local_baud && caller.comm_port > 0)
            port_close(static_cast<int>(caller.comm_port));
        for (pc::test::scripted_line& line : lines)
            pc::detach_line_backend(&line);
        machine.reset();
        reset_toolkit_state();
        tree.reset();
    }

    // Puts bytes into the directory under the host name and names the drop file as the sysop
    // wrote it on configuration line 1.
    std::string place(const std::string& host_name, const std::string& bytes,
                      const std::string& dos_name) {
        // Binary mode keeps line endings as given, and the temporary stream closes at the end of
        // the statement, so the file is complete before it is read. The two names may differ in
        // case: the toolkit has to find door.sys when told DOOR.SYS.
        std::ofstream(dir / host_name, std::ios::binary) << bytes;
        startup.drop_file_path = (dir / dos_name).string();
        return (dir / host_name).string();
    }
    static std::string contents(const std::string& host_path) {
        std::ifstream in(host_path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::optional<pc::test::temp_tree> tree;
    fs::path dir;
    std::optional<pc::test::scripted_machine> machine;
    pc::test::scripted_line lines[2];
};

struct family_case {
    bbs bbs_type;
    const char* host_name; // as the BBS wrote it
    const char* dos_name;  // as configuration line 1 names it
    const char* fixture;
    const char* expected;
    std::int32_t baud_rate;
    long comm_port, minutes_allowed;
};

TEST_F(drop_file_session, each_family_is_read_and_rewritten_through_its_file) {
    const family_case cases[] = {
        {bbs::door_sys, "door.sys", "DOOR.SYS", "door_remote.sys", "door_remote.expected", 2400, 2,
         60},
        {bbs::door_sys, "DOOR.SYS", "door.sys", "door_local_lf.sys", "door_local_lf.expected",
         local_baud, 0, 90},
        {bbs::wildcat, "callinfo.bbs", "CALLINFO.BBS", "callinfo_36.bbs", "callinfo_36.expected",
         9600, 2, 45},
        {bbs::rbbs, "dorinfo1.def", "DORINFO1.DEF", "dorinfo1.def", "dorinfo1.expected", 57600, 1,
         60},
    };
    for (const family_case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // Googletest runs SetUp and TearDown once per test, so the loop does it itself: the first
        // TearDown here undoes the framework's SetUp, and the last SetUp is undone by the
        // framework's TearDown.
        TearDown();
        SetUp();
        startup.bbs_type = c.bbs_type;
        std::string host = place(c.host_name, fixture_bytes(c.fixture), c.dos_name);
        read_caller_data();
        EXPECT_EQ(caller.sysop_name, "ANNA SYSOP");
        EXPECT_EQ(caller.baud_rate, c.baud_rate);
        EXPECT_EQ(caller.comm_port, c.comm_port);
        EXPECT_EQ(caller.minutes_allowed, c.minutes_allowed);
        // The session starts at 10:00, minute 600, so 60 minutes allowed put the logoff at minute
        // 660, 11:00.
        EXPECT_EQ(caller.logoff_minute, 600 + c.minutes_allowed);
        EXPECT_EQ(caller.minutes_left, c.minutes_allowed);
        EXPECT_EQ(caller.entry_time, "10:00");
        EXPECT_EQ(output.current_foreground, 7);
        if (c.baud_rate != local_baud) {
            // The port was opened at the file's speed.
            EXPECT_EQ(lines[c.comm_port - 1].settings().rate, c.baud_rate);
        }
        // A quarter of an hour passes, so a caller allowed 60 minutes has 45 left when the file is
        // rewritten.
        machine->advance_seconds(15 * 60);
        write_drop_file();
        EXPECT_EQ(contents(host), fixture_bytes(c.expected));
    }
}

TEST_F(drop_file_session, the_port_is_opened_as_the_file_says) {
    // CALLINFO.BBS with 7 data bits: 7 bits and even parity on the line.
    startup.bbs_type = bbs::wildcat;
    place("CALLINFO.BBS", fixture_bytes("callinfo_36.bbs"), "CALLINFO.BBS");
    read_caller_data();
    EXPECT_EQ(lines[1].settings().data_bits, 7);
    EXPECT_EQ(lines[1].settings().parity, 'E');

    // DOOR.SYS saying the speed is locked: 19200 bit/s.
    TearDown();
    SetUp();
    startup.bbs_type = bbs::door_sys;
    text_lines door = fixture_lines("door_remote.sys");
    // The fifth line decides: this file unchanged opens the port at 2400, as the first test shows.
    door.lines[4] = "Y";
    place("DOOR.SYS", join_lines(door), "DOOR.SYS");
    read_caller_data();
    EXPECT_EQ(caller.baud_rate, 19200);
    EXPECT_EQ(lines[1].settings().rate, 19200);
    EXPECT_EQ(lines[1].settings().data_bits, 8);
    EXPECT_EQ(lines[1].settings().parity, 'N');
}

TEST_F(drop_file_session, pcboard_files_keep_every_byte_after_the_record_and_their_permissions) {
    const std::pair<bbs, record_builder> cases[] = {
        {bbs::pcb14, pcb14_caller().text(125, "0")},
        {bbs::pcb121, record_builder().text(10, "Local").text(14, "SYSOP").real32(76, 3000.0f)},
    };
    for (const auto& [bbs_type, record] : cases) {
        SCOPED_TRACE(family_of(bbs_type).word);
        TearDown();
        SetUp();
        startup.bbs_type = bbs_type;
        const bytes& before = record.data();
        std::string host =
            place("pcboard.sys", std::string(before.begin(), before.end()), "PCBOARD.SYS");
        // Read and write for the owner and read for the group is not what a new file usually gets,
        // so a file created afresh would show.
        fs::permissions(host,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        struct stat before_stat {};
        ASSERT_EQ(stat(host.c_str(), &before_stat), 0);
        read_caller_data();
        EXPECT_EQ(caller.baud_rate, local_baud);
        machine->advance_seconds(5 * 60);
        write_drop_file();
        std::string after = contents(host);
        // The file is 144 bytes: the 128 of the record and 16 more, compared below with what stood
        // there before.
        ASSERT_EQ(after.size(), 144u);
        // Only the record is written, over itself: the file stays the same file.
        struct stat after_stat {};
        ASSERT_EQ(stat(host.c_str(), &after_stat), 0);
        EXPECT_EQ(after_stat.st_ino, before_stat.st_ino);
        EXPECT_EQ(after.substr(128), std::string(before.begin() + 128, before.end()));
        EXPECT_EQ(fs::status(host).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
}

TEST_F(drop_file_session, a_local_session_reads_and_writes_no_drop_file) {
    startup.bbs_type = bbs::local;
    startup.drop_file_path = (dir / "DOOR.SYS").string();
    // For the other families a missing file ends the program, as a test below shows; here both
    // calls simply return.
    read_drop_file();
    write_drop_file();
    EXPECT_FALSE(fs::exists(dir / "DOOR.SYS"));
}

TEST_F(drop_file_session, a_session_ending_after_midnight_keeps_its_logoff_minute) {
    machine.reset();
    machine.emplace(23, 50, 0);
    startup.bbs_type = bbs::rbbs;
    text_lines dorinfo = fixture_lines("dorinfo1.def");
    // 0 baud marks a local caller, so no port is needed.
    dorinfo.lines[4] = "0 BAUD-R,N,8,1";
    dorinfo.lines[11] = "30";
    place("DORINFO1.DEF", join_lines(dorinfo), "DORINFO1.DEF");
    read_caller_data();
    // 23:50 is minute 1430, and 30 more give 1460, kept beyond 1440 instead of wrapping to 20.
    EXPECT_EQ(caller.logoff_minute, 1460);
    EXPECT_EQ(caller.minutes_left, 30);
    machine->advance_seconds(25 * 60); // 00:15 the next day
    write_drop_file();
    // At 00:15 the clock stands at minute 15, which counts as 1455 for a session begun the day
    // before; 1460 - 1455 leaves 5.
    EXPECT_EQ(split_text_lines(contents((dir / "DORINFO1.DEF").string())).lines[11], " 5 ");
}

struct malformed_case {
    bbs bbs_type;
    const char* name;
    std::string bytes;
    int error;
};

TEST_F(drop_file_session, a_malformed_file_is_a_run_time_error_naming_it_and_stays_untouched) {
    text_lines door = fixture_lines("door_remote.sys");
    door.lines.resize(30);
    text_lines big_level = fixture_lines("door_remote.sys");
    big_level.lines[14] = "99999999999";
    text_lines callinfo = fixture_lines("callinfo_36.bbs");
    callinfo.lines.resize(28);
    // A short file fails when the reader runs out of lines or bytes, and 99999999999 fails because
    // it exceeds a 32-bit integer. The 100 spaces fall short of the 128-byte record.
    const malformed_case cases[] = {
        {bbs::door_sys, "DOOR.SYS", join_lines(door), pc::rte::input_past_end},
        {bbs::door_sys, "DOOR.SYS", join_lines(big_level), pc::rte::overflow},
        {bbs::wildcat, "CALLINFO.BBS", join_lines(callinfo), pc::rte::input_past_end},
        {bbs::rbbs, "DORINFO1.DEF", "LYRA BBS\r\nANNA\r\n", pc::rte::input_past_end},
        {bbs::pcb14, "PCBOARD.SYS", std::string(100, ' '), pc::rte::input_past_end},
        {bbs::pcb122, "PCBOARD.SYS", "", pc::rte::input_past_end},
    };
    for (const malformed_case& c : cases) {
        SCOPED_TRACE(std::string(family_of(c.bbs_type).word) + " " + std::to_string(c.error));
        startup.bbs_type = c.bbs_type;
        std::string host = place(c.name, c.bytes, c.name);
        try {
            read_caller_data();
            ADD_FAILURE() << "no run-time error";
        } catch (const pc::run_time_error& error) {
            EXPECT_EQ(error.number(), c.error);
            EXPECT_EQ(error.detail(), startup.drop_file_path);
        }
        EXPECT_EQ(contents(host), c.bytes);
    }
}

TEST_F(drop_file_session, a_failing_writer_leaves_the_bbs_file_as_it_was) {
    startup.bbs_type = bbs::wildcat;
    std::string host = place("CALLINFO.BBS", fixture_bytes("callinfo_36.bbs"), "CALLINFO.BBS");
    read_caller_data();
    // The file lost its end while the door ran.
    text_lines cut = fixture_lines("callinfo_36.bbs");
    // write_drop_file reads the file again while rewriting it, so with 20 lines left it runs past
    // the end.
    cut.lines.resize(20);
    std::ofstream(host, std::ios::binary) << join_lines(cut);
    try {
        write_drop_file();
        FAIL() << "no run-time error";
    } catch (const pc::run_time_error& error) {
        EXPECT_EQ(error.number(), pc::rte::input_past_end);
        EXPECT_EQ(error.detail(), startup.drop_file_path);
    }
    EXPECT_EQ(contents(host), join_lines(cut));
    // Nothing was left beside it either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

using drop_file_session_death = drop_file_session;

// EXPECT_EXIT runs its block in a child process, where the exit procedure is registered first
// because read_caller_data does not return. The parent's state is untouched, so the loop needs no
// fresh setup.
TEST_F(drop_file_session_death, a_missing_drop_file_is_reported_in_light_red_and_ends_the_program) {
    for (bbs bbs_type : {bbs::pcb14, bbs::pcb121, bbs::door_sys, bbs::wildcat, bbs::rbbs}) {
        SCOPED_TRACE(family_of(bbs_type).word);
        startup.bbs_type = bbs_type;
        startup.drop_file_path = (dir / "NOWHERE.SYS").string();
        // The exit code is 0 although the file is missing. Attribute 0C is light red on black; the
        // bar before ATTR is escaped because it would otherwise mean alternation.
        EXPECT_EXIT(
            {
                report_screen_at_exit();
                read_caller_data();
            },
            ::testing::ExitedWithCode(0),
            "ROW1:" + literal("Could not find ( " + startup.drop_file_path + " )!") + "\\|ATTR:0C");
        EXPECT_FALSE(fs::exists(dir / "NOWHERE.SYS"));
    }
}

TEST_F(drop_file_session_death, a_port_without_a_line_ends_the_program_and_leaves_the_file) {
    startup.bbs_type = bbs::door_sys;
    text_lines door = fixture_lines("door_remote.sys");
    door.lines[0] = "COM3:"; // no chip at COM3
    std::string host = place("DOOR.SYS", join_lines(door), "DOOR.SYS");
    EXPECT_EXIT(
        {
            report_screen_at_exit();
            read_caller_data();
        },
        ::testing::ExitedWithCode(0), "ROW1:Error -[0-9]+ opening comm port");
    // The parent reads the file the child was working on; the failed open must not have changed
    // it.
    EXPECT_EQ(contents(host), join_lines(door));
}

} // namespace
} // namespace halyard::test
