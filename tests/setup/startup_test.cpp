// Start-up: the options of the command line, the network mode, the configuration file and the
// failures that end the program before a session begins.
#include "tests/setup/screen_dump.hpp"
#include "tests/setup/setup_fixture.hpp"
#include "toolkit/dropfile/dropfiles.hpp"

#include "pc/core/memory.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/dos.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace halyard;

// Changes single settings of the simulated PC. Each helper copies the settings in force, alters
// one member and puts the whole set back, so the others stay as they were.
class start_up_test : public setup_test::toolkit_fixture {
  protected:
    void use_share(bool share) {
        pc::machine_settings s = pc::machine();
        s.share = share;
        pc::set_machine_settings(s);
    }
    void use_desqview() {
        pc::machine_settings s = pc::machine();
        s.desqview = true;
        pc::set_machine_settings(s);
    }
};

TEST_F(start_up_test, options_in_their_fixed_order) {
    struct row {
        const char* tail;
        const char* irq;
        const char* address;
        long locked;
        const char* family;
    };
    // The order of words on the command line does not decide the family: WILDCAT RBBS and RBBS
    // WILDCAT both give WILDCAT, and DOOR32 wins over DOORSYS even when it comes last. A rate that
    // is not a number, as in LOCKED:FAST, gives 0 and no error.
    const std::vector<row> rows = {
        {"", "", "", 0, "PCB14"},
        {"LOCAL", "", "", 0, "LOCAL"},
        {"WILDCAT RBBS", "", "", 0, "WILDCAT"},
        {"RBBS WILDCAT", "", "", 0, "WILDCAT"},
        {"DOORSYS PCB121", "", "", 0, "DOORSYS"},
        {"PCB122 LOCAL", "", "", 0, "PCB122"},
        {"PCB121", "", "", 0, "PCB121"},
        {"LOCKED:19200", "", "", 19200, "PCB14"},
        {"RBBS LOCKED:38400", "", "", 38400, "RBBS"},
        {"LOCKED:115200 DOORSYS", "", "", 115200, "DOORSYS"},
        {"LOCKED:FAST", "", "", 0, "PCB14"},
        {"IRQ=5 ADDR=&H2E8", "IRQ=5", "ADDR=&H2E8", 0, "PCB14"},
        {"ADDR=&H3E8 LOCAL IRQ=7", "IRQ=7", "ADDR=&H3E8", 0, "LOCAL"},
        {"IRQ=5", "IRQ=5", "", 0, "PCB14"},
        {"NETWORK LOCKED:2400 IRQ=4 WILDCAT", "IRQ=4", "", 2400, "WILDCAT"},
        {"DOOR32", "", "", 0, "DOOR32"},
        {"DOOR32 WILDCAT LOCAL", "", "", 0, "DOOR32"},
        {"DOORSYS DOOR32", "", "", 0, "DOOR32"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tail);
        reset_state();
        // Rows that name no family expect PCB14, the value set here before the options are read.
        startup.bbs_type = bbs::pcb14;
        read_options(r.tail);
        EXPECT_EQ(startup.irq_option, r.irq);
        EXPECT_EQ(startup.address_option, r.address);
        EXPECT_EQ(startup.locked_baud, r.locked);
        EXPECT_EQ(family_of(startup.bbs_type).word, r.family);
    }
}

TEST_F(start_up_test, a_locked_rate_beyond_32_bits_is_an_overflow) {
    try {
        read_options("LOCKED:99999999999");
        // Without this line a call that throws nothing would let the test pass.
        ADD_FAILURE() << "no error";
    } catch (const pc::run_time_error& error) {
        EXPECT_EQ(error.number(), pc::rte::overflow);
    }
}

TEST_F(start_up_test, ps2_switches_the_port_table) {
    std::uint16_t base = 0;
    int irq = 0;
    // An empty tail gives the ordinary table first, so the PS2 values below are seen to differ for
    // the same port number.
    read_options("");
    ASSERT_EQ(port_get_hardware(3, base, irq), 0);
    EXPECT_EQ(base, 0x3E8);
    EXPECT_EQ(irq, 4);

    reset_state();
    read_options("PS2");
    // base and irq still hold 3E8 and 4 from the first half, so values left unwritten would fail
    // the checks below.
    ASSERT_EQ(port_get_hardware(3, base, irq), 0);
    EXPECT_EQ(base, 0x3220);
    EXPECT_EQ(irq, 3);
}

TEST_F(start_up_test, network_mode_and_the_sharing_retry_count) {
    struct row {
        bool share;
        const char* tail;
        bool network;
        int retries, delay;
    };
    // SHARE alone turns network mode on and raises the retries to 5 and the delay to 2. NETWORK
    // without SHARE turns the mode on but leaves both counts alone.
    for (const row& r : {row{false, "", false, 3, 1}, row{false, "NETWORK", true, 3, 1},
                         row{true, "", true, 5, 2}, row{true, "NETWORK LOCAL", true, 5, 2}}) {
        SCOPED_TRACE(std::string(r.tail) + (r.share ? " with SHARE" : " without SHARE"));
        reset_state();
        use_share(r.share);
        // A known start, set before the options are read: 3 and 1 afterwards mean that
        // read_options did not touch the counts.
        pc::dos::set_sharing_retry(3, 1);
        read_options(r.tail);
        EXPECT_EQ(startup.network_mode, r.network);
        EXPECT_EQ(pc::dos::sharing_retries(), r.retries);
        EXPECT_EQ(pc::dos::sharing_delay(), r.delay);
    }
}

TEST_F(start_up_test, a_local_start_reads_the_configuration_and_sets_the_start_values) {
    // These values differ from the ones expected below (9 against 0, 3 against 11, 5 against 300),
    // so the checks prove that the start wrote them. The null session end serves the same purpose.
    caller.time_credit = 9;
    input.input_colour = 3;
    input.inactivity_seconds = 5;
    set_session_end(nullptr);
    // The keys are queued first, since the test gets no turn to type while start_up_from runs. The
    // first line becomes the caller's name, expected in capitals.
    machine.type("john smith\ry\r");
    // Leading blanks and small letters must not keep the file name or LOCAL from being recognised.
    start_up_from("   doorconf.cfg local");
    EXPECT_EQ(session_end(), &close_door) << "the close is the session's end from now on";
    EXPECT_EQ(startup.bbs_type, bbs::local);
    EXPECT_EQ(startup.drop_file_path, "C:\\PCB\\PCBOARD.SYS");
    EXPECT_EQ(startup.bbs_name, "The Test Board");
    EXPECT_EQ(startup.sysop_first_name, "Sam");
    EXPECT_EQ(startup.sysop_last_name, "Sysop");
    EXPECT_EQ(startup.door_start_time, "12:00");
    EXPECT_EQ(startup.video_segment, 0xB800);
    EXPECT_EQ(startup.active_window, 1);
    EXPECT_EQ(input.input_colour, 11);
    EXPECT_EQ(input.inactivity_seconds, 300);
    EXPECT_EQ(caller.time_credit, 0);
    EXPECT_EQ(caller.caller_name, "JOHN SMITH");
    EXPECT_EQ(caller.sysop_name, "Sam Sysop");
}

TEST_F(start_up_test, video_segment_from_the_equipment_byte_and_desqview) {
    // All video bits set is how the BIOS reports a monochrome adapter, whose text page lies at
    // B000 instead of B800. The OR keeps the other equipment bits, and the byte must be in place
    // before the start reads it.
    pc::poke(
        pc::bios::data_segment, pc::bios::equipment_offset,
        static_cast<std::uint8_t>(pc::peek(pc::bios::data_segment, pc::bios::equipment_offset) |
                                  pc::bios::equipment_video_mask));
    machine.type("\r\r");
    start_up_from("DOORCONF.CFG LOCAL");
    EXPECT_EQ(startup.video_segment, 0xB000);

    reset_state();
    use_desqview();
    machine.type("\r\r");
    start_up_from("DOORCONF.CFG LOCAL");
    // The expected segment is asked of the DOS layer, so this test holds no address of its own for
    // DESQview.
    EXPECT_EQ(startup.video_segment, pc::dos::desqview_video_segment());
}

// As editors of today leave a configuration file: a byte-order mark, blanks around the lines,
// LF line ends. The drop file it names is found and its family recognised.
TEST_F(start_up_test, configuration_lines_lose_a_byte_order_mark_and_their_outer_blanks) {
    std::filesystem::create_directories(dir() / "BBS");
    std::filesystem::copy_file(std::filesystem::path(DROPFILE_FIXTURES) / "door_local_lf.sys",
                               dir() / "BBS" / "DOOR.SYS");
    pc::machine_settings s = pc::machine();
    // Index 2 is drive C, so C:\BBS\DOOR.SYS in the configuration leads to the copy made above in
    // the scratch directory.
    s.drives['C' - 'A'] = dir().string();
    pc::set_machine_settings(s);
    for (const char* end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end == std::string("\n") ? "LF" : "CR LF");
        reset_state();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // start_up_from opens it. Binary mode keeps the line ends as given. The blank after \xBF
        // also ends the escape; a C right behind it would be read as another hex digit.
        std::ofstream(dir() / "TODAY.CFG", std::ios::binary)
            << "\xEF\xBB\xBF  C:\\BBS\\DOOR.SYS " << end << " The Test Board  " << end << "Sam\t"
            << end << "  Sysop" << end;
        // The tail has no LOCAL, so the family and the local speed checked below come from the
        // drop file.
        start_up_from("TODAY.CFG");
        EXPECT_EQ(startup.drop_file_path, "C:\\BBS\\DOOR.SYS");
        EXPECT_EQ(startup.bbs_name, "The Test Board");
        EXPECT_EQ(startup.sysop_first_name, "Sam\t") << "only blanks are trimmed";
        EXPECT_EQ(startup.sysop_last_name, "Sysop");
        EXPECT_EQ(startup.bbs_type, bbs::door_sys);
        EXPECT_EQ(caller.caller_name, "SYSOP");
        EXPECT_EQ(caller.baud_rate, local_baud);
    }
}

TEST_F(start_up_test, a_configuration_of_fewer_than_four_lines_is_a_run_time_error) {
    try {
        start_up_from("SHORT.CFG LOCAL");
        ADD_FAILURE() << "no error";
    } catch (const pc::run_time_error& error) {
        EXPECT_EQ(error.number(), pc::rte::input_past_end);
    }
    // The error leaves the first row blank, unlike the failures of the configuration name, which
    // print a message there.
    EXPECT_EQ(trimmed(machine.row_text(1)), "");
}

TEST_F(start_up_test, a_configuration_that_cannot_be_opened_is_a_run_time_error) {
    // A directory counts as existing, as the file_exists test shows with SUBDIR, so the failure
    // comes from opening it.
    std::filesystem::create_directory(dir() / "CONF.DIR");
    EXPECT_THROW(start_up_from("CONF.DIR LOCAL"), pc::run_time_error);
    // A directory that does not exist is not "not found" to DOS: the open reports it.
    try {
        start_up_from("NODIR\\NOPE.CFG LOCAL");
        ADD_FAILURE() << "no error";
    } catch (const pc::run_time_error& error) {
        EXPECT_EQ(error.number(), pc::rte::path_not_found);
    }
}

// Failures of the configuration name: the message in light red, the example lines in yellow, on
// the local screen only, and exit code 0.
TEST_F(start_up_test, configuration_name_failures) {
    // EXPECT_EXIT matches this as a regular expression against the error output, so brackets and
    // parentheses are escaped. The closing $ rejects any row after the examples.
    const std::string examples =
        "row 02: \\[0E\\]Example: DOOR DOORCONF.CFG        \\(for local or remote use\\)\n"
        "row 03: \\[0E\\]         DOOR DOORCONF.CFG LOCAL  \\(for local mode use\\)\n$";
    struct row {
        const char* tail;
        std::string pattern;
    };
    // The first word must be the file name: LOCAL in front of DOORCONF.CFG counts as no file
    // given. A name that is given but not found is shown in capitals, without the examples.
    const std::vector<row> rows = {
        {"", "^row 01: \\[0C\\]No configuration file given!\n" + examples},
        {"    ", "^row 01: \\[0C\\]No configuration file given!\n" + examples},
        {"LOCAL", "^row 01: \\[0C\\]Must still include a configuration file for local mode use!\n" +
                      examples},
        {"local DOORCONF.CFG",
         "^row 01: \\[0C\\]Must still include a configuration file for local mode use!\n" +
             examples},
        {"nope.cfg LOCAL", "^row 01: \\[0C\\]Configuration file \\( NOPE.CFG \\) not found!\n$"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tail);
        // The statement runs in a child process, so the exit does not end the test program. The
        // report is arranged first because start_up_from does not return here.
        EXPECT_EXIT(
            {
                test_dump::report_at_end();
                start_up_from(r.tail);
            },
            ::testing::ExitedWithCode(0), r.pattern);
    }
}

TEST_F(start_up_test, file_exists_is_false_only_when_dos_finds_nothing) {
    std::filesystem::create_directory(dir() / "SUBDIR");
    struct row {
        const char* name;
        bool exists;
    };
    // Wildcards and directories count as existing. SUBDIR\NOPE.CFG is false because its directory
    // is there and holds no such file; NODIR\NOPE.CFG is true because a missing path is a
    // different DOS error, left for the open to report.
    for (const row& r : {row{"DOORCONF.CFG", true}, row{"doorconf.cfg", true}, row{"*.CFG", true},
                         row{"SUBDIR", true}, row{"NOPE.CFG", false}, row{"*.XYZ", false},
                         row{"SUBDIR\\NOPE.CFG", false}, row{"NODIR\\NOPE.CFG", true}})
        EXPECT_EQ(file_exists(r.name), r.exists) << r.name;
}

} // namespace
