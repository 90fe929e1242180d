// portsend end to end: the real program with COM1 on one end of a socket pair handed over as an
// inherited descriptor, standard output on the null device, as the door runs it. The far end must
// receive every file byte for byte, FFh bytes included.
#include "tests/harness/caller_line.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 13 + i / 256) & 0xFF);
    return s;
}

class portsend_program : public ::testing::Test {
  protected:
    void write_file(const std::string& name, const std::string& bytes) { tree_.file(name, bytes); }

    struct result {
        int exit_code = -1;
        std::string received;
    };

    // Starts portsend with the arguments in the test's directory and its COM1 on the line; the
    // process, or -1 when it could not be started.
    pid_t start(harness::caller_line& line, const std::vector<std::string>& arguments) {
        pid_t pid = spawn(line.setting(), arguments);
        line.program_started();
        return pid;
    }

    // The same with COM1 on the line the setting names.
    pid_t spawn(const std::string& com1, const std::vector<std::string>& arguments) {
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("PC_", 0) != 0) env_strings.push_back(v);
        }
        env_strings.push_back("PC_COM1=" + com1);
        env_strings.push_back("PC_CONSOLE=none");
        std::vector<char*> envp;
        for (std::string& s : env_strings)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        std::vector<std::string> args = {PORTSEND_PATH};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, tree_.root.c_str());
        pid_t pid = -1;
        int rc = posix_spawn(&pid, PORTSEND_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "spawn failed: " << rc;
            return -1;
        }
        return pid;
    }

    // The exit code of the started program; -1 when it did not end within the deadline (it is
    // killed then).
    static int exit_code_of(pid_t pid, std::chrono::seconds deadline) {
        int status = 0;
        const auto begin = std::chrono::steady_clock::now();
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - begin > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
            ::poll(nullptr, 0, 5);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Runs portsend with the arguments in the test's directory and reads the far end until the
    // program has gone and its end of the pair is closed.
    result run(const std::vector<std::string>& arguments) {
        harness::caller_line line;
        result r;
        pid_t pid = start(line, arguments);
        if (pid < 0) return r;
        if (!line.wait_for_end(std::chrono::seconds(30))) {
            ADD_FAILURE() << "no end of the line within 30 s";
            ::kill(pid, SIGKILL);
        }
        r.received = line.received();
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    pc::test::temp_tree tree_{pc::test::temp_tree::current::stay, "lyrafon-portsend"};
};

TEST_F(portsend_program, an_orb_file_arrives_byte_for_byte) {
    const std::string orb = pattern(70000) + std::string(300, '\xFF');
    write_file("song.orb", orb);
    write_file("MENU.ORB", "\xFF\xFE menu \xFF");
    result r = run({"0SONG", "0NOSUCH.ORB", "0MENU.ORB"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.received.size(), orb.size() + 9);
    EXPECT_TRUE(r.received == orb + "\xFF\xFE menu \xFF");
}

TEST_F(portsend_program, without_arguments_nothing_reaches_the_line_and_the_exit_code_is_0) {
    result r = run({});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.received, "");
}

// A caller who stopped reading holds the line full: a hang-up still ends the sender at once, with
// neither the wait for room nor the end's wait for the queue to drain holding it.
TEST_F(portsend_program, a_hang_up_on_a_stalled_line_ends_it_at_once) {
    write_file("BIG.ORB", pattern(4 << 20));
    harness::caller_line line;
    const pid_t pid = start(line, {"0BIG.ORB"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(line.wait_for(pattern(64), std::chrono::seconds(20))) << "nothing was sent";
    // The caller reads no more: the socket and the driver's queue fill behind it.
    ::kill(pid, SIGHUP);
    EXPECT_EQ(exit_code_of(pid, std::chrono::seconds(20)), 0);
}

// The sender only sends: what the caller types before and while it runs stays on the line, for
// the door that runs it to read when it takes the line back.
TEST_F(portsend_program, the_callers_keys_stay_on_the_line) {
    const std::string menu = pattern(200000);
    write_file("MENU.ORB", menu);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int line = fds[0], caller = fds[1]; // the sender inherits the line's end
    fcntl(caller, F_SETFD, FD_CLOEXEC);
    auto send = [&](std::string_view bytes) {
        ASSERT_EQ(::write(caller, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    send("typed ahead\r");
    const pid_t pid = spawn("fd:" + std::to_string(line), {"0MENU.ORB"});
    ASSERT_GT(pid, 0);
    std::string got;
    bool typed_more = false;
    const auto begin = std::chrono::steady_clock::now();
    while (got.size() < menu.size() && std::chrono::steady_clock::now() - begin < 30s) {
        pollfd p{caller, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(caller, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
        if (!typed_more && got.size() > 1000) {
            send("more\r"); // while it sends
            typed_more = true;
        }
    }
    EXPECT_EQ(exit_code_of(pid, std::chrono::seconds(20)), 0);
    EXPECT_TRUE(got == menu) << got.size() << " of " << menu.size() << " bytes";
    char left[64];
    ssize_t n = recv(line, left, sizeof left, MSG_DONTWAIT);
    EXPECT_EQ(std::string(left, n > 0 ? static_cast<std::size_t>(n) : 0), "typed ahead\rmore\r");
    ::close(line);
    ::close(caller);
}

} // namespace
