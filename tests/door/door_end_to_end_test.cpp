// The real door in a pty: start-up failures, a local session through every screen, the leaving
// and the error handler, read from the sysop's screen.
#include "tests/harness/harness.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The limit of one wait, not of a test: each wait for a text or for the exit starts it afresh.
constexpr auto step = 10s;

// Expected colours are written as PC attribute numbers, such as 12 for light red and 14 for
// yellow, and pass through here before they are compared with a cell's colour. Backgrounds go
// through it too.
int fg(int pc_colour) {
    return harness::pc_colour_index(pc_colour);
}

// A fresh directory holding the door's configuration and the stand-in sender.
class door_directory {
  public:
    // Each object has its own copies and so its own sent.log, which keeps one test's sender runs
    // out of another's list.
    door_directory() {
        for (const char* name : {"DOORCONF.CFG", "SHORT.CFG", "portsend"})
            tree_.copy_in(fs::path(DOOR_FIXTURES) / name, name);
    }
    std::string path() const { return tree_.root.string(); }
    // The command lines the stand-in sender was given, one per run.
    std::vector<std::string> sent() const {
        // With no log the stream does not open, the loop below ends at once and the list is empty,
        // which is how a test sees that no sender ran.
        std::ifstream in(tree_.path("sent.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

  private:
    pc::test::temp_tree tree_{pc::test::temp_tree::current::stay, "lyrafon-e2e"};
};

harness::options door_options(const door_directory& dir, std::vector<std::string> args) {
    harness::options o;
    o.program = LYRAFON_PATH;
    o.args = std::move(args);
    // Relative names on the command line, such as DOORCONF.CFG, are looked up from here.
    o.cwd = dir.path();
    return o;
}

bool screen_has(const harness::session& s, std::string_view text) {
    return s.screen_text().find(text) != std::string::npos;
}

// Gives the topmost row that holds the text, counted from 1, or 0 when no single row holds it. A
// caller must rule out 0 before it uses the result as a position.
int row_of(const harness::session& s, std::string_view text) {
    for (int row = 1; row <= 25; ++row)
        if (s.row_text(row).find(text) != std::string::npos) return row;
    return 0;
}

TEST(door_start_up, failures_show_their_message_and_end_with_exit_code_0) {
    // One start-up: the arguments, the message expected and whether the two example lines follow
    // it.
    struct row {
        std::vector<std::string> args;
        std::string message;
        bool examples;
    };
    const std::vector<row> rows = {
        {{}, "No configuration file given!", true},
        {{"LOCAL"}, "Must still include a configuration file for local mode use!", true},
        {{"local"}, "Must still include a configuration file for local mode use!", true},
        {{"NOPE.CFG", "LOCAL"}, "Configuration file ( NOPE.CFG ) not found!", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        door_directory dir;
        harness::session s(door_options(dir, r.args));
        EXPECT_EQ(s.wait_exit(step), 0);
        // The door has already ended; this gives its last output up to a second to reach the
        // screen. The result is not checked because the row lookup below fails the test if the
        // message is absent.
        s.wait_for_text(r.message, 1s);
        const int at = row_of(s, r.message);
        ASSERT_NE(at, 0) << s.screen_text();
        EXPECT_EQ(s.colour(at, 1).fg, fg(12));
        const std::string example = "Example: DOOR DOORCONF.CFG        (for local or remote use)";
        if (r.examples) {
            EXPECT_EQ(s.row_text(at + 1), example);
            EXPECT_EQ(s.row_text(at + 2), "         DOOR DOORCONF.CFG LOCAL  (for local mode use)");
            EXPECT_EQ(s.colour(at + 1, 1).fg, fg(14));
            // The second example is indented by nine blanks, the length of "Example: ", so its
            // first visible character is in column 10.
            EXPECT_EQ(s.colour(at + 2, 10).fg, fg(14));
        } else {
            EXPECT_FALSE(screen_has(s, example));
        }
        EXPECT_TRUE(s.terminal_restored());
        EXPECT_TRUE(dir.sent().empty());
    }
}

TEST(door_start_up, a_configuration_of_three_lines_ends_with_a_run_time_error_report) {
    door_directory dir;
    harness::session s(door_options(dir, {"SHORT.CFG", "LOCAL"}));
    // The run-time error ends with exit code 0 as well, so what tells this from a session is the
    // absent question and the empty sender log below.
    EXPECT_EQ(s.wait_exit(step), 0);
    // Nothing was asked: the session never began.
    EXPECT_FALSE(screen_has(s, "Please enter your full complete name"));
    EXPECT_TRUE(dir.sent().empty());
}

// Drives one local session. log_on starts the door and must come first, since the other helpers
// use the session it creates; it returns with the menu question on the screen. leave answers that
// question, so a test has to be back at the menu before calling it.
class local_session : public ::testing::Test {
  protected:
    door_directory dir;
    std::unique_ptr<harness::session> s;

    void log_on(std::string_view name, std::string_view ansi) {
        // The copied file is DOORCONF.CFG, so the lower-case spelling here also checks that the
        // door finds it, and takes LOCAL, whatever the case.
        s = std::make_unique<harness::session>(door_options(dir, {"doorconf.cfg", "local"}));
        ASSERT_TRUE(s->wait_for_text("Please enter your full complete name?", step))
            << s->screen_text();
        EXPECT_EQ(s->row_text(1), "Please enter your full complete name?");
        EXPECT_EQ(s->colour(1, 1).fg, fg(14));
        s->send(name);
        s->send("\r");
        ASSERT_TRUE(s->wait_for_text("Do you want ANSI graphics (Y/N)?", step)) << s->screen_text();
        EXPECT_EQ(s->colour(row_of(*s, "Do you want ANSI"), 1).fg, fg(10));
        s->send(ansi);
        s->send("\r");
        wait_for_menu();
    }
    void wait_for_menu() {
        ASSERT_TRUE(
            s->wait_for_text("Please choose filename (H = Help-Info/[ENTER] = Quit):", step))
            << s->screen_text();
    }
    // Enter is sent as a lone CR, with no LF that could count as a further key.
    void answer(std::string_view text) {
        s->send(text);
        s->send("\r");
    }
    void leave() {
        // An empty answer is Enter alone, which quits at the menu question. The goodbye is awaited
        // before the exit, and the terminal is checked once the process has ended.
        answer("");
        ASSERT_TRUE(s->wait_for_text("Please wait", step)) << s->screen_text();
        EXPECT_EQ(s->wait_exit(step), 0);
        EXPECT_TRUE(s->terminal_restored());
    }
};

TEST_F(local_session, the_empty_answer_sends_the_farewell_and_says_goodbye) {
    log_on("john smith", "y");
    // The start screen and the menu were sent with the first port's digit.
    EXPECT_NE(row_of(*s, "Door Status: Displaying Main Menu File"), 0) << s->screen_text();
    EXPECT_GE(row_of(*s, "Door Status: Displaying Main Menu File"), 24);
    leave();
    EXPECT_EQ(dir.sent(), (std::vector<std::string>{"0START.ORB", "0MENU.ORB", "0EXIT.ORB"}));

    const int closing = row_of(*s, "Closing Door . . . Click!");
    ASSERT_NE(closing, 0) << s->screen_text();
    EXPECT_EQ(s->colour(closing, 1).fg, fg(10));
    // find counts from 0 and colour from 1, hence the + 1: the dots are at offset 13 of "Closing
    // Door . . . Click!", so column 14 is checked.
    const int dots = static_cast<int>(s->row_text(closing).find(". . . ")) + 1;
    EXPECT_EQ(s->colour(closing, dots).fg, fg(13));
    const int click = static_cast<int>(s->row_text(closing).find("Click!")) + 1;
    EXPECT_EQ(s->colour(closing, click).fg, fg(12));
    const std::string returning = s->row_text(closing + 1);
    EXPECT_EQ(returning, "Returning you to Lyrafon Test Board . . . Please wait . . .");
    EXPECT_EQ(s->colour(closing + 1, 1).fg, fg(14));
    EXPECT_EQ(s->colour(closing + 1, static_cast<int>(returning.find(". . . ")) + 1).fg, fg(13));
    EXPECT_EQ(s->colour(closing + 1, static_cast<int>(returning.find("Please")) + 1).fg, fg(15));
    // The line has two groups of dots, so the last is found from the right. It ends the row, where
    // no blank follows it, so the pattern has none either.
    EXPECT_EQ(s->colour(closing + 1, static_cast<int>(returning.rfind(". . .")) + 1).fg, fg(13));
}

TEST_F(local_session, help_and_back_to_the_menu) {
    log_on("sam", "n");
    answer("h");
    ASSERT_TRUE(s->wait_for_text("Press RETURN to continue", step)) << s->screen_text();
    const int title = row_of(*s, "Information on ORB music files");
    ASSERT_NE(title, 0);
    EXPECT_EQ(s->row_text(title - 1), "I#I>0:");
    // The underline is as long as the title above it, 30 characters.
    EXPECT_EQ(s->row_text(title + 1), std::string(30, '-'));
    EXPECT_EQ(s->colour(title + 1, 1).fg, fg(12));
    EXPECT_EQ(s->row_text(title + 3),
              "All you need to do in this door is enter the filename of the file you wish");
    EXPECT_EQ(s->colour(title + 3, 1).fg, fg(11));
    EXPECT_EQ(s->row_text(title + 15), "Enjoy the music!");
    EXPECT_EQ(s->row_text(title + 17), "Press RETURN to continue");
    // Any key goes back, not only RETURN.
    s->send("x");
    // Help returns to the menu loop, which sends the menu file again; that is the second 0MENU.ORB
    // in the list below.
    wait_for_menu();
    leave();
    // Help is not a music name: nothing but the terminal screens was sent.
    EXPECT_EQ(dir.sent(),
              (std::vector<std::string>{"0START.ORB", "0MENU.ORB", "0MENU.ORB", "0EXIT.ORB"}));
}

TEST_F(local_session, a_music_name_is_confirmed_or_aborted) {
    log_on("sam", "n");
    answer("demo");
    ASSERT_TRUE(s->wait_for_text("] to abort", step)) << s->screen_text();
    const int ready = row_of(*s, "Ready to send music file: DEMO.ORB");
    ASSERT_NE(ready, 0) << s->screen_text();
    EXPECT_EQ(s->row_text(ready - 1), "I#I>0:");
    EXPECT_EQ(s->colour(ready, 1).fg, fg(12));
    // "Ready to send music file: " is 26 characters long, so the name starts in column 27 and has
    // a colour of its own.
    EXPECT_EQ(s->colour(ready, 27).fg, fg(11));
    EXPECT_EQ(s->row_text(ready + 2), "Press [ENTER] to start or [A] to abort");
    EXPECT_EQ(s->colour(ready + 2, 1).fg, fg(9));
    // Columns 8 and 28 are the E of ENTER and the A between the brackets: the keys are white, the
    // text around them light blue.
    EXPECT_EQ(s->colour(ready + 2, 8).fg, fg(15));
    EXPECT_EQ(s->colour(ready + 2, 28).fg, fg(15));
    s->send("A");
    wait_for_menu();
    leave();
    EXPECT_EQ(dir.sent(),
              (std::vector<std::string>{"0START.ORB", "0MENU.ORB", "0MENU.ORB", "0EXIT.ORB"}));
}

TEST_F(local_session, a_confirmed_name_is_sent_inside_the_box) {
    log_on("sam", "y");
    answer("demo");
    ASSERT_TRUE(s->wait_for_text("] to abort", step)) << s->screen_text();
    // A blank starts the transmission just as Enter does; the key that aborts is A.
    s->send(" ");
    ASSERT_TRUE(s->wait_for_text(" Playing Back music in buffer  ", step)) << s->screen_text();
    // ANSI graphics: every piece is where goto_xy put it.
    auto repeat = [](std::string_view piece, int n) {
        // A box character takes several bytes in UTF-8, so std::string(n, c), which repeats a
        // single char, cannot build these runs.
        std::string text;
        for (int i = 0; i < n; ++i)
            text += piece;
        return text;
    };
    const std::string margin(11, ' ');
    // The box is 54 columns wide, from column 12 to 65: two frame characters with 52 columns
    // between them.
    const std::string empty = margin + "\u2551" + std::string(52, ' ') + "\u2551";
    // The inside of each row must come to 52 columns. The top row has 4 + 11 for "[ Sending ]" +
    // 37, the file name row 23 + 29. The character between ADLIB and Data is a no-break space, and
    // a plain blank would not compare equal.
    const std::vector<std::string> box = {
        margin + "\u2554" + repeat("\u2550", 4) + "[ Sending ]" + repeat("\u2550", 37) + "\u2557",
        empty,
        empty,
        margin + "\u2551     Transmitting ADLIB\u00A0Data File" + std::string(19, ' ') + "\u2551",
        empty,
        margin + "\u2551     FileName: DEMO.ORB" + std::string(29, ' ') + "\u2551",
        empty,
        margin + "\u2551" + std::string(11, ' ') + " Playing Back music in buffer  " +
            std::string(10, ' ') + "\u2551",
        margin + "\u255A" + repeat("\u2550", 52) + "\u255D",
    };
    for (int row = 1; row <= 4; ++row)
        EXPECT_EQ(s->row_text(row), "") << "row " << row;
    // Screen row 5 is box[0] and row 13 is box[8], so the list must keep its nine entries.
    for (int row = 5; row <= 13; ++row)
        EXPECT_EQ(s->row_text(row), box[static_cast<std::size_t>(row - 5)]) << "row " << row;
    // Column 25 is the P of Playing: the frame is in column 12, eleven blanks follow, and the text
    // itself starts with a blank in column 24.
    EXPECT_EQ(s->colour(12, 25).fg, fg(11));
    EXPECT_EQ(s->colour(12, 25).bg, fg(1));
    EXPECT_EQ(s->colour(5, 12).fg, fg(15));
    EXPECT_EQ(s->colour(5, 12).bg, fg(1));
    // Column 11 is the last of the margin and stays black; the blue starts with the frame in
    // column 12.
    EXPECT_EQ(s->colour(5, 11).bg, fg(0));
    // Column 28 is the first letter of the file name, which must keep the blue of the box behind
    // it.
    EXPECT_EQ(s->colour(10, 28).bg, fg(1));
    wait_for_menu();
    leave();
    EXPECT_EQ(dir.sent(), (std::vector<std::string>{"0START.ORB", "0MENU.ORB", "0DEMO.ORB",
                                                    "0MENU.ORB", "0EXIT.ORB"}));
}

TEST_F(local_session, a_name_that_is_not_a_plain_base_name_is_not_sent) {
    log_on("sam", "n");
    const std::string prompt = "Please choose filename (H = Help-Info/[ENTER] = Quit):";
    for (const char* name : {"a:b", "..\\x", "x.orb", "a|b"}) {
        answer(name);
        std::string ready = "Ready to send music file: " + std::string(name) + ".ORB";
        for (char& c : ready)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The loop above put the whole line in upper case, the fixed words included. The first 26
        // characters are put back, which leaves the name: x.orb is awaited as X.ORB.ORB, since the
        // extension is added to whatever was typed.
        ready.replace(0, 26, "Ready to send music file: ");
        ASSERT_TRUE(s->wait_for_text(ready, step)) << s->screen_text();
        s->send("\r");
        // The menu comes again below the confirmation, once the menu screen has been sent.
        ASSERT_TRUE(s->wait_for(
            [&](const harness::session& h) {
                // Both lookups give the topmost match, or 0 for none. The question left from
                // before the confirmation stands above it and does not count; once the
                // confirmation has gone from the screen, the question on any row will do.
                return row_of(h, prompt) > row_of(h, "Ready to send music file: ");
            },
            step))
            << s->screen_text();
    }
    leave();
    EXPECT_FALSE(screen_has(*s, "Sending"));
    std::vector<std::string> expected = {"0START.ORB"};
    // Five menus: the one after log-on and one after each of the four refused names.
    for (int i = 0; i < 5; ++i)
        expected.push_back("0MENU.ORB");
    expected.push_back("0EXIT.ORB");
    EXPECT_EQ(dir.sent(), expected);
}

TEST_F(local_session, a_run_time_error_goes_to_the_error_handler_then_the_close) {
    // The screen cannot be saved around the sender: the temporary directory the door keeps its
    // save file under does not exist.
    harness::options o = door_options(dir, {"DOORCONF.CFG", "LOCAL"});
    o.env.emplace_back("TMPDIR", dir.path() + "/no-such-directory");
    s = std::make_unique<harness::session>(o);
    ASSERT_TRUE(s->wait_for_text("Please enter your full complete name?", step));
    // log_on cannot be used here because it ends by waiting for the menu, which this session does
    // not reach.
    s->send("sam\r");
    ASSERT_TRUE(s->wait_for_text("Do you want ANSI graphics (Y/N)?", step));
    s->send("n\r");
    // Read while the goodbye is still under way: at the end the screen moves up below the cursor.
    // The code's line comes after the report's, so it is the one to wait for.
    ASSERT_TRUE(s->wait_for_text("Error Code:", step)) << s->screen_text();
    const int report = row_of(*s, "An error has occured, please notify the Sysop!");
    ASSERT_NE(report, 0) << s->screen_text();
    const std::string code = s->row_text(report + 1);
    // The second blank before 76 is the place of a minus sign; a negative number fills it.
    EXPECT_EQ(code, "Error Code:  76"); // path not found
    ASSERT_TRUE(s->wait_for_text("Please wait", step)) << s->screen_text();
    EXPECT_EQ(s->wait_exit(step), 0);
    EXPECT_NE(row_of(*s, "Closing Door . . . Click!"), 0);
    // The failure comes before the first sender run, so not even the start file is in the log, and
    // the close after an error adds no farewell file.
    EXPECT_TRUE(dir.sent().empty());
    EXPECT_TRUE(s->terminal_restored());
}

} // namespace
