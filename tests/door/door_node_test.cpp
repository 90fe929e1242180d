// The real door as one node of a multi-node BBS runs it: often with nobody at the sysop's screen,
// so what goes wrong must reach the BBS's log (the door's standard error); hung up by the BBS with
// a caller at its own keyboard.
#include "tests/harness/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto step = 15s;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A door directory with the configuration files and the stand-in sender, and drive C: holding
// the BBS's node directory.
class node_directory {
  public:
    node_directory() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("lyrafon-node-" + std::string(info->name()) + "-" +
                                            std::to_string(std::random_device()()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "door");
        fs::create_directories(dir_ / "bbs");
        for (const char* name : {"SHORT.CFG", "portsend"})
            fs::copy_file(fs::path(DOOR_FIXTURES) / name, door() / name);
        std::ofstream(door() / "DOORCONF.CFG", std::ios::binary)
            << "C:\\BBS\\DOOR.SYS\r\nLyrafon Test Board\r\nSam\r\nSysop\r\n";
    }
    ~node_directory() {
        std::error_code ignored;
        fs::permissions(door(), fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }
    fs::path door() const { return dir_ / "door"; }
    fs::path drop_file() const { return dir_ / "bbs" / "DOOR.SYS"; }
    fs::path log() const { return dir_ / "bbs" / "node.log"; }
    void put_drop_file(const char* fixture) const {
        fs::copy_file(fs::path(DOOR_FIXTURES) / fixture, drop_file(),
                      fs::copy_options::overwrite_existing);
    }

    harness::options run(std::vector<std::string> args,
                         std::vector<std::pair<std::string, std::string>> env = {}) const {
        harness::options o;
        o.program = LYRAFON_PATH;
        o.args = std::move(args);
        o.cwd = door().string();
        o.env = {{"PC_DRIVE_C", dir_.string()}, {"PC_CLOCK", "10:00:00"}};
        for (auto& e : env)
            o.env.push_back(std::move(e));
        return o;
    }
    // The same, with the door's standard error (and only it) going to the file the BBS keeps as
    // the node's log.
    harness::options run_logged(std::vector<std::string> args,
                                std::vector<std::pair<std::string, std::string>> env = {}) const {
        harness::options o;
        o.program = "/bin/sh";
        o.args = {"-c", "exec \"$0\" \"$@\" 2>>\"" + log().string() + "\"", LYRAFON_PATH};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.cwd = door().string();
        o.env = {{"PC_DRIVE_C", dir_.string()}, {"PC_CLOCK", "10:00:00"}};
        for (auto& e : env)
            o.env.push_back(std::move(e));
        return o;
    }

  private:
    fs::path dir_;
};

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
        EXPECT_EQ(read_file(dir.log()), log_line(r.line));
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
    EXPECT_EQ(read_file(dir.log()), "");
}

// A DOOR.SYS caller at the BBS's own keyboard (COM0) has no carrier, but the BBS may still hang
// the door up: the session closes as on every other way out, and the drop file is written back.
TEST(door_node, a_hang_up_of_a_local_door_sys_caller_rewrites_the_drop_file) {
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        node_directory dir;
        dir.put_drop_file("DOOR0.SYS");
        const std::string before = read_file(dir.drop_file());
        harness::session s(dir.run({"DOORCONF.CFG"}));
        ASSERT_TRUE(s.wait_for_text("Please choose filename", step)) << s.screen_text();
        s.signal(sig);
        ASSERT_TRUE(s.wait_for_text("Carrier Dropped...", step)) << s.screen_text();
        EXPECT_EQ(s.wait_exit(step), 0);
        EXPECT_NE(s.screen_text().find("Returning you to Lyrafon Test Board"), std::string::npos)
            << s.screen_text();
        EXPECT_TRUE(s.terminal_restored());
        const std::string after = read_file(dir.drop_file());
        // The door's own lines are written again in the BBS's written form.
        EXPECT_EQ(after.substr(0, 15), "COM0:\r\n 2400 \r\n") << after;
        EXPECT_NE(after, before);
        EXPECT_NE(after.find("JOHN DOE\r\n"), std::string::npos) << after;
    }
}

} // namespace
