#include "tests/harness/harness.hpp"

#include <csignal>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

harness::options probe(std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
    harness::options o;
    o.program = COMMAND_PROBE_PATH;
    o.args = std::move(args);
    o.env = std::move(env);
    return o;
}

TEST(command_end_to_end, empty_command_is_the_sysops_shell_on_the_console) {
    harness::session s(probe({}, {{"SHELL", "/bin/sh"}}));
    ASSERT_TRUE(s.wait_for_text("probe running", 10s)) << s.screen_text();
    // The shell has the terminal in its normal mode: it echoes and reads lines.
    s.send("echo shell-$((40+2))\r");
    ASSERT_TRUE(s.wait_for_text("shell-42", 10s)) << s.screen_text();
    s.send("exit 5\r");
    ASSERT_TRUE(s.wait_for_text("probe back, code 5", 10s)) << s.screen_text();
    s.send("x");
    EXPECT_EQ(s.wait_exit(10s), 0);
    EXPECT_TRUE(s.terminal_restored());
}

TEST(command_end_to_end, a_program_run_from_the_command_line_gets_the_terminal) {
    harness::session s(probe({"head", "-n", "1"}));
    ASSERT_TRUE(s.wait_for_text("probe running", 10s)) << s.screen_text();
    s.send("typed for the child\r");
    ASSERT_TRUE(s.wait_for_text("probe back, code 0", 10s)) << s.screen_text();
    s.send("x");
    EXPECT_EQ(s.wait_exit(10s), 0);
}

TEST(command_end_to_end, hangup_ends_the_program_and_its_child) {
    harness::session s(probe({"sleep", "600"}));
    ASSERT_TRUE(s.wait_for_text("probe running", 10s)) << s.screen_text();
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(20s), 0);
    EXPECT_TRUE(s.terminal_restored());
}

} // namespace
