// Lines across program boundaries: a program on its standard handles (a terminal or pipes), and a
// child run through the command interpreter finding its parent's line on the same COM port.
#include "lines_fixture.hpp"

#include "pc/dos/command.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <vector>

extern char** environ;

namespace lines_test {
namespace {

constexpr int carrier_lost_code = 3; // the probe's exit code when the carrier dropped

std::string probe_path() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "line_probe";
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "line_probe";
}

// The test's environment with the machine settings replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v = *e;
        if (v.substr(0, 3) != "PC_") env.emplace_back(v);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

// Starts the probe with its standard input and output on the given descriptors.
pid_t start_probe(const std::vector<std::string>& args, int in, int out,
                  const std::vector<std::string>& settings) {
    std::string path = probe_path();
    std::vector<std::string> env = environment_with(settings);
    std::vector<char*> argv{path.data()};
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(err, 0) << path;
    return err == 0 ? pid : -1;
}

// The probe's exit code; -1 when it did not end within the deadline (it is killed then).
int wait_for_exit(pid_t pid) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (expired(start)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        poll(nullptr, 0, 5);
    }
}

struct pseudo_terminal {
    int master = -1;
    int slave = -1;
    pseudo_terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(slave, 0);
    }
    ~pseudo_terminal() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    termios mode() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    // Waits until the program on the slave has switched it to raw mode.
    bool becomes_raw() const {
        auto start = std::chrono::steady_clock::now();
        while (mode().c_lflag & ICANON)
            if (expired(start))
                return false;
            else
                poll(nullptr, 0, 1);
        return true;
    }
};

TEST(stdio_line, a_terminal_is_raw_while_in_use_and_restored_at_the_end) {
    pseudo_terminal pty;
    const termios before = pty.mode();
    ASSERT_TRUE(before.c_lflag & ICANON);
    pid_t pid = start_probe({"echo"}, pty.slave, pty.slave, {"PC_COM1=stdio"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(pty.becomes_raw());
    EXPECT_FALSE(pty.mode().c_lflag & ECHO);
    // Raw both ways: CR and LF travel as they are, nothing is echoed by the terminal.
    peer_write(pty.master, "ab\r\n\x03");
    EXPECT_EQ(peer_read(pty.master, 5), "AB\r\n\x03");
    peer_write(pty.master, "q");
    EXPECT_EQ(wait_for_exit(pid), 0);
    const termios after = pty.mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_FALSE(fcntl(pty.slave, F_GETFL) & O_NONBLOCK);
}

TEST(stdio_line, carrier_drops_on_hang_up) {
    enum class how { terminal_closes, hang_up_signal, terminate_signal };
    for (how h : {how::terminal_closes, how::hang_up_signal, how::terminate_signal}) {
        pseudo_terminal pty;
        pid_t pid = start_probe({"echo"}, pty.slave, pty.slave, {"PC_COM1=stdio"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(pty.becomes_raw());
        peer_write(pty.master, "x");
        ASSERT_EQ(peer_read(pty.master, 1), "X"); // the probe is serving the line
        if (h == how::terminal_closes) {
            close(pty.master);
            pty.master = -1;
            close(pty.slave);
            pty.slave = -1;
        } else {
            kill(pid, h == how::hang_up_signal ? SIGHUP : SIGTERM);
        }
        EXPECT_EQ(wait_for_exit(pid), carrier_lost_code) << "case " << static_cast<int>(h);
    }
}

TEST(stdio_line, pipes_carry_bytes_and_end_of_file_or_a_broken_pipe_drops_carrier) {
    for (bool reader_goes : {false, true}) {
        SCOPED_TRACE(reader_goes ? "the output's reader goes (EPIPE)" : "the input ends (EOF)");
        int to_probe[2], from_probe[2];
        ASSERT_EQ(pipe2(to_probe, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(from_probe, O_CLOEXEC), 0);
        pid_t pid = start_probe({"echo"}, to_probe[0], from_probe[1], {"PC_COM1=stdio"});
        ASSERT_GT(pid, 0);
        close(to_probe[0]);
        close(from_probe[1]);
        peer_write(to_probe[1], "pipe\xFF");
        EXPECT_EQ(peer_read(from_probe[0], 5), "PIPE\xFF");
        if (reader_goes) {
            close(from_probe[0]);
            peer_write(to_probe[1], "x"); // its echo finds nobody reading
        } else {
            close(to_probe[1]);
        }
        EXPECT_EQ(wait_for_exit(pid), carrier_lost_code);
        close(reader_goes ? to_probe[1] : from_probe[0]);
    }
}

// The door runs its children with the line on COM1: they must find it there, not open it again.
class child_line : public host_lines {
  protected:
    void SetUp() override {
        host_lines::SetUp();
        pc::dos::set_command_runner(nullptr);
        setenv("PC_CONSOLE", "none", 1);
    }
    void TearDown() override {
        unsetenv("PC_CONSOLE");
        host_lines::TearDown();
    }
    int run(const std::string& command) {
        return pc::dos::run_command_line(probe_path() + " " + command);
    }
};

TEST_F(child_line, a_child_with_its_output_redirected_writes_to_the_same_socket) {
    struct handed_case {
        const char* suffix;
        const char* text;
        std::string expected;
    } cases[] = {
        {"", "HELLO", "HELLO"},
        // The parent made the offer; the child only answers and makes none of its own.
        {",telnet", "A\xFF", telnet_offer + "A\xFF\xFF"},
    };
    for (const handed_case& c : cases) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        attach_com1("fd:" + std::to_string(fds[0]) + c.suffix);
        const char* handed = std::getenv("PC_COM1");
        ASSERT_NE(handed, nullptr);
        EXPECT_EQ(std::string(handed).ends_with(",telnet-answer"), *c.suffix != 0) << handed;
        EXPECT_EQ(run(std::string("send ") + c.text + " >NUL"), 0);
        EXPECT_EQ(peer_read(fds[1], c.expected.size()), c.expected) << c.suffix;
        pc::lines::close_lines();
        close(fds[0]);
        close(fds[1]);
    }
}

// A slow peer: the line is full and the chip still holds a byte when the child takes the line
// over. That byte and everything before it arrive before the child's own bytes.
TEST_F(child_line, what_the_chip_still_holds_goes_out_before_the_childs_bytes) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    attach_com1("fd:" + std::to_string(fds[0]));
    std::string sent;
    auto start = std::chrono::steady_clock::now();
    while ((pc::in8(com1 + reg_lsr) & lsr_thr_empty) && !expired(start)) {
        const char c = static_cast<char>('a' + sent.size() % 26);
        pc::out8(com1 + reg_data, static_cast<std::uint8_t>(c));
        sent += c;
    }
    ASSERT_FALSE(pc::in8(com1 + reg_lsr) & lsr_thr_empty) << "the line never filled";
    // The caller reads on while the child runs.
    std::string got;
    std::thread caller([&] {
        auto begin = std::chrono::steady_clock::now();
        while (got.size() < sent.size() + 5 && !expired(begin)) {
            pollfd p{fds[1], POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[1], buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    });
    EXPECT_EQ(run("send CHILD >NUL"), 0);
    caller.join();
    EXPECT_EQ(got.size(), sent.size() + 5);
    EXPECT_TRUE(got == sent + "CHILD") << "last bytes: " << got.substr(got.size() - 8);
    pc::lines::close_lines();
    close(fds[0]);
    close(fds[1]);
}

TEST_F(child_line, a_child_uses_the_parents_connection_and_never_connects_again) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    attach_com1("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(std::string(std::getenv("PC_COM1")).substr(0, 3), "fd:");
    EXPECT_EQ(run("send CHILD >NUL"), 0);
    EXPECT_EQ(peer_read(peer, 5), "CHILD");
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the child connected a second time";
    // The parent's line is still up after the child.
    ASSERT_TRUE(chip_send("PARENT"));
    EXPECT_EQ(peer_read(peer, 6), "PARENT");
    EXPECT_TRUE(carrier());
    close(peer);
    close(listener);
}

} // namespace
} // namespace lines_test
