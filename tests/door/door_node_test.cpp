// The real door as one node of a multi-node BBS runs it: often with nobody at the sysop's screen,
// so what goes wrong must reach the BBS's log (the door's standard error); hung up by the BBS with
// a caller at its own keyboard; beside other nodes in one installed door directory, which it may
// not be allowed to write.
#include "tests/door/node_directory.hpp"
#include "tests/harness/caller_line.hpp"
#include "tests/harness/harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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

// With nobody watching, the error handler's report reaches the log too, with what failed: here
// the screen save file, whose temporary directory does not exist.
TEST(door_node, with_nobody_watching_the_error_report_reaches_the_log) {
    node_directory dir;
    dir.put_drop_file("DOOR1.SYS");
    harness::caller_line caller;
    const std::string missing = dir.path("no-such-directory").string();
    harness::session s(dir.run_logged(
        {"DOORCONF.CFG"},
        {{"PC_CONSOLE", "none"}, {"PC_COM1", caller.setting()}, {"TMPDIR", missing}}));
    caller.program_started();
    EXPECT_TRUE(caller.wait_for("Error Code:  76", step)) << caller.received();
    EXPECT_TRUE(caller.wait_for("Returning you to", step)) << caller.received();
    EXPECT_EQ(s.wait_exit(step), 0);
    EXPECT_EQ(dir.read("bbs/node.log"),
              log_line("An error has occured, please notify the Sysop! Error Code:  76 (Path not "
                       "found: " +
                       missing + ")"));
}

// One node's session in a local log-on, on its own pty.
struct local_node {
    std::unique_ptr<harness::session> s;

    void log_on(harness::options o) {
        s = std::make_unique<harness::session>(std::move(o));
        ASSERT_TRUE(s->wait_for_text("Please enter your full complete name?", step))
            << s->screen_text();
        s->send("sam\r");
        ASSERT_TRUE(s->wait_for_text("Do you want ANSI graphics (Y/N)?", step)) << s->screen_text();
        s->send("y\r");
        ASSERT_TRUE(s->wait_for_text("Please choose filename", step)) << s->screen_text();
    }
    void send_music(std::string_view name) {
        s->send(std::string(name) + "\r");
        ASSERT_TRUE(s->wait_for_text("] to abort", step)) << s->screen_text();
        s->send(" ");
        ASSERT_TRUE(s->wait_for_text(" Playing Back music in buffer  ", step)) << s->screen_text();
        // The menu's question again, below the box.
        ASSERT_TRUE(s->wait_for(
            [](const harness::session& h) {
                for (int row = 14; row <= 23; ++row)
                    if (h.row_text(row).find("Please choose filename") != std::string::npos)
                        return true;
                return false;
            },
            step))
            << s->screen_text();
    }
    void leave() {
        s->send("\r");
        ASSERT_TRUE(s->wait_for_text("Please wait", step)) << s->screen_text();
        EXPECT_EQ(s->wait_exit(step), 0);
        EXPECT_TRUE(s->terminal_restored());
        EXPECT_EQ(s->screen_text().find("An error has occured"), std::string::npos)
            << s->screen_text();
    }
};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool wait_for_file(const fs::path& path) {
    for (int turn = 0; turn < 300 && !fs::exists(path); ++turn)
        ::usleep(50'000);
    return fs::exists(path);
}

// Two nodes run the one installed door in one directory: node 1's sysop is in the DOS shell (F5)
// with the screen saved while node 2's caller has a file sent, which saves and restores node 2's
// screen. Each keeps its save file in a directory of its own, so node 1 comes back to its screen
// and nobody is thrown out; the shared directory is left as it was.
TEST(door_node, two_nodes_in_one_door_directory_one_in_its_shell_one_transmitting) {
    node_directory dir;
    const fs::path tmp = dir.path("tmp");
    fs::create_directories(tmp);
    // The sysop's shell: says it runs, then waits until the test lets it go (or gives up).
    const fs::path started = dir.path("shell-started"), release = dir.path("shell-release");
    const fs::path shell = dir.file(
        "shell", "#!/bin/sh\n: > '" + started.string() + "'\nn=0\nwhile [ ! -e '" +
                     release.string() + "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n");
    fs::permissions(shell, fs::perms::owner_exec, fs::perm_options::add);
    const std::vector<std::string> door_files_before = names_in(dir.door());

    local_node node1, node2;
    node1.log_on(dir.run({"DOORCONF.CFG", "LOCAL"}, {{"SHELL", shell.string()}, {"TMPDIR", tmp}}));
    node1.s->send("\x1b[15~"); // F5
    ASSERT_TRUE(wait_for_file(started)) << node1.s->screen_text();
    // Node 1's screen is saved in its own directory under $TMPDIR, which only it may enter.
    const std::vector<std::string> saved = names_in(tmp);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(names_in(tmp / saved[0]), std::vector<std::string>{"HY40.BSV"});
    struct stat st {};
    ASSERT_EQ(::stat((tmp / saved[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    node2.log_on(dir.run({"DOORCONF.CFG", "LOCAL"}, {{"TMPDIR", tmp}}));
    node2.send_music("demo");
    node2.leave();

    fs::create_directory(release);
    ASSERT_TRUE(node1.s->wait_for_text("Thank you for waiting!", step)) << node1.s->screen_text();
    // The screen from before the shell is back.
    EXPECT_NE(node1.s->screen_text().find("Please choose filename"), std::string::npos)
        << node1.s->screen_text();
    node1.leave();

    EXPECT_EQ(dir.sent(),
              (std::vector<std::string>{"0START.ORB", "0MENU.ORB", "0START.ORB", "0MENU.ORB",
                                        "0DEMO.ORB", "0MENU.ORB", "0EXIT.ORB", "0EXIT.ORB"}));
    EXPECT_EQ(names_in(dir.door()), door_files_before);
    EXPECT_TRUE(names_in(tmp).empty()) << "each node removed its directory at its end";
}

// The door installed in a directory it may not write (owned by the sysop, run as the BBS's user):
// sending files works, since nothing the door keeps goes there.
TEST(door_node, a_door_directory_the_door_may_not_write) {
    node_directory dir;
    const fs::path tmp = dir.path("tmp");
    fs::create_directories(tmp);
    harness::options o = dir.run({"DOORCONF.CFG", "LOCAL"}, {{"TMPDIR", tmp}});
    if (::geteuid() == 0) {
        // Root writes everywhere: the door runs as nobody instead, as a BBS runs it as its own
        // user. Nobody may enter the tree, write the sender's log and make directories in tmp.
        fs::permissions(dir.root(), fs::perms::all, fs::perm_options::add);
        fs::permissions(tmp, fs::perms::all, fs::perm_options::add);
        dir.file("sent.log");
        fs::permissions(dir.path("sent.log"), fs::perms::all, fs::perm_options::add);
        o.args.insert(o.args.begin(),
                      {"--reuid=65534", "--regid=65534", "--clear-groups", o.program});
        o.program = "/usr/bin/setpriv";
    }
    fs::permissions(dir.door(), fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const std::vector<std::string> door_files_before = names_in(dir.door());

    local_node node;
    node.log_on(o);
    node.send_music("demo");
    node.leave();
    EXPECT_EQ(dir.sent(), (std::vector<std::string>{"0START.ORB", "0MENU.ORB", "0DEMO.ORB",
                                                    "0MENU.ORB", "0EXIT.ORB"}));
    EXPECT_EQ(names_in(dir.door()), door_files_before);
    EXPECT_TRUE(names_in(tmp).empty());
}

} // namespace
