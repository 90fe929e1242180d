// The real door as one node of a multi-node BBS runs it: often with nobody at the sysop's screen,
// so what goes wrong must reach the BBS's log (the door's standard error); hung up by the BBS with
// a caller at its own keyboard.
#include "tests/door/node_directory.hpp"
#include "tests/harness/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using door_test::node_directory;
using namespace std::chrono_literals;

constexpr auto step = 15s;

// The line the door writes to its standard error: its name, ": ", the text.
std::string log_line(const std::string& text) {
    return std::string(LYRAFON_PATH) + ": " + text + "\n";
}

// Every way start-up fails, with no console: the message goes to the log as one line, naming the
// file it is about, and the door ends with exit code 0. A LOCAL start cannot ask its questions
// and ends at once.
TEST(door_node, with_nobody_watching_start_up_failures_reach_the_log) {
    struct row {
        std::vector<std::string> args;
        const char* drop_file; // fixture put as C:\BBS\DOOR.SYS, or none
        std::string line;
    };
    const std::vector<row> rows = {
        {{}, nullptr, "No configuration file given!"},
        {{"LOCAL"}, nullptr, "Must still include a configuration file for local mode use!"},
        {{"NOPE.CFG"}, nullptr, "Configuration file ( NOPE.CFG ) not found!"},
        {{"SHORT.CFG"}, nullptr, "Run-time error 62: Input past end of file: SHORT.CFG"},
        {{"DOORCONF.CFG"}, nullptr, "Could not find ( C:\\BBS\\DOOR.SYS )!"},
        // The drop file gives a caller on COM1, which has no line here.
        {{"DOORCONF.CFG"},
         "DOOR1.SYS",
         "Error -9 opening comm port (comm port 1 at 2400 bit/s, from C:\\BBS\\DOOR.SYS)"},
        {{"DOORCONF.CFG", "LOCAL"},
         nullptr,
         "LOCAL needs the sysop's console to ask the caller's name, and there is none"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        node_directory dir;
        if (r.drop_file) dir.put_drop_file(r.drop_file);
        harness::session s(dir.run_logged(r.args, {{"PC_CONSOLE", "none"}}));
        EXPECT_EQ(s.wait_exit(step), 0);
        EXPECT_EQ(dir.read("bbs/node.log"), log_line(r.line));
        EXPECT_EQ(s.output(), "") << "nothing else, and nothing on standard output";
    }
}

// With the sysop's screen there, the log stays empty: the message is on the screen.
TEST(door_node, with_a_console_the_failure_is_only_on_the_screen) {
    node_directory dir;
    harness::session s(dir.run_logged({"NOPE.CFG"}));
    EXPECT_EQ(s.wait_exit(step), 0);
    s.wait_for_text("Configuration file ( NOPE.CFG ) not found!", 1s);
    EXPECT_NE(s.screen_text().find("Configuration file ( NOPE.CFG ) not found!"), std::string::npos)
        << s.screen_text();
    EXPECT_EQ(dir.read("bbs/node.log"), "");
}

// A DOOR.SYS caller at the BBS's own keyboard (COM0) has no carrier, but the BBS may still hang
// the door up: the session closes as on every other way out, and the drop file is written back.
TEST(door_node, a_hang_up_of_a_local_door_sys_caller_rewrites_the_drop_file) {
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        node_directory dir;
        dir.put_drop_file("DOOR0.SYS");
        const std::string before = dir.read("bbs/DOOR.SYS");
        harness::session s(dir.run({"DOORCONF.CFG"}));
        ASSERT_TRUE(s.wait_for_text("Please choose filename", step)) << s.screen_text();
        s.signal(sig);
        ASSERT_TRUE(s.wait_for_text("Carrier Dropped...", step)) << s.screen_text();
        EXPECT_EQ(s.wait_exit(step), 0);
        EXPECT_NE(s.screen_text().find("Returning you to Lyrafon Test Board"), std::string::npos)
            << s.screen_text();
        EXPECT_TRUE(s.terminal_restored());
        const std::string after = dir.read("bbs/DOOR.SYS");
        // The door's own lines are written again in the BBS's written form.
        EXPECT_EQ(after.substr(0, 15), "COM0:\r\n 2400 \r\n") << after;
        EXPECT_NE(after, before);
        EXPECT_NE(after.find("JOHN DOE\r\n"), std::string::npos) << after;
    }
}

} // namespace
