// A child program's console output lands on the video page: it stays on the screen when the
// parent writes on after the child, the console's repaint included.
#include "tests/harness/harness.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

harness::options probe(const std::string& command_line,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
    harness::options o;
    o.program = COMMAND_PROBE_PATH;
    // The probe runs its command tail as one DOS command line.
    std::string word;
    for (char c : command_line) {
        if (c == ' ') {
            if (!word.empty()) o.args.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) o.args.push_back(word);
    o.env = std::move(env);
    return o;
}

// Runs the command line in the probe and waits until the probe is back from it and waiting for
// a key, with the screen repainted after the child.
void run_to_probe_back(harness::session& s) {
    ASSERT_TRUE(s.wait_for_text("probe back, code", 10s)) << s.screen_text();
}

void finish(harness::session& s) {
    s.send("x");
    EXPECT_EQ(s.wait_exit(10s), 0);
    EXPECT_TRUE(s.terminal_restored());
}

TEST(child_output_end_to_end, child_lines_stay_on_the_page_in_order_after_the_repaint) {
    harness::session s(probe("child_writer lines"));
    run_to_probe_back(s);
    const char* rows[] = {"probe running", "child line 1", "child line 2", "child line 3 on errors",
                          "probe back, code 0"};
    for (int row = 1; row <= 5; ++row)
        EXPECT_EQ(s.row_text(row), rows[row - 1]) << s.screen_text();
    EXPECT_EQ(s.row_text(6), "") << s.screen_text();
    finish(s);
}

TEST(child_output_end_to_end, escape_sequences_are_dropped_and_utf8_shown_in_the_code_page) {
    harness::session s(probe("child_writer controls"));
    run_to_probe_back(s);
    EXPECT_EQ(s.row_text(2), "red plain shown") << s.screen_text();
    EXPECT_EQ(s.row_text(3), "link end") << s.screen_text();
    EXPECT_EQ(s.row_text(4), "a       b       c") << s.screen_text();
    // Both shades exist in CP437; the two CJK characters do not.
    EXPECT_EQ(s.row_text(5), "caf\u00e9 \u2591\u2592 ?? end") << s.screen_text();
    EXPECT_EQ(s.row_text(6), "probe back, code 0") << s.screen_text();
    // In light grey, like the program's own output, not in the child's red.
    EXPECT_EQ(s.colour(2, 1).fg, harness::pc_colour_index(7));
    finish(s);
}

TEST(child_output_end_to_end, output_past_the_last_row_scrolls_the_page) {
    harness::session s(probe("child_writer many"));
    run_to_probe_back(s);
    // 32 lines in all (probe, 30 child lines, probe back), the cursor on a fresh last row.
    for (int row = 1; row <= 23; ++row)
        EXPECT_EQ(s.row_text(row), "line " + std::to_string(row + 7)) << s.screen_text();
    EXPECT_EQ(s.row_text(24), "probe back, code 0") << s.screen_text();
    finish(s);
}

TEST(child_output_end_to_end, redirected_output_leaves_the_page_and_errors_still_show) {
    harness::session s(probe("child_writer lines >NUL"));
    run_to_probe_back(s);
    EXPECT_EQ(s.row_text(2), "child line 3 on errors") << s.screen_text();
    EXPECT_EQ(s.row_text(3), "probe back, code 0") << s.screen_text();
    EXPECT_EQ(s.screen_text().find("child line 1"), std::string::npos) << s.screen_text();
    finish(s);
}

TEST(child_output_end_to_end, the_child_reads_keys_from_the_terminal_and_its_prompt_shows_first) {
    harness::session s(probe("child_writer key"));
    // The prompt is drawn while the child still runs and waits.
    ASSERT_TRUE(s.wait_for_text("press a key:", 10s)) << s.screen_text();
    s.send("k\r");
    run_to_probe_back(s);
    EXPECT_EQ(s.row_text(2), "press a key: got k") << s.screen_text();
    finish(s);
}

TEST(child_output_end_to_end, the_child_writes_to_a_terminal_the_size_of_the_page) {
    harness::session s(probe("child_writer size"));
    run_to_probe_back(s);
    EXPECT_EQ(s.row_text(2), "terminal 80x25") << s.screen_text();
    finish(s);
}

// The standard handles are the caller's line then: a child driving the port (the sender) needs
// them as they are, so they are not taken for the page.
TEST(child_output_end_to_end, with_the_callers_line_on_the_standard_handles_the_child_keeps_them) {
    harness::session s(probe("child_writer lines", {{"PC_COM1", "stdio"}}));
    ASSERT_TRUE(s.wait_for(
        [](const harness::session& t) {
            return t.output().find("child line 3 on errors") != std::string::npos;
        },
        10s))
        << s.output();
    // The line is in raw mode while in use: the child's bytes reach it exactly as written.
    EXPECT_NE(s.output().find("child line 1\nchild line 2\n"), std::string::npos) << s.output();
}

// A sysop terminal that stops reading while a child writes much holds up neither the child nor the
// program: the child's output is taken in and the page kept up to date, and once the terminal reads
// again it is shown the latest page.
TEST(child_output_end_to_end, a_terminal_that_stops_reading_holds_up_no_child) {
    pc::test::temp_tree scratch(pc::test::temp_tree::current::stay, "child-flood");
    const std::filesystem::path done = scratch.root / "done";
    harness::session s(probe("child_writer flood " + done.string()));
    // From the start, its buffer full: the terminal takes nothing.
    s.pause_reading(true, true);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(std::filesystem::exists(done)) << "the child was held up by the terminal";
    s.pause_reading(false);
    run_to_probe_back(s);
    EXPECT_NE(s.screen_text().find("flood line 5000 of"), std::string::npos) << s.screen_text();
    finish(s);
}

} // namespace
