// DOOR32.SYS: what the caller record holds after reading, and the line the file hands over.
#include "dropfile_fixture.hpp"

#include "pc/core/run_time_error.hpp"

#include <gtest/gtest.h>

namespace halyard::test {
namespace {

using door32 = dropfile_session;

struct door32_case {
    const char* fixture;
    std::int32_t baud_rate;
    long comm_port;
    std::string caller_line;
    const char *caller_name, *first_name, *last_name;
    long user_record, security_level, minutes_allowed, node_number;
    graphics graphics_mode;
};

TEST_F(door32, each_comm_type_fills_the_record_as_the_other_families_do) {
    const door32_case cases[] = {
        // A telnet caller: the socket at descriptor 7, spoken to with the telnet codec.
        {"door32_telnet.sys", 38400, 1, "fd:7,telnet", "Jane Roe", "Jane", "Roe", 17, 100, 60, 3,
         graphics::ansi},
        // The serial port PC_COM1 names; line 2 is a handle of another system and says nothing.
        {"door32_serial.sys", 19200, 1, "", "John Doe", "John", "Doe", 42, 20, 45, 2,
         graphics::avatar},
        // The sysop's own session, LF line ends and a byte-order mark, "max graphics".
        {"door32_local_bom.sys", local_baud, 0, "", "Sam Sysop", "Sam", "Sysop", 1, 255, 90, 1,
         graphics::ansi},
    };
    for (const door32_case& c : cases) {
        SCOPED_TRACE(c.fixture);
        reset_caller_record();
        reset_dropfile_state();
        read_door32_lines(fixture_lines(c.fixture));
        EXPECT_EQ(caller.baud_rate, c.baud_rate);
        EXPECT_EQ(caller.comm_port, c.comm_port);
        EXPECT_EQ(dropfile.caller_line, c.caller_line);
        EXPECT_EQ(caller.caller_name, c.caller_name);
        EXPECT_EQ(caller.caller_first_name, c.first_name);
        EXPECT_EQ(caller.caller_last_name, c.last_name);
        EXPECT_EQ(caller.user_record, c.user_record);
        EXPECT_EQ(caller.security_level, c.security_level);
        EXPECT_EQ(caller.minutes_allowed, c.minutes_allowed);
        EXPECT_EQ(caller.node_number, c.node_number);
        EXPECT_EQ(caller.graphics_mode, c.graphics_mode);
    }
}

TEST_F(door32, emulations) {
    const std::pair<std::string, graphics> cases[] = {
        {"0", graphics::plain},  {"1", graphics::ansi}, {"2", graphics::avatar},
        {"3", graphics::ansi},   {"4", graphics::ansi}, {"5", graphics::plain},
        {"-1", graphics::plain}, {"", graphics::plain},
    };
    for (const auto& [line, mode] : cases) {
        SCOPED_TRACE(line);
        text_lines file = fixture_lines("door32_telnet.sys");
        file.lines[9] = line;
        read_door32_lines(file);
        EXPECT_EQ(caller.graphics_mode, mode);
    }
}

// A telnet caller has no line rate; the port must still open at a rate the driver serves.
TEST_F(door32, a_telnet_callers_rate_is_one_the_port_can_open_at) {
    const std::pair<std::string, std::int32_t> cases[] = {
        {"38400", 38400},    {"115200", 115200}, {"14400", 14400}, {"0", 115200},
        {"1000000", 115200}, {"33600", 115200},  {"", 115200},
    };
    for (const auto& [line, rate] : cases) {
        SCOPED_TRACE(line);
        text_lines file = fixture_lines("door32_telnet.sys");
        file.lines[2] = line;
        read_door32_lines(file);
        EXPECT_EQ(caller.baud_rate, rate);
    }
    // On a serial line the rate is the line's own, as given.
    text_lines serial = fixture_lines("door32_serial.sys");
    serial.lines[2] = "33600";
    read_door32_lines(serial);
    EXPECT_EQ(caller.baud_rate, 33600);
}

TEST_F(door32, a_name_without_a_blank_and_a_short_file) {
    text_lines file = fixture_lines("door32_telnet.sys");
    file.lines[5] = "  SYSOP  ";
    read_door32_lines(file);
    EXPECT_EQ(caller.caller_name, "SYSOP");
    EXPECT_EQ(caller.caller_first_name, "SYSOP");
    EXPECT_EQ(caller.caller_last_name, "");

    file.lines.resize(10);
    try {
        read_door32_lines(file);
        ADD_FAILURE() << "no run-time error";
    } catch (const pc::run_time_error& e) {
        EXPECT_EQ(e.number(), pc::rte::input_past_end);
    }
}

TEST_F(door32, is_never_written_back) {
    const drop_file_family& family = family_of(bbs::door32);
    EXPECT_EQ(family.word, "DOOR32");
    EXPECT_NE(family.read, nullptr);
    EXPECT_EQ(family.rewrite, nullptr);
}

} // namespace
} // namespace halyard::test
