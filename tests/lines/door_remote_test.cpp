// The real door with a remote caller on COM1: the BBS hands the caller's socket over as an
// inherited descriptor, the sysop's screen is a terminal. The caller reads the door's bytes from
// its end of the socket and answers there, or hangs up.
#include "tests/harness/caller_line.hpp"
#include "tests/harness/harness.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

// The door's directory with the configuration, the stand-in sender and drive C: holding the
// BBS's DOOR.SYS for a caller on COM1.
class bbs_directory {
  public:
    bbs_directory() {
        tree_.copy_in(fs::path(LINES_FIXTURES) / "portsend", "portsend");
        tree_.copy_in(fs::path(LINES_FIXTURES) / "door_remote.sys", "bbs/DOOR.SYS");
        tree_.file("DOORCONF.CFG", "C:\\BBS\\DOOR.SYS\r\nLyra Test Board\r\nAnna\r\nSysop\r\n");
    }
    fs::path drop_file() const { return tree_.path("bbs/DOOR.SYS"); }

    harness::options door(const std::string& line) const {
        harness::options o;
        o.program = LYRAFON_PATH;
        o.args = {"DOORCONF.CFG"};
        o.cwd = tree_.root.string();
        o.env = {{"PC_DRIVE_C", tree_.root.string()}, {"PC_CLOCK", "10:00:00"}, {"PC_COM1", line}};
        return o;
    }
    std::string sent_log() const { return read_file(tree_.path("sent.log")); }

  private:
    pc::test::temp_tree tree_{pc::test::temp_tree::current::stay, "lyrafon-remote"};
};

// The rewritten DOOR.SYS: the same caller on COM1 with the numbers in the BBS's written form.
void expect_drop_file_rewritten(const bbs_directory& bbs) {
    std::string now = read_file(bbs.drop_file());
    EXPECT_EQ(now.substr(0, 23), "COM1:\r\n 2400 \r\n 8 \r\n 3 ") << now;
    EXPECT_NE(now.find("JOHN DOE\r\n"), std::string::npos) << now;
}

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
        harness::caller_line caller;
        harness::session door(bbs.door(caller.setting(c.suffix)));
        caller.program_started();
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
    harness::caller_line caller;
    harness::session door(bbs.door(caller.setting()));
    caller.program_started();
    ASSERT_TRUE(caller.wait_for(question, step)) << caller.received();
    caller.hang_up();
    EXPECT_TRUE(door.wait_for_text("Carrier Dropped...", step)) << door.screen_text();
    EXPECT_EQ(door.wait_exit(step), 0) << door.screen_text();
    EXPECT_TRUE(door.terminal_restored());
    expect_drop_file_rewritten(bbs);
}

} // namespace
