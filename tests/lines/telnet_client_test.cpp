// A real telnet client calls the door: the host's telnet program, on a terminal of its own,
// connects to a listener, and the door gets the accepted connection as COM1 with the telnet codec,
// as BBS software hands a door its caller's socket. What the client writes to its terminal is what
// the caller sees: the ORB files must arrive there byte for byte and every key the caller types
// must be echoed once, by the door alone.
#include "tests/harness/harness.hpp"
#include "tests/harness/loopback_listener.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto step = 20s;
constexpr const char* telnet_client = "/usr/bin/telnet";
constexpr std::string_view question = "Please choose filename";

// Bytes a telnet client in its line mode alters (CR LF, CR NUL, a bare CR, LF CR, FFh), and every
// other byte value but ESC, which would make the client's terminal answer with keys of its own.
std::string orb_bytes(std::string_view name) {
    std::string bytes = std::string(name) + ":\r\n";
    bytes += std::string("a\r\0b\rc\n\rd\r\r\n\xFF\xFF\xFE\xFF", 15);
    for (int value = 0; value < 256; ++value)
        if (value != 0x1B) bytes += static_cast<char>(value);
    bytes += "\r\n";
    return bytes;
}

// The menu file: several times what the buffers between the sender and the caller's screen hold
// while the caller's terminal takes nothing (the door's end of the call is given a small send
// buffer for that), so a caller who stops reading holds the sender up.
const std::string& big_menu() {
    static const std::string bytes = [] {
        std::string b;
        while (b.size() < (1u << 20))
            b += orb_bytes("MENU.ORB");
        return b;
    }();
    return bytes;
}

// The command line of the program's child (the door's sender), "" while it runs none.
std::string child_command(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    pid_t child = 0;
    if (!(children >> child)) return "";
    std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
    std::string words((std::istreambuf_iterator<char>(cmdline)), {});
    std::replace(words.begin(), words.end(), '\0', ' ');
    return words;
}

// The door's directory: its configuration, the real sender, the ORB files and drive C: with the
// BBS's DOOR.SYS for a caller on COM1.
class door_directory {
  public:
    door_directory() {
        fs::create_directories(dir_ / "bbs");
        fs::create_symlink(PORTSEND_PATH, dir_ / "portsend");
        fs::copy_file(fs::path(LINES_FIXTURES) / "door_remote.sys", dir_ / "bbs" / "DOOR.SYS");
        std::ofstream(dir_ / "DOORCONF.CFG", std::ios::binary)
            << "C:\\BBS\\DOOR.SYS\r\nLyra Test Board\r\nAnna\r\nSysop\r\n";
        for (const char* name : {"START.ORB", "EXIT.ORB", "JAZZ.ORB"})
            std::ofstream(dir_ / name, std::ios::binary) << orb_bytes(name);
        std::ofstream(dir_ / "MENU.ORB", std::ios::binary) << big_menu();
    }

    harness::options door(const std::string& line) const {
        harness::options o;
        o.program = LYRAFON_PATH;
        o.args = {"DOORCONF.CFG"};
        o.cwd = dir_.string();
        o.env = {{"PC_DRIVE_C", dir_.string()}, {"PC_CLOCK", "10:00:00"}, {"PC_COM1", line}};
        return o;
    }

  private:
    pc::test::temp_tree tree_{pc::test::temp_tree::current::stay, "lyrafon-telnet"};
    fs::path dir_ = tree_.root;
};

// The bytes the client wrote to its terminal after the first time the text did, from the given
// position on; npos when the text is not there.
std::size_t after(const std::string& output, std::string_view text, std::size_t from = 0) {
    std::size_t at = output.find(text, from);
    return at == std::string::npos ? at : at + text.size();
}

TEST(telnet_client, orb_files_arrive_unaltered_and_each_key_is_echoed_once) {
    ASSERT_TRUE(fs::exists(telnet_client))
        << telnet_client << " is missing: bash scripts/install-deps installs the telnet client";
    door_directory bbs;
    harness::loopback_listener calls;
    harness::session client({.program = telnet_client,
                             .args = {"127.0.0.1", std::to_string(calls.port())},
                             .cwd = "",
                             .env = {{"TERM", "xterm"}}});
    const int line = calls.take(step, true);
    ASSERT_GE(line, 0) << client.output();
    const int small = 16384;
    setsockopt(line, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // The caller's terminal takes nothing at first: the menu's sender is held up by it.
    client.pause_reading(true);
    harness::session door(bbs.door("fd:" + std::to_string(line) + ",telnet"));
    close(line); // only the door holds the call now

    // While the menu is being sent the caller answers the question that follows it: H, Enter.
    ASSERT_TRUE(door.wait_for(
        [](const harness::session& d) {
            return child_command(d.pid()).find("MENU.ORB") != std::string::npos;
        },
        step))
        << "the menu's sender never ran\n"
        << door.screen_text();
    client.send("h\r");
    client.pause_reading(false);
    // The opening's ORB files arrive byte for byte, and the keys typed during the menu, kept for
    // the door while its sender ran, answer the question: the help shows.
    ASSERT_TRUE(client.wait_for(
        [](const harness::session& c) {
            return c.output().find("Information on ORB music files") != std::string::npos;
        },
        step))
        << "the keys typed ahead were lost\n"
        << door.screen_text();
    EXPECT_NE(client.output().find(orb_bytes("START.ORB")), std::string::npos);
    EXPECT_NE(client.output().find(big_menu()), std::string::npos);
    ASSERT_TRUE(door.wait_for_text("Press RETURN to continue", step)) << door.screen_text();
    const std::size_t helped = after(client.output(), "Press RETURN to continue");
    client.send("\r");
    ASSERT_TRUE(client.wait_for(
        [&](const harness::session& c) {
            return c.output().find(question, helped) != std::string::npos;
        },
        step))
        << door.screen_text();

    // The caller types a name: the door echoes each key, the client none.
    const std::size_t asked = after(client.output(), question, helped);
    client.send("jazz");
    ASSERT_TRUE(client.wait_for(
        [&](const harness::session& c) {
            return std::count(c.output().begin() + static_cast<std::ptrdiff_t>(asked),
                              c.output().end(), 'z') >= 2;
        },
        step))
        << client.output().substr(asked);
    // Enter (the client sends it as CR with NUL or LF) is one key: the confirmation waits.
    client.send("\r");
    ASSERT_TRUE(door.wait_for_text("to abort", step)) << door.screen_text();
    ASSERT_TRUE(client.wait_for(
        [&](const harness::session& c) {
            return c.output().find("to abort", asked) != std::string::npos;
        },
        step))
        << client.output().substr(asked);
    const std::size_t confirmation = after(client.output(), "to abort", asked);
    EXPECT_EQ(std::count(client.output().begin() + static_cast<std::ptrdiff_t>(asked),
                         client.output().begin() + static_cast<std::ptrdiff_t>(confirmation), 'z'),
              2)
        << "each key once, from the door: " << client.output().substr(asked);

    // Any key but A sends the music file, which arrives as it is; the menu and its question
    // follow.
    client.send("\r");
    ASSERT_TRUE(client.wait_for(
        [&](const harness::session& c) {
            return c.output().find(orb_bytes("JAZZ.ORB"), confirmation) != std::string::npos &&
                   c.output().find(question, confirmation) != std::string::npos;
        },
        step))
        << door.screen_text();

    // An empty answer leaves: the goodbye file and the end of the call.
    client.send("\r");
    ASSERT_TRUE(client.wait_for(
        [&](const harness::session& c) {
            return c.output().find(orb_bytes("EXIT.ORB"), confirmation) != std::string::npos;
        },
        step))
        << door.screen_text();
    EXPECT_EQ(door.wait_exit(step), 0) << door.screen_text();
    EXPECT_TRUE(client.wait_for_text("Connection closed", step)) << door.screen_text();
}

} // namespace
