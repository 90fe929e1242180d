// portsend end to end: the real program with COM1 on one end of a socket pair handed over as an
// inherited descriptor, standard output on the null device, as the door runs it. The far end must
// receive every file byte for byte, FFh bytes included.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 13 + i / 256) & 0xFF);
    return s;
}

class portsend_program : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() /
               ("portsend-e2e-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void write_file(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    struct result {
        int exit_code = -1;
        std::string received;
    };

    // Runs portsend with the arguments in the test's directory and reads the far end until the
    // program has gone and its end of the pair is closed.
    result run(const std::vector<std::string>& arguments) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ::fcntl(pair[0], F_SETFD, FD_CLOEXEC);

        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("PC_", 0) != 0) env_strings.push_back(v);
        }
        env_strings.push_back("PC_COM1=fd:" + std::to_string(pair[1]));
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
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        pid_t pid = -1;
        int rc = posix_spawn(&pid, PORTSEND_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pair[1]);
        result r;
        if (rc != 0) {
            ADD_FAILURE() << "spawn failed: " << rc;
            ::close(pair[0]);
            return r;
        }
        char buffer[65536];
        for (;;) {
            pollfd p{pair[0], POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) {
                ADD_FAILURE() << "no end of the line within 30 s";
                ::kill(pid, SIGKILL);
                break;
            }
            ssize_t n = ::read(pair[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            r.received.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pair[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    fs::path dir_;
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

} // namespace
