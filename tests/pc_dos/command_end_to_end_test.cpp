#include "tests/harness/harness.hpp"
#include "tests/support/temp_tree.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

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

// Whether the probe's child runs and its process group holds the terminal's foreground: keys
// typed from then on are the child's, not the probe's console's.
bool child_holds_the_terminal(pid_t probe_pid) {
    std::ifstream children("/proc/" + std::to_string(probe_pid) + "/task/" +
                           std::to_string(probe_pid) + "/children");
    pid_t child = 0;
    if (!(children >> child)) return false;
    std::ifstream stat_file("/proc/" + std::to_string(child) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, tty = 0, foreground = 0;
    fields >> state >> ppid >> pgrp >> session >> tty >> foreground;
    return fields && pgrp == child && foreground == pgrp;
}

void wait_until_the_child_holds_the_terminal(harness::session& s) {
    ASSERT_TRUE(s.wait_for(
        [](const harness::session& t) { return child_holds_the_terminal(t.pid()); }, 10s))
        << "no child of the probe holds the terminal\n"
        << s.screen_text();
}

TEST(command_end_to_end, empty_command_is_the_sysops_shell_on_the_console) {
    harness::session s(probe({}, {{"SHELL", "/bin/sh"}}));
    ASSERT_TRUE(s.wait_for_text("probe running", 10s)) << s.screen_text();
    wait_until_the_child_holds_the_terminal(s);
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
    wait_until_the_child_holds_the_terminal(s);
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

// A door killed outright, without a controlling terminal whose hang-up would reach its child,
// takes the program it runs with it: the child is sent the hang-up signal when its parent ends,
// however it ends.
TEST(command_end_to_end, a_child_ends_when_its_parent_is_killed) {
    namespace fs = std::filesystem;
    pc::test::temp_tree scratch(pc::test::temp_tree::current::stay, "command-orphan");
    const fs::path dir = scratch.root;
    {
        std::ofstream script(dir / "waiter");
        script << "#!/bin/sh\necho $$ >child.pid\nexec sleep 600\n";
    }
    fs::permissions(dir / "waiter", fs::perms::owner_all);
    // The orphaned child comes to this process, which can then see how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The probe in a session of its own (no controlling terminal), headless.
    std::vector<std::string> env{"PC_CONSOLE=none"};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 3) != "PC_") env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = COMMAND_PROBE_PATH, word = "WAITER";
    char* argv[] = {path.data(), word.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t parent = 0;
    ASSERT_EQ(posix_spawn(&parent, path.c_str(), &actions, &attributes, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // Waits for a process of this one's to end; false on the deadline.
    auto ended = [](pid_t pid, int& status) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 20s) {
            if (waitpid(pid, &status, WNOHANG) == pid) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    pid_t child = 0;
    const auto start = std::chrono::steady_clock::now();
    while (child <= 0 && std::chrono::steady_clock::now() - start < 20s) {
        std::ifstream in(dir / "child.pid");
        if (!(in >> child)) child = 0;
        if (child <= 0) std::this_thread::sleep_for(5ms);
    }
    kill(parent, SIGKILL);
    int status = 0;
    EXPECT_TRUE(ended(parent, status));
    ASSERT_GT(child, 0) << "the probe never started its child";
    const bool child_ended = ended(child, status);
    if (!child_ended) kill(child, SIGKILL);
    EXPECT_TRUE(child_ended) << "the child outlived its parent";
    if (child_ended) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    }
}

} // namespace
