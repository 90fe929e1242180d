// The real door with a remote caller on COM1: the BBS hands the caller's socket over as an
// inherited descriptor, the sysop's screen is a terminal. The caller reads the door's bytes from
// its end of the socket and answers there, or hangs up.
#include "tests/harness/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto step = 20s;
constexpr std::string_view question = "Please choose filename";
constexpr std::string_view goodbye = "Returning you to";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The caller's end of the line: reads what the door sends until a text arrived or the deadline.
class caller_end {
  public:
    explicit caller_end(int fd) : fd_(fd) {}
    ~caller_end() { hang_up(); }
    bool wait_for(std::string_view text, std::chrono::milliseconds deadline) {
        auto start = std::chrono::steady_clock::now();
        while (received_.find(text) == std::string::npos) {
            auto left = deadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start);
            if (left.count() <= 0 || fd_ < 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return received_.find(text) != std::string::npos;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void send(std::string_view bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void hang_up() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    const std::string& received() const { return received_; }

  private:
    int fd_;
    std::string received_;
};

// The door's directory with the configuration, the stand-in sender and drive C: holding the
// BBS's DOOR.SYS for a caller on COM1.
class bbs_directory {
  public:
    bbs_directory() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("lyrafon-remote-" + std::string(info->name()) + "-" +
                                            std::to_string(std::random_device()()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bbs");
        fs::copy_file(fs::path(LINES_FIXTURES) / "portsend", dir_ / "portsend");
        fs::copy_file(fs::path(LINES_FIXTURES) / "door_remote.sys", drop_file());
        std::ofstream(dir_ / "DOORCONF.CFG", std::ios::binary)
            << "C:\\BBS\\DOOR.SYS\r\nLyra Test Board\r\nAnna\r\nSysop\r\n";
    }
    ~bbs_directory() { fs::remove_all(dir_); }
    fs::path drop_file() const { return dir_ / "bbs" / "DOOR.SYS"; }

    harness::options door(const std::string& line) const {
        harness::options o;
        o.program = LYRAFON_PATH;
        o.args = {"DOORCONF.CFG"};
        o.cwd = dir_.string();
        o.env = {{"PC_DRIVE_C", dir_.string()}, {"PC_CLOCK", "10:00:00"}, {"PC_COM1", line}};
        return o;
    }
    std::string sent_log() const { return read_file(dir_ / "sent.log"); }

  private:
    fs::path dir_;
};

// The rewritten DOOR.SYS: the same caller on COM1 with the numbers in the BBS's written form.
void expect_drop_file_rewritten(const bbs_directory& bbs) {
    std::string now = read_file(bbs.drop_file());
    EXPECT_EQ(now.substr(0, 23), "COM1:\r\n 2400 \r\n 8 \r\n 3 ") << now;
    EXPECT_NE(now.find("JOHN DOE\r\n"), std::string::npos) << now;
}

// A socketpair whose door end the door inherits (close-on-exec clear) and the test gives up.
struct handed_socket {
    int door = -1;
    int caller = -1;
    handed_socket() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        door = fds[0];
        caller = fds[1];
        fcntl(caller, F_SETFD, FD_CLOEXEC);
    }
    // Once the door runs, only it holds its end: the caller then sees the door's end of the call.
    void door_started() {
        if (door >= 0) ::close(door);
        door = -1;
    }
    ~handed_socket() { door_started(); }
};

struct line_case {
    const char* suffix;
    std::string preamble; // what the caller's terminal sends first
    std::string enter;    // the Enter key as the caller's terminal sends it
};

const line_case line_cases[] = {
    {"", "", "\r"},
    // A telnet client negotiates first and sends Enter as CR NUL.
    {",telnet", std::string("\xFF\xFD\x00\xFF\xFB\x03", 6), std::string("\r\0", 2)},
};

TEST(door_remote, the_caller_leaves_with_an_empty_answer) {
    for (const line_case& c : line_cases) {
        SCOPED_TRACE(std::string("line fd:N") + c.suffix);
        bbs_directory bbs;
        handed_socket sock;
        harness::session door(bbs.door("fd:" + std::to_string(sock.door) + c.suffix));
        sock.door_started();
        caller_end caller(sock.caller);
        if (!c.preamble.empty()) caller.send(c.preamble);
        ASSERT_TRUE(caller.wait_for(question, step)) << caller.received();
        ASSERT_TRUE(door.wait_for_text("Please choose filename", step)) << door.screen_text();
        caller.send(c.enter);
        EXPECT_TRUE(caller.wait_for(goodbye, step)) << caller.received();
        EXPECT_TRUE(caller.wait_for("[sent 0EXIT.ORB]", step)) << caller.received();
        EXPECT_EQ(door.wait_exit(step), 0) << door.screen_text();
        EXPECT_TRUE(door.terminal_restored());
        expect_drop_file_rewritten(bbs);
        // The sender was run for the caller's port (digit 0 for COM1).
        EXPECT_NE(bbs.sent_log().find("0EXIT.ORB"), std::string::npos) << bbs.sent_log();
        // ... and found the caller's line as COM1, its output redirected to NUL.
        EXPECT_NE(caller.received().find("[sent 0EXIT.ORB]"), std::string::npos)
            << caller.received();
        if (*c.suffix) {
            // The negotiation was answered and never reached the program as keys.
            EXPECT_NE(caller.received().find(std::string("\xFF\xFB\x00", 3)), std::string::npos);
        }
    }
}

TEST(door_remote, the_caller_hanging_up_drops_the_carrier) {
    bbs_directory bbs;
    handed_socket sock;
    harness::session door(bbs.door("fd:" + std::to_string(sock.door)));
    sock.door_started();
    caller_end caller(sock.caller);
    ASSERT_TRUE(caller.wait_for(question, step)) << caller.received();
    caller.hang_up();
    EXPECT_TRUE(door.wait_for_text("Carrier Dropped...", step)) << door.screen_text();
    EXPECT_EQ(door.wait_exit(step), 0) << door.screen_text();
    EXPECT_TRUE(door.terminal_restored());
    expect_drop_file_rewritten(bbs);
}

} // namespace
