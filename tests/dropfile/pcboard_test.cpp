// PCBOARD.SYS in both layouts: fields read from the record, and the bytes the writers change.
#include "dropfile_fixture.hpp"

#include "pc/core/run_time_error.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <set>

namespace halyard::test {
namespace {

using namespace std::string_literals;
// The record stores the low byte first: bytes 00 04 give 0x0400, or 1024. The cast to 16 bits
// turns a set top bit back into the sign, so FF FF reads as -1.
std::int16_t int16_at(const bytes& data, std::size_t offset) {
    return static_cast<std::int16_t>(data[offset] | data[offset + 1] << 8);
}

// Reverses record_builder::real32, so a test can compare the seconds field as a number instead of
// as four raw bytes.
float real32_at(const bytes& data, std::size_t offset) {
    std::uint32_t bits = 0;
    // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a high byte
    // shifted by 24 could run into the sign bit.
    for (int i = 0; i < 4; ++i)
        bits |= std::uint32_t{data[offset + i]} << (8 * i);
    return std::bit_cast<float>(bits);
}

// The explicit width keeps zero bytes in the result, so callers must compare against literals with
// the s suffix when the field is zero-padded.
std::string text_at(const bytes& data, std::size_t offset, std::size_t width) {
    return {reinterpret_cast<const char*>(data.data()) + offset, width};
}

// A PCBoard 12 caller: 600 seconds left.
record_builder pcb12_caller() {
    // Exactly one record long, so the builder's fill loop adds no tail bytes after it.
    record_builder r(128);
    // Four toggles of two characters each, right-justified as the BBS may write them, then a blank
    // two-character flag and a four-character speed.
    r.text(0, " 0").text(2, "-1").text(4, " 0").text(6, "-1").text(8, "  ").text(10, "9600");
    // The time is a float in seconds at offset 76: 600 / 60 gives the 10 minutes the reading test
    // expects.
    r.text(14, "MARY ANN SMITH").int16(70, 99).real32(76, 600.0f);
    return r;
}

// Offsets a writer may change; every other byte must come back as it was.
void expect_only_changed(const bytes& before, const bytes& after, std::set<std::size_t> owned) {
    // The loop below indexes both arrays by the length of before, so a size mismatch has to end
    // the helper here. It ends only the helper; the calling test goes on.
    ASSERT_EQ(after.size(), before.size());
    // A byte in owned may change but need not, so tests check the new values of those bytes
    // separately.
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!owned.contains(i)) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
}

// Offsets from first up to but not including first + width: range(78, 2) is {78, 79}.
std::set<std::size_t> range(std::size_t first, std::size_t width) {
    std::set<std::size_t> s;
    for (std::size_t i = first; i < first + width; ++i)
        s.insert(i);
    return s;
}

// Union of two offset sets, so a test can add up the fields a writer owns. The left set is taken
// by value, which leaves the caller's own set unchanged.
std::set<std::size_t> operator+(std::set<std::size_t> a, const std::set<std::size_t>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

using pcboard = dropfile_session;

TEST_F(pcboard, reads_a_pcboard_14_caller) {
    read_pcboard_14_record(pcb14_caller().data());
    EXPECT_EQ(caller.screen_on, toggle_on);
    EXPECT_EQ(caller.printer_on, toggle_off);
    EXPECT_EQ(caller.page_bell, toggle_on);
    EXPECT_EQ(caller.caller_alarm, toggle_off);
    EXPECT_EQ(caller.sysop_next, toggle_on);
    EXPECT_EQ(caller.sysop_exit, toggle_off);
    EXPECT_EQ(caller.graphics_mode, graphics::ansi);
    EXPECT_EQ(caller.baud_rate, 2400);
    EXPECT_EQ(caller.user_record, 17);
    // The password keeps its zero-byte padding, unlike the name below, because the writer puts all
    // 12 bytes back.
    EXPECT_EQ(caller.password, "SECRET\0\0\0\0\0\0"s);
    EXPECT_DOUBLE_EQ(caller.byte_limit, 1024);
    EXPECT_EQ(caller.caller_name, "JOHN DOE"); // zero-byte padding removed
    EXPECT_EQ(caller.caller_first_name, "JOHN");
    EXPECT_EQ(caller.caller_last_name, "DOE");
    EXPECT_EQ(caller.minutes_allowed, 60);
    EXPECT_EQ(caller.node_number, 3);
    EXPECT_EQ(caller.com_device, "COM2:");
    EXPECT_EQ(caller.comm_port, 2);
    // The four bytes from offset 121 are held outside the caller record, for the writer to put
    // back.
    EXPECT_EQ(dropfile.pcboard_kept, (bytes{1, 2, 0, 0xFF}));
}

TEST_F(pcboard, pcboard_14_speeds_ports_and_local_callers) {
    struct line_case {
        std::string port_speed, connect_speed, port_digit;
        std::int32_t baud_rate;
        long comm_port;
        std::string com_device;
    };
    // The port speed wins (38400 over 14400) unless it is blank or 0, when the connect speed is
    // used. "Local", or a port digit of 0 or blank, makes the caller local whatever the speeds
    // say; "X" also gives port 0 but keeps 2400.
    const line_case cases[] = {
        {"19200", "Local", "1", local_baud, 1, "COM1:"},
        {"     ", "2400 ", "1", 2400, 1, "COM1:"},
        {"38400", "14400", "3", 38400, 3, "COM3:"},
        {"0    ", "9600 ", "4", 9600, 4, "COM4:"},
        {"2400 ", "2400 ", "0", local_baud, 0, "COM0:"},
        {"2400 ", "2400 ", " ", local_baud, 0, "COM :"},
        {"2400 ", "2400 ", "X", 2400, 0, "COMX:"},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.port_speed + "/" + c.connect_speed + "/" + c.port_digit);
        reset_caller_record();
        // Speeds are padded to the full five characters, since text() overwrites only as many
        // bytes as it is given and would leave the tail of "2400 " behind.
        read_pcboard_14_record(pcb14_caller()
                                   .text(13, c.port_speed)
                                   .text(18, c.connect_speed)
                                   .text(125, c.port_digit)
                                   .data());
        EXPECT_EQ(caller.baud_rate, c.baud_rate);
        EXPECT_EQ(caller.comm_port, c.comm_port);
        EXPECT_EQ(caller.com_device, c.com_device);
    }
}

TEST_F(pcboard, pcboard_14_single_bytes) {
    // Starts at 8 so that the 7 expected below can only have come from the record.
    caller.data_bits = 8;
    read_pcboard_14_record(pcb14_caller().text(11, "7").text(111, " ").data());
    EXPECT_EQ(caller.graphics_mode, graphics::plain);
    EXPECT_EQ(caller.data_bits, 7);
    // The node number is the byte's raw value, not a digit: a blank is 32.
    EXPECT_EQ(caller.node_number, 32);

    const std::pair<std::uint8_t, std::pair<int, int>> flags[] = {
        {'N', {toggle_on, toggle_off}},
        {'X', {toggle_off, toggle_on}},
        {' ', {toggle_off, toggle_off}},
        {0, {toggle_off, toggle_off}},
    };
    for (const auto& [flag, expected] : flags) {
        // Widened to int so the trace shows a number; a zero byte or a blank would be unreadable
        // as a character.
        SCOPED_TRACE(int{flag});
        reset_caller_record();
        read_pcboard_14_record(pcb14_caller().byte(8, flag).data());
        EXPECT_EQ(caller.sysop_next, expected.first);
        EXPECT_EQ(caller.sysop_exit, expected.second);
    }
}

TEST_F(pcboard, names_lose_trailing_blanks_and_zero_bytes) {
    // Blanks and zero bytes may alternate at the end, and both must go. The first blank splits the
    // name, so "MARY ANN SMITH" gives "MARY" and "ANN SMITH".
    const std::pair<std::string, std::pair<std::string, std::string>> names[] = {
        {"JOHN DOE                 ", {"JOHN", "DOE"}},
        {"JOHN DOE \0 \0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s, {"JOHN", "DOE"}},
        {"SYSOP\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s, {"SYSOP", ""}},
        {"MARY ANN SMITH           ", {"MARY", "ANN SMITH"}},
    };
    for (const auto& [field, split] : names) {
        SCOPED_TRACE(split.first);
        reset_caller_record();
        read_pcboard_14_record(pcb14_caller().text(84, field).data());
        // Trimming removes the joining blank when there is no last name: "SYSOP " becomes "SYSOP".
        EXPECT_EQ(caller.caller_name, trim_blanks(split.first + " " + split.second));
        EXPECT_EQ(caller.caller_first_name, split.first);
        EXPECT_EQ(caller.caller_last_name, split.second);
    }
}

TEST_F(pcboard, a_record_shorter_than_128_bytes_is_input_past_end) {
    bytes short_file = pcb14_caller().data();
    short_file.resize(127);
    // The unary plus turns each lambda into a plain function pointer, giving both the same type so
    // that one list can hold them. The second lambda also hides the extra layout argument.
    for (auto read : {+[](const bytes& b) { read_pcboard_14_record(b); },
                      +[](const bytes& b) { read_pcboard_12_record(b, bbs::pcb121); }}) {
        try {
            read(short_file);
            // Does not leave the test, so the second reader is still tried when the first one
            // fails to throw.
            ADD_FAILURE() << "no run-time error";
        } catch (const pc::run_time_error& error) {
            EXPECT_EQ(error.number(), pc::rte::input_past_end);
        }
    }
}

TEST_F(pcboard, pcboard_14_writer_changes_only_its_own_bytes) {
    const bytes before = pcb14_caller().text(2, " 0").data();
    read_pcboard_14_record(before);
    caller.sysop_exit = toggle_on; // both flags: "X" wins
    // The credit is added to what the record already holds at offset 78: 3 - 2 gives the 1 checked
    // below.
    caller.time_credit = -2;
    caller.page_bell = toggle_off;
    caller.printer_on = toggle_on;
    bytes after = rewrite_pcboard_14(before);
    EXPECT_EQ(text_at(after, 0, 8), "-1-10 0 ");
    EXPECT_EQ(after[8], 'X');
    EXPECT_EQ(int16_at(after, 78), 1);
    EXPECT_EQ(text_at(after, 40, 12), "SECRET\0\0\0\0\0\0"s);
    EXPECT_EQ(bytes(after.begin() + 121, after.begin() + 125), (bytes{1, 2, 0, 0xFF}));
    // Eight toggle bytes and the flag, the password, the credit and the four kept bytes. The 16
    // bytes after the record are outside these ranges, so they are checked too.
    expect_only_changed(before, after, range(0, 9) + range(40, 12) + range(78, 2) + range(121, 4));
}

TEST_F(pcboard, toggles_and_flags_are_written_as_pcboard_reads_them) {
    // Off is written left-justified as "0 ", although the record being rewritten has " 0".
    const std::pair<int, std::string> toggles[] = {{toggle_on, "-1"}, {toggle_off, "0 "}};
    for (const auto& [value, text] : toggles) {
        caller.screen_on = caller.printer_on = caller.page_bell = caller.caller_alarm = value;
        bytes after = rewrite_pcboard_14(pcb14_caller().data());
        EXPECT_EQ(text_at(after, 0, 8), text + text + text + text);
    }
    const std::tuple<int, int, char> flags[] = {
        {toggle_off, toggle_off, ' '},
        {toggle_on, toggle_off, 'N'},
        {toggle_off, toggle_on, 'X'},
        {toggle_on, toggle_on, 'X'},
    };
    for (const auto& [next, exit, flag] : flags) {
        caller.sysop_next = next;
        caller.sysop_exit = exit;
        EXPECT_EQ(rewrite_pcboard_14(pcb14_caller().data())[8], flag);
        // Braces build a two-character string here; parentheses would mean a count, and 'N' would
        // give 78 blanks.
        const std::string pcb12_flag{flag, ' '};
        EXPECT_EQ(text_at(rewrite_pcboard_12(pcb12_caller().data()), 8, 2), pcb12_flag);
    }
}

TEST_F(pcboard, reads_a_pcboard_12_caller) {
    startup.bbs_type = bbs::pcb122;
    // This layout's port follows from the BBS type passed in, not from the record: pcb122 gives
    // COM2 here and pcb121 gives COM1 below.
    read_pcboard_12_record(pcb12_caller().data(), bbs::pcb122);
    EXPECT_EQ(caller.screen_on, toggle_off);
    EXPECT_EQ(caller.printer_on, toggle_on);
    EXPECT_EQ(caller.page_bell, toggle_off);
    EXPECT_EQ(caller.caller_alarm, toggle_on);
    EXPECT_EQ(caller.baud_rate, 9600);
    EXPECT_EQ(caller.com_device, "COM2:");
    EXPECT_EQ(caller.comm_port, 2);
    EXPECT_EQ(caller.user_record, 99);
    EXPECT_EQ(caller.caller_first_name, "MARY");
    EXPECT_EQ(caller.caller_last_name, "ANN SMITH");
    EXPECT_EQ(caller.minutes_allowed, 10);
    EXPECT_EQ(caller.graphics_mode, graphics::plain);
    EXPECT_EQ(caller.node_number, 0);
    EXPECT_EQ(caller.sysop_next, toggle_off);

    // Both reads expect 10 minutes, so without a reset the second check could pass on the first
    // read's value.
    reset_caller_record();
    // The speed field is four characters wide, so "Local" arrives as "Loca". 659.5 seconds is
    // 10.99 minutes and is cut to 10, not rounded up.
    read_pcboard_12_record(pcb12_caller().text(10, "Loca").real32(76, 659.5f).data(), bbs::pcb121);
    EXPECT_EQ(caller.baud_rate, local_baud);
    EXPECT_EQ(caller.com_device, "COM1:");
    EXPECT_EQ(caller.comm_port, 1);
    EXPECT_EQ(caller.minutes_allowed, 10);
}

TEST_F(pcboard, pcboard_12_seconds_that_are_no_number_are_an_overflow) {
    // 1e30 is an ordinary finite float, but even divided by 60 it is far beyond what the minutes
    // can hold.
    for (float seconds :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
        SCOPED_TRACE(seconds);
        try {
            read_pcboard_12_record(pcb12_caller().real32(76, seconds).data(), bbs::pcb121);
            ADD_FAILURE() << "no run-time error";
        } catch (const pc::run_time_error& error) {
            EXPECT_EQ(error.number(), pc::rte::overflow);
        }
    }
}

TEST_F(pcboard, pcboard_12_writer_puts_back_the_seconds_left) {
    struct time_case {
        long spent, credit;
        float seconds;
    };
    // The time left is held at zero before the credit is added. In the last row 10 - 12 counts as
    // 0, and 4 minutes give 240 seconds; without that limit it would be 120.
    const time_case cases[] = {
        {3, 5, 720}, // 7 minutes left and 5 given back
        {10, 0, 0},  // time used up
        {12, 0, 0},  // the check came late: still nothing left
        {12, 4, 240},
    };
    for (const time_case& c : cases) {
        SCOPED_TRACE(c.spent);
        // spend_minutes moves the clock but works out the logoff minute from a fixed 10:00, so
        // minutes spent in earlier rows would otherwise add up.
        pc::clock::use_scripted_clock(ten_o_clock);
        const bytes before = pcb12_caller().data();
        read_pcboard_12_record(before, bbs::pcb121);
        // Must follow the read, because the logoff minute is computed from the minutes_allowed
        // just taken from the record.
        spend_minutes(c.spent);
        caller.time_credit = c.credit;
        bytes after = rewrite_pcboard_12(before);
        EXPECT_FLOAT_EQ(real32_at(after, 76), c.seconds);
        // The flag is two characters in this layout, so the writer owns ten leading bytes instead
        // of nine.
        expect_only_changed(before, after, range(0, 10) + range(76, 4));
    }
}

TEST_F(pcboard, a_record_read_and_written_with_no_change_comes_back_byte_for_byte) {
    // Toggles already in the form the writer uses, no time credit: nothing to change.
    const bytes pcb14 = pcb14_caller().text(0, "-10 -10 ").data();
    read_pcboard_14_record(pcb14);
    EXPECT_EQ(rewrite_pcboard_14(pcb14), pcb14);

    reset_caller_record();
    pc::clock::use_scripted_clock(ten_o_clock);
    const bytes pcb12 = pcb12_caller().text(0, "0 -10 -1").text(8, "  ").data();
    read_pcboard_12_record(pcb12, bbs::pcb121);
    // Moves no time but is still needed: it sets the logoff minute to 600 + 10 = 610, so the
    // writer finds 10 minutes left and writes the same 600 seconds.
    spend_minutes(0);
    EXPECT_EQ(rewrite_pcboard_12(pcb12), pcb12);
}

// The readers refuse a short record, but the writers extend it: 100 bytes in, a full record out.
TEST_F(pcboard, a_file_cut_short_is_written_back_as_one_whole_record) {
    bytes cut(100, ' ');
    EXPECT_EQ(rewrite_pcboard_14(cut).size(), pcboard_record_size);
    EXPECT_EQ(rewrite_pcboard_12(cut).size(), pcboard_record_size);
}

TEST_F(pcboard, a_time_credit_beyond_16_bits_is_an_overflow) {
    read_pcboard_14_record(pcb14_caller().int16(78, 32767).data());
    // One more than the field can hold: 32767 + 1 = 32768 does not fit a signed 16-bit integer,
    // and the writer must raise an error rather than wrap to a negative credit.
    caller.time_credit = 1;
    try {
        rewrite_pcboard_14(pcb14_caller().int16(78, 32767).data());
        FAIL() << "no run-time error";
    } catch (const pc::run_time_error& error) {
        EXPECT_EQ(error.number(), pc::rte::overflow);
    }
}

} // namespace
} // namespace halyard::test
