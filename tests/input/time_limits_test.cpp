// Minutes left, the time warnings, time up and chat time given back, on a scripted clock.
#include "tests/input/input_fixture.hpp"

#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/session/caller_record.hpp"

#include <gtest/gtest.h>

namespace input_test {
namespace {

using halyard::caller;
using halyard::input;

// Drives the session's time accounting by setting the clock by hand and then asking what the time
// functions return, print or change. The usual path is set_clock for the moment of entry,
// enter_with to fix the logoff minute, set_clock again for a later moment, then minutes_left_now,
// time_check or print_text. Minutes count on past 1440 on the following day, so the results across
// midnight follow from plain subtraction. The tests share the global caller, input and output
// state, so those that loop over cases which enter again or set that state rebuild the fixture for
// each case.
class time_limits : public input_fixture {
  protected:
    // The caller's time starts as start-up starts it, with this many minutes.
    void enter_with(long minutes_allowed) {
        // The clock must already stand at the entry time here, and the allowance must be set
        // before the session clock starts: the logoff minute expected is the entry minute plus
        // this value.
        caller.minutes_allowed = minutes_allowed;
        halyard::start_session_clock();
    }
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    static int count_of(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

struct minutes_case {
    const char* name;
    int entry_second;
    long minutes_allowed;
    int later_second; // of the same day, or of the next day when next_day is set
    bool next_day;
    long expected_left;
};

TEST_F(time_limits, minutes_left_count_down_to_zero_also_across_midnight) {
    // Seconds are dropped before subtracting. Entry at 23:50 with 30 gives logoff minute 1430 + 30
    // = 1460; 23:59:59 is minute 1439, leaving 21, and 00:19:59 the next day is 1459, leaving 1.
    // Past the logoff minute the result stays 0 and doesn't go negative.
    const minutes_case cases[] = {
        {"at entry", hms(9, 0), 60, hms(9, 0), false, 60},
        {"last minute before the logoff minute", hms(9, 0), 60, hms(9, 59), false, 1},
        {"the logoff minute itself", hms(9, 0), 60, hms(10, 0), false, 0},
        {"long past the logoff minute", hms(9, 0), 60, hms(13, 0), false, 0},
        {"entry 23:50 with 30, still before midnight", hms(23, 50), 30, hms(23, 59, 59), false, 21},
        {"entry 23:50 with 30, at 00:10", hms(23, 50), 30, hms(0, 10), true, 10},
        {"entry 23:50 with 30, at 00:19:59", hms(23, 50), 30, hms(0, 19, 59), true, 1},
        {"entry 23:50 with 30, at 00:20", hms(23, 50), 30, hms(0, 20), true, 0},
        {"entry 23:50 with 30, no check until 00:45", hms(23, 50), 30, hms(0, 45), true, 0},
        {"entry before midnight, end long after it", hms(22, 0), 300, hms(2, 30), true, 30},
    };
    for (const minutes_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework runs SetUp and TearDown once per test, not per row, so the state left by
        // the previous row is cleared by hand, teardown first because a set-up is already in
        // force.
        TearDown();
        SetUp();
        set_clock(c.entry_second);
        enter_with(c.minutes_allowed);
        set_clock(c.later_second, c.next_day ? 1 : 0);
        EXPECT_EQ(halyard::minutes_left_now(), c.expected_left);
    }
}

TEST_F(time_limits, logoff_minute_of_a_late_entry_goes_past_1440) {
    set_clock(hms(23, 50));
    enter_with(30);
    EXPECT_EQ(caller.logoff_minute, 1460);
    // Ten past midnight on day 1 is 1440 + 10 = 1450, ten short of 1460.
    set_clock(hms(0, 10), 1);
    EXPECT_EQ(halyard::session_minute(), 1450);
    EXPECT_EQ(halyard::minutes_left_now(), 10);
}

TEST_F(time_limits, each_warning_is_given_once_with_bell_and_line_end) {
    start_remote_session();
    // Takes what the session start sent, so that the first step reads only its own output.
    line_output();
    struct step {
        long left;
        const char* text; // "" for no warning
        int warned_at_after;
    };
    // Repeated values show that a warning isn't given twice for the same minute. 6, 4 and 2 send
    // nothing and leave warned_at as it was.
    const step steps[] = {
        {6, "", 0}, {5, "You have 5 minutes remaining.", 5}, {5, "", 5},
        {4, "", 5}, {3, "You have 3 minutes remaining.", 3}, {3, "", 3},
        {2, "", 3}, {1, "You have 1 minute remaining.", 1},  {1, "", 1},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.left);
        halyard::time_check(s.left);
        const std::string sent = line_output();
        EXPECT_EQ(input.warned_at, s.warned_at_after);
        if (*s.text == '\0') {
            EXPECT_EQ(sent, "");
            continue;
        }
        // One line end before, the message in light red, the bell, one line end after.
        EXPECT_EQ(sent.substr(0, 2), "\r\n");
        EXPECT_NE(sent.find("\x1b[1;31;40m" + std::string(s.text)), std::string::npos)
            << visible(sent);
        EXPECT_NE(sent.find(std::string(s.text) + "\a\r\n"), std::string::npos) << visible(sent);
        EXPECT_EQ(count_of(screen_text(), s.text), 1);
    }
}

TEST_F(time_limits, the_output_path_shows_a_warning_with_the_next_text_only) {
    set_clock(hms(10, 0));
    enter_with(5);
    // No time_check is called here: printing alone must bring up the warning. The clock stands
    // still between the two prints, so the second finds 5 minutes again and must stay quiet.
    halyard::print_text("First text", 0, 1, 7);
    halyard::print_text("Second text", 0, 1, 7);
    const std::string screen = screen_text();
    EXPECT_EQ(count_of(screen, "You have 5 minutes remaining."), 1);
    EXPECT_LT(screen.find("You have 5 minutes remaining."), screen.find("First text"));
    EXPECT_EQ(caller.minutes_left, 5);
}

// The warning is light red; the text it came with goes on in the colour it was to be written in,
// on both screens.
TEST_F(time_limits, after_a_warning_the_colour_in_force_before_it_is_put_back) {
    struct colour_case {
        int foreground, background;
        std::uint8_t attribute;
    };
    // The attribute holds the foreground in the low four bits and the background above them: 15 on
    // 1 gives 0x1F. A foreground of 16 + 3 sets the top bit as well, giving 0x83.
    for (const colour_case& c :
         {colour_case{14, 0, 0x0E}, colour_case{15, 1, 0x1F}, colour_case{16 + 3, 0, 0x83}}) {
        SCOPED_TRACE(c.foreground);
        TearDown();
        SetUp();
        start_remote_session();
        line_output();
        set_clock(hms(10, 0));
        enter_with(5);
        // print_text is passed only a foreground; the background comes from this shared state, so
        // it is set first.
        halyard::output.current_background = c.background;
        halyard::print_text("Text", 0, 0, c.foreground);
        const std::string sequence = halyard::ansi_colour(c.foreground, c.background);
        const std::string sent = line_output();
        EXPECT_NE(sent.find("You have 5 minutes remaining.\a\r\n" + sequence + "Text"),
                  std::string::npos)
            << visible(sent);
        const int row = 3; // a line end, the warning, its line end, the text
        EXPECT_EQ(screen_row(row), "Text") << screen_text();
        EXPECT_EQ(attribute_at(row, 1), c.attribute);
        EXPECT_EQ(halyard::output.current_foreground, c.foreground);
        EXPECT_EQ(halyard::output.current_background, c.background);
    }
}

TEST_F(time_limits, no_time_left_at_the_first_text_ends_the_session) {
    set_clock(hms(10, 0));
    enter_with(0);
    typist.install(nullptr); // the goodbye's pauses need a running clock
    // The statement runs in a child process, so the exit ends that child and not the test run. The
    // pattern is matched against what the child wrote to standard error.
    EXPECT_EXIT(
        {
            report_at_exit();
            halyard::print_text("Menu", 0, 1, 7);
        },
        ::testing::ExitedWithCode(0),
        literal("Sorry, but your time is up!") + "(.|\n)*" + literal(session_ended));
}

TEST_F(time_limits, a_last_minute_that_passes_without_a_check_still_ends_the_session) {
    // An outside program runs from 00:15 to 00:25: no check falls inside the minute 00:20.
    set_clock(hms(23, 50));
    enter_with(30);
    set_clock(hms(0, 15), 1);
    EXPECT_EQ(halyard::minutes_left_now(), 5);
    set_clock(hms(0, 25), 1);
    // At 00:25 the session minute is 1465, five past the logoff minute 1460, yet the count must be
    // exactly 0 for the check below to mean time up.
    ASSERT_EQ(halyard::minutes_left_now(), 0);
    typist.install(nullptr);
    EXPECT_EXIT(
        {
            report_at_exit();
            halyard::time_check(halyard::minutes_left_now());
        },
        ::testing::ExitedWithCode(0), literal("Sorry, but your time is up!"));
}

TEST_F(time_limits, chat_time_is_given_back_in_whole_minutes) {
    struct chat_case {
        const char* name;
        int start;
        int seconds;
        long minutes_back;
    };
    // Part minutes are lost: 880 seconds are 14 minutes and 40 seconds, so 14 come back.
    const chat_case cases[] = {
        {"23:55:30 to 00:10:10", hms(23, 55, 30), 880, 14},
        {"59 seconds", hms(12, 0), 59, 0},
        {"one minute", hms(12, 0), 60, 1},
        {"just under three minutes", hms(12, 0), 179, 2},
    };
    for (const chat_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        set_clock(c.start);
        // Starting from values other than zero shows that the credit is added to both fields and
        // doesn't replace them.
        caller.logoff_minute = 1400;
        caller.time_credit = 3;
        // Read before the clock moves on, as the chat's length is measured from here to the time
        // of the credit call.
        const std::int64_t start = halyard::session_second();
        const int end = c.start + c.seconds;
        // Splits the end into time of day and day: 86130 + 880 = 87010 becomes second 610, or
        // 00:10:10, on day 1.
        set_clock(end % 86400, end / 86400);
        halyard::credit_chat_time(start);
        EXPECT_EQ(caller.logoff_minute, 1400 + c.minutes_back);
        EXPECT_EQ(caller.time_credit, 3 + c.minutes_back);
    }
}

} // namespace
} // namespace input_test
