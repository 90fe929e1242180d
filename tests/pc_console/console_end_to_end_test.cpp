// The console of a real program on a pty: its last screen stays readable and the terminal is
// put back after a normal end, an uncaught run-time error and SIGTERM; keys typed on the
// terminal reach the program as BIOS keys; a terminal that stops reading holds nothing up. The
// console served on a socket: a viewer watches and types, the socket goes with the program.
#include "tests/harness/harness.hpp"
#include "tests/pc_console/console_viewer.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using console_test::console_viewer;

harness::options probe(std::string mode, int rows = 25, int cols = 80) {
    harness::options o;
    o.program = CONSOLE_PROBE_PATH;
    o.args = {std::move(mode)};
    o.rows = rows;
    o.cols = cols;
    return o;
}

TEST(console_end_to_end, normal_end_leaves_the_last_screen_and_the_terminal_as_found) {
    harness::session s(probe("fill"));
    ASSERT_EQ(s.wait_exit(10s), 0);
    EXPECT_EQ(s.row_text(1), "Row 01 in attribute 00");
    EXPECT_EQ(s.row_text(20), "Row 20 in attribute 77");
    EXPECT_EQ(s.row_text(21), "╔═╗ box ☺ ♥ café");
    EXPECT_EQ(s.row_text(22), "Goodbye from the probe");
    // Colours as the page had them: attribute 0Dh is light magenta on black, 1Eh yellow on blue,
    // 0Ch light red.
    auto row2 = s.colour(2, 1);
    EXPECT_EQ(row2.fg, harness::pc_colour_index(13));
    EXPECT_EQ(row2.bg, harness::pc_colour_index(0));
    auto box = s.colour(21, 1);
    EXPECT_EQ(box.fg, 11);
    EXPECT_EQ(box.bg, 4);
    EXPECT_EQ(s.colour(22, 1).fg, 9);
    // The cursor waits on the line below the goodbye, visible; the colours are reset.
    EXPECT_EQ(s.cursor(), std::make_pair(23, 1));
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_GT(s.output().rfind("\x1b[0m"), s.output().rfind("\x1b[0;"));
    EXPECT_TRUE(s.terminal_restored());
}

TEST(console_end_to_end, uncaught_run_time_error_is_reported_and_stays_readable) {
    harness::session s(probe("error"));
    int code = s.wait_exit(10s);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(s.row_text(1), "Opening the song");
    EXPECT_EQ(s.row_text(2), "Run-time error 53: File not found");
    EXPECT_EQ(s.row_text(3), "NOFILE.ORB");
    EXPECT_EQ(s.colour(2, 1).fg, 7);
    EXPECT_GE(s.cursor().first, 4);
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_TRUE(s.terminal_restored());
}

TEST(console_end_to_end, sigterm_while_waiting_for_a_key_restores_the_terminal) {
    harness::session s(probe("wait"));
    ASSERT_TRUE(s.wait_for_text("Press a key", 10s));
    EXPECT_FALSE(s.terminal_restored()); // raw while it runs
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(10s), 0);
    EXPECT_EQ(s.row_text(1), "Press a key");
    EXPECT_EQ(s.cursor(), std::make_pair(2, 1));
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_TRUE(s.terminal_restored());
}

TEST(console_end_to_end, a_key_wakes_the_waiting_program) {
    harness::session s(probe("wait"));
    ASSERT_TRUE(s.wait_for_text("Press a key", 10s));
    s.send("\x1b[21~");
    ASSERT_EQ(s.wait_exit(10s), 0);
    EXPECT_EQ(s.row_text(2), "Got 4400");
    EXPECT_TRUE(s.terminal_restored());
}

TEST(console_end_to_end, terminal_keys_arrive_as_bios_keys) {
    harness::session s(probe("keys"));
    ASSERT_TRUE(s.wait_for_text("Keys:", 10s));
    // F1 (xterm), F10, Alt-X, Up, a letter, Ctrl-C (a key, not a signal), Ctrl-S, Enter,
    // Backspace, e acute in UTF-8.
    s.send("\x1bOP\x1b[21~\x1bx\x1b[Aa\x03\x13\r\x7f\xc3\xa9");
    ASSERT_TRUE(s.wait_for_text("0082", 10s));
    EXPECT_EQ(s.row_text(1), "Keys: 3B00 4400 2D00 4800 1E61 2E03 1F13 1C0D 0E08 0082");
    s.send("\x1b"); // a lone Esc, after its timeout
    ASSERT_TRUE(s.wait_for_text("011B", 10s));
    s.send("q");
    EXPECT_EQ(s.wait_exit(10s), 0);
    EXPECT_TRUE(s.terminal_restored());
}

TEST(console_end_to_end, small_terminal_shows_a_notice_and_ends_cleanly) {
    harness::session s(probe("wait", 20, 60));
    ASSERT_TRUE(s.wait_for_text("The console needs 80 x 25.", 10s));
    EXPECT_NE(s.screen_text().find("This terminal is 60 x 20."), std::string::npos);
    s.send("k");
    EXPECT_EQ(s.wait_exit(10s), 0);
    EXPECT_TRUE(s.terminal_restored());
}

// A directory of the test's own for the probe's marker and the console's socket.
class scratch_directory {
  public:
    fs::path operator/(const std::string& name) const { return tree_.root / name; }

  private:
    pc::test::temp_tree tree_{pc::test::temp_tree::current::stay, "lyrafon-console"};
};

bool appears_within(const fs::path& file, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

harness::options churn(const fs::path& marker, const char* after, const char* until) {
    harness::options o = probe("churn");
    o.args.insert(o.args.end(), {after, until, marker.string()});
    return o;
}

TEST(console_end_to_end, a_terminal_that_stops_reading_holds_nothing_up_and_then_shows_the_latest) {
    scratch_directory scratch;
    harness::session s(churn(scratch / "churning", "2", "3"));
    ASSERT_TRUE(s.wait_for_text("Page", 10s)) << s.screen_text();
    // The terminal stops reading (Scroll Lock, a stopped ssh client): the program draws on and
    // gets to the end of its work.
    s.pause_reading(true);
    ASSERT_TRUE(appears_within(scratch / "churning", 20s)) << "the program was held up";
    // Reading again, the terminal ends up with the latest page, whole: the end of the work on
    // row 1 and one letter, the last page's, on every row below, not a mix of pages.
    s.pause_reading(false);
    auto latest_page_whole = [](const harness::session& t) {
        if (t.row_text(1).find("Churned") == std::string::npos) return false;
        const std::string last = t.row_text(2);
        if (last.size() != 79 || last.find_first_not_of(last[0]) != std::string::npos) return false;
        for (int row = 3; row <= 25; ++row)
            if (t.row_text(row) != last) return false;
        return true;
    };
    ASSERT_TRUE(s.wait_for(latest_page_whole, 10s)) << s.screen_text();
    s.send("q");
    EXPECT_EQ(s.wait_exit(10s), 0);
    EXPECT_TRUE(s.terminal_restored());
}

TEST(console_end_to_end, a_hang_up_is_seen_while_the_terminal_reads_nothing) {
    scratch_directory scratch;
    harness::session s(churn(scratch / "churning", "2", "600"));
    ASSERT_TRUE(s.wait_for_text("Page", 10s)) << s.screen_text();
    s.pause_reading(true);
    ASSERT_TRUE(appears_within(scratch / "churning", 20s)) << "the program was held up";
    s.signal(SIGHUP);
    EXPECT_EQ(s.wait_exit(10s), 0);
    EXPECT_TRUE(s.terminal_restored());
}

harness::options on_socket(std::string mode, const fs::path& socket) {
    harness::options o = probe(std::move(mode));
    o.env = {{"PC_CONSOLE", "unix:" + socket.string()}};
    return o;
}

TEST(console_end_to_end, a_viewer_on_the_socket_watches_and_types) {
    scratch_directory scratch;
    const fs::path socket = scratch / "node1.console";
    harness::session s(on_socket("keys", socket));
    console_viewer v;
    ASSERT_TRUE(v.connect(socket.string(), 10s));
    ASSERT_TRUE(v.wait_for_text("Keys:", 10s)) << v.screen_text();
    // The program's own terminal shows nothing of the console.
    EXPECT_EQ(s.screen_text().find("Keys:"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // F1 (xterm), F10, Alt-X, a letter: drawn back on the viewer's screen as the program shows
    // them.
    v.send("\x1bOP\x1b[21~\x1bxa");
    ASSERT_TRUE(v.wait_for_text("1E61", 10s)) << v.screen_text();
    EXPECT_EQ(v.row_text(1), "Keys: 3B00 4400 2D00 1E61");
    // The viewer leaves and another comes: drawn the whole page.
    v.close();
    console_viewer next;
    ASSERT_TRUE(next.connect(socket.string(), 10s));
    ASSERT_TRUE(next.wait_for_text("Keys: 3B00 4400 2D00 1E61", 10s)) << next.screen_text();
    next.send("q");
    EXPECT_EQ(s.wait_exit(10s), 0);
    // The viewer is let go at the end, and the socket file goes with the program.
    EXPECT_TRUE(next.wait_let_go(10s));
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    EXPECT_TRUE(s.terminal_restored());
}

// The viewer command the README gives the sysop, in a terminal of its own.
harness::options socat_viewer(const fs::path& socket) {
    harness::options o;
    o.program = "/usr/bin/socat";
    o.args = {"-,raw,echo=0,escape=0x1d", "UNIX-CONNECT:" + socket.string()};
    return o;
}

TEST(console_end_to_end, the_readmes_socat_viewer_watches_types_and_leaves_with_ctrl_bracket) {
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    scratch_directory scratch;
    const fs::path socket = scratch / "node1.console";
    harness::session program(on_socket("keys", socket));
    {
        // Once a viewer sees the screen, the socket is there for socat too.
        console_viewer first;
        ASSERT_TRUE(first.connect(socket.string(), 10s));
        ASSERT_TRUE(first.wait_for_text("Keys:", 10s));
    }

    harness::session sysop(socat_viewer(socket));
    ASSERT_TRUE(sysop.wait_for_text("Keys:", 10s)) << sysop.screen_text();
    sysop.send("\x1b[21~"); // F10 as the sysop's terminal sends it
    ASSERT_TRUE(sysop.wait_for_text("Keys: 4400", 10s)) << sysop.screen_text();
    sysop.send("\x1d"); // Ctrl-]: socat ends, the session goes on
    EXPECT_EQ(sysop.wait_exit(10s), 0);
    EXPECT_FALSE(program.exited());

    harness::session again(socat_viewer(socket));
    ASSERT_TRUE(again.wait_for_text("Keys: 4400", 10s)) << again.screen_text();
    again.send("q");
    EXPECT_EQ(program.wait_exit(10s), 0);
    // The console lets the viewer go at the end: socat ends by itself.
    EXPECT_EQ(again.wait_exit(10s), 0);
}

TEST(console_end_to_end, a_socket_path_taken_by_something_else_stops_the_program) {
    scratch_directory scratch;
    const fs::path taken = scratch / "node1.console";
    std::ofstream(taken) << "the sysop's notes\n";
    harness::session s(on_socket("wait", taken));
    EXPECT_EQ(s.wait_exit(10s), 1);
    // One line on standard error naming the variable.
    EXPECT_NE(s.output().find("PC_CONSOLE=unix:" + taken.string() + ": not a socket"),
              std::string::npos)
        << s.output();
    std::ifstream in(taken);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "the sysop's notes");
    EXPECT_TRUE(s.terminal_restored());
}

} // namespace
