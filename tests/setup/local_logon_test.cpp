// The local log-on: what the sysop is asked, how the answers land in the caller record, and the
// fixed values of a local session.
#include "tests/setup/setup_fixture.hpp"

#include "pc/bios/bios.hpp"

#include <string>
#include <vector>

namespace {

using namespace halyard;

// Queues the sysop's two answers as keystrokes, runs the caller-data step of a local session, then
// checks what it left in the caller record, the output state and on the screen. The machine starts
// at 22:00, so the 500 minutes allowed run past midnight.
class local_log_on_test : public setup_test::toolkit_fixture {
  protected:
    local_log_on_test() : toolkit_fixture(22, 0, 0) {}
    void log_on(const std::string& name, const std::string& ansi) {
        startup.sysop_first_name = "Sam";
        startup.sysop_last_name = "Sysop";
        // The keys have to be waiting before read_caller_data asks for them. Each answer ends with
        // its own return, so an empty name still counts as an answer.
        machine.type(name + "\r" + ansi + "\r");
        // The caller's data of a local session: the log-on, then the caller's time starts.
        startup.bbs_type = bbs::local;
        read_caller_data();
    }
};

TEST_F(local_log_on_test, name_split_and_graphics_answer) {
    struct row {
        const char* typed;
        const char* ansi;
        const char* name;
        const char* first;
        const char* last;
        halyard::graphics graphics;
    };
    // The name splits at its first space only: "mary ann jones" gives MARY and ANN JONES, and "a
    // b" keeps its second space in the last name, " B". Graphics need an answer that begins with y
    // in either case, so "yes" counts but "maybe" and " y" do not.
    const std::vector<row> rows = {
        {"john smith", "y", "JOHN SMITH", "JOHN", "SMITH", graphics::ansi},
        {"sam", "yes", "SAM", "SAM", "", graphics::ansi},
        {"mary ann jones", "n", "MARY ANN JONES", "MARY", "ANN JONES", graphics::plain},
        {"a  b", "Y", "A  B", "A", " B", graphics::ansi},
        {"", "", "", "", "", graphics::plain},
        {"x", "maybe", "X", "X", "", graphics::plain},
        {"x", " y", "X", "X", "", graphics::plain},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.typed) + " / " + r.ansi);
        reset_state();
        log_on(r.typed, r.ansi);
        EXPECT_EQ(caller.caller_name, r.name);
        EXPECT_EQ(caller.caller_first_name, r.first);
        EXPECT_EQ(caller.caller_last_name, r.last);
        EXPECT_EQ(caller.graphics_mode, r.graphics);
    }
}

TEST_F(local_log_on_test, fixed_values_of_a_local_session) {
    log_on("john smith", "n");
    EXPECT_EQ(caller.data_bits, 8);
    EXPECT_EQ(caller.sysop_name, "Sam Sysop");
    EXPECT_EQ(caller.baud_rate, local_baud);
    EXPECT_EQ(caller.byte_limit, 999);
    EXPECT_EQ(caller.user_record, 0);
    EXPECT_EQ(caller.minutes_allowed, 500);
    EXPECT_EQ(caller.comm_port, 0);
    // Started at 22:00: minute 1320 + 500, past midnight on the session's own scale.
    EXPECT_EQ(caller.logoff_minute, 1820);
    EXPECT_EQ(caller.minutes_left, 500);
    EXPECT_EQ(caller.entry_time, "22:00");
    EXPECT_EQ(caller.page_bell, toggle_on);
    EXPECT_EQ(caller.caller_alarm, toggle_on);
    EXPECT_EQ(caller.screen_on, toggle_off);
    EXPECT_EQ(caller.printer_on, toggle_off);
    EXPECT_EQ(caller.node_number, 1);
    EXPECT_EQ(caller.conference, 0);
    EXPECT_EQ(output.current_foreground, 7);
    // Fields it does not name keep their start values.
    EXPECT_EQ(caller.city, std::string(field_width::city, '\0'));
    EXPECT_EQ(caller.com_device, "");
}

TEST_F(local_log_on_test, asks_on_a_cleared_screen_in_yellow_then_light_green) {
    // Fills the screen with coloured text first, so the blank rows checked at the end show that
    // the log-on cleared it.
    for (int row = 1; row <= 25; ++row)
        pc::bios::teletype("left over\r\n", 0x4F);
    log_on("john smith", "y");
    EXPECT_EQ(trimmed(machine.row_text(1)), "Please enter your full complete name? john smith");
    EXPECT_EQ(machine.attribute(1, 1), 0x0E);
    // The prompt and its trailing space take 38 columns, so column 39 is the first typed letter,
    // in the prompt's colour.
    EXPECT_EQ(machine.attribute(1, 39), 0x0E);
    EXPECT_EQ(trimmed(machine.row_text(2)), "Do you want ANSI graphics (Y/N)? y");
    EXPECT_EQ(machine.attribute(2, 1), 0x0A);
    for (int row = 3; row <= 25; ++row)
        EXPECT_EQ(trimmed(machine.row_text(row)), "") << row;
}

} // namespace
