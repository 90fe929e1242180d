// Drop files in the shapes BBS programs of today write them: what the caller record holds after
// reading, and the file the writer puts back, which keeps every line end, the byte-order mark and
// the BBS's own lines, and reads back as the same caller.
#include "dropfile_fixture.hpp"

#include <gtest/gtest.h>

namespace halyard::test {
namespace {

struct family_steps {
    void (*read)(const text_lines&);
    text_lines (*rewrite)(const text_lines&);
};
constexpr family_steps door_sys_steps{read_door_sys_lines, rewrite_door_sys};
constexpr family_steps callinfo_steps{read_callinfo_lines, rewrite_callinfo};
constexpr family_steps dorinfo_steps{read_dorinfo_lines, rewrite_dorinfo};

struct shape_case {
    const char* fixture;
    const char* shape; // what the file shows of its writer
    family_steps family;
    std::int32_t baud_rate;
    long comm_port;
    graphics graphics_mode;
    const char* caller_name;
    long minutes_allowed;
};

const shape_case shapes[] = {
    {"door_sys_com1_zero.sys", "the sysop's own session as COM1: at speed 0, port marked locked",
     door_sys_steps, local_baud, 0, graphics::ansi, "Sam Sysop", 90},
    {"door_sys_com0_lower.sys", "com0: in lower case, LF line ends", door_sys_steps, local_baud, 0,
     graphics::ansi, "Sam Sysop", 90},
    {"door_sys_com10.sys", "a byte-order mark, port COM10: at 115200", door_sys_steps, 115200, 10,
     graphics::ansi, "Sam Sysop", 90},
    {"callinfo_mixed_ends.bbs", "lines 1-16 CR LF, 17-29 LF, 30-31 CR LF; speed code 6",
     callinfo_steps, 38400, 1, graphics::ansi, "JANE ROE", 45},
    {"callinfo_crcrlf.bbs", "CR CR LF line ends (converted twice); speed code 7", callinfo_steps,
     57600, 2, graphics::ansi, "JANE ROE", 45},
    {"dorinfo_no_baud.def", "speed without the BAUD word, AVATAR graphics, LF line ends",
     dorinfo_steps, 57600, 1, graphics::avatar, "JANE ROE", 60},
};

using todays_writers = dropfile_session;

void expect_caller(const shape_case& c) {
    EXPECT_EQ(caller.baud_rate, c.baud_rate);
    EXPECT_EQ(caller.comm_port, c.comm_port);
    EXPECT_EQ(caller.graphics_mode, c.graphics_mode);
    EXPECT_EQ(caller.caller_name, c.caller_name);
    EXPECT_EQ(caller.minutes_allowed, c.minutes_allowed);
    EXPECT_EQ(caller.data_bits, 8);
}

TEST_F(todays_writers, each_shape_is_read_and_comes_back_with_its_own_line_ends) {
    for (const shape_case& c : shapes) {
        SCOPED_TRACE(std::string(c.fixture) + ": " + c.shape);
        reset_caller_record();
        reset_dropfile_state();
        pc::clock::use_scripted_clock(ten_o_clock);
        const std::string bytes = fixture_bytes(c.fixture);
        const text_lines file = split_text_lines(bytes);
        c.family.read(file);
        expect_caller(c);

        spend_minutes(0);
        const std::string written = join_lines(c.family.rewrite(file));
        const text_lines back = split_text_lines(written);
        EXPECT_EQ(back.before, file.before);
        ASSERT_EQ(back.lines.size(), file.lines.size());
        EXPECT_EQ(back.ends, file.ends);
        // The BBS's own lines after the door's come back as they were.
        EXPECT_EQ(back.lines.back(), file.lines.back());

        // Read again, the file describes the same caller.
        reset_caller_record();
        reset_dropfile_state();
        c.family.read(back);
        expect_caller(c);
    }
}

} // namespace
} // namespace halyard::test
