// The launch scripts of the sysop's guide, run as the guide writes them, the way each kind of
// Linux BBS software starts a door: on a pty as standard input and output, with a socket the door
// connects to, with the caller's telnet socket inherited as a descriptor, on a serial line. Two
// nodes at once from one door directory, a drop file per node; each caller picks a music file
// that holds every byte value, receives it unaltered, and leaves; each node's drop file is
// written back.
#include "tests/harness/harness.hpp"
#include "tests/harness/loopback_listener.hpp"
#include "tests/pc_console/console_viewer.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using console_test::console_viewer;

constexpr auto step = 20s;
constexpr std::string_view question = "Please choose filename";
constexpr std::string_view confirmation = "Ready to send music file";
constexpr std::string_view goodbye = "Returning you to";
// The music file every test asks for: each byte value once, FFh, CR, LF and NUL included.
constexpr const char* music_name = "ALLBYTES";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The fenced block after the guide's marker "<!-- KEY -->".
std::string guide_block(const std::string& key) {
    const std::string guide = read_file(SYSOP_GUIDE);
    const std::size_t marker = guide.find("<!-- " + key + " -->");
    if (marker == std::string::npos) throw std::runtime_error("the guide has no " + key);
    const std::size_t open = guide.find("```", marker);
    const std::size_t body = guide.find('\n', open) + 1;
    const std::size_t close = guide.find("\n```", body);
    return guide.substr(body, close - body + 1);
}

// What an installed system has in /usr/bin: the door and the sender side by side.
fs::path installed_programs(const fs::path& root) {
    fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::copy_file(LYRAFON_PATH, bin / "lyrafon");
    fs::copy_file(PORTSEND_PATH, bin / "portsend");
    return bin;
}

struct node_caller {
    const char* drop_file_name; // as the BBS writes it
    const char* name;
};
// Node 1's BBS writes DOOR.SYS, node 2's door.sys; the door finds both as C:\DOOR.SYS.
const node_caller nodes[] = {{"DOOR.SYS", "JOHN DOE"}, {"door.sys", "MARY ROE"}};

// A board in the test's scratch directory: the door directory made as the guide says, a node
// directory per node with the BBS's drop file, and the guide's launch scripts with the guide's
// paths replaced by these.
class board {
  public:
    board() {
        doors_ = root_ / "doors" / "lyrafon";
        fs::create_directories(doors_);
        for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR))
            if (entry.path().extension() == ".ORB")
                fs::copy_file(entry.path(), doors_ / entry.path().filename());
        write_file(doors_ / "DOORCONF.CFG", guide_block("config: DOORCONF.CFG"));
        std::string every_byte;
        for (int b = 0; b < 256; ++b)
            every_byte.push_back(static_cast<char>(b));
        write_file(doors_ / (std::string(music_name) + ".ORB"), every_byte);
        bin_ = installed_programs(root_);
        for (int node = 1; node <= 2; ++node) {
            fs::create_directories(node_directory(node));
            std::string drop = read_file(fs::path(LINES_FIXTURES) / "door_remote.sys");
            write_file(drop_file(node), replace_all(drop, "JOHN DOE", nodes[node - 1].name));
        }
        substitutions_ = {{"/srv/doors/lyrafon", doors_.string()},
                          {"/srv/bbs", (root_ / "bbs").string()}};
    }

    fs::path root() const { return root_; }
    // Another configuration the guide gives, saved in the door directory under its name.
    void add_configuration(const std::string& name) const {
        write_file(doors_ / name, guide_block("config: " + name));
    }
    fs::path node_directory(int node) const {
        return root_ / "bbs" / ("node" + std::to_string(node));
    }
    fs::path drop_file(int node) const {
        return node_directory(node) / nodes[node - 1].drop_file_name;
    }
    void substitute(std::string from, std::string to) {
        substitutions_.emplace_back(std::move(from), std::move(to));
    }

    // The guide's script for this kind of hand-off, saved in the door directory as the guide
    // says, started by the BBS with its arguments on a pty of its own.
    // The script is saved once, before any node runs it: the nodes of a test start at the same
    // time, and a script being written cannot be run.
    harness::options launch(const std::string& kind, std::vector<std::string> args) const {
        const fs::path path = doors_ / ("lyrafon-" + kind);
        {
            std::lock_guard<std::mutex> hold(scripts_lock_);
            if (!fs::exists(path)) {
                std::string script = guide_block("launch: " + kind);
                for (const auto& [from, to] : substitutions_)
                    script = replace_all(script, from, to);
                write_file(path, script);
                fs::permissions(path, fs::perms::owner_all);
            }
        }
        harness::options o;
        o.program = path.string();
        o.args = std::move(args);
        o.env = {{"PATH", bin_.string() + ":/usr/bin:/bin"}};
        return o;
    }

    std::string every_byte() const {
        return read_file(doors_ / (std::string(music_name) + ".ORB"));
    }
    std::string terminal_file(const char* name) const { return read_file(doors_ / name); }

  private:
    static std::string directory_prefix() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return "lyrafon-launch-" + std::string(info->name());
    }
    pc::test::temp_tree tree_{pc::test::temp_tree::current::stay, directory_prefix()};
    fs::path root_ = tree_.root;
    fs::path doors_, bin_;
    std::vector<std::pair<std::string, std::string>> substitutions_;
    mutable std::mutex scripts_lock_;
};

// The caller's end of the line, whatever it is.
struct caller_end {
    std::function<void(std::string_view)> send;
    // What the caller's terminal sends first once the door asks something (a telnet client's
    // negotiation).
    std::string greeting;
    // Everything received so far, as the caller's terminal understands it.
    std::function<const std::string&()> received;
    // Reads until `text` arrived at or after `from`, or the deadline; the position after it.
    std::function<std::size_t(std::string_view text, std::size_t from)> wait_for;
    std::string enter = "\r";
};

constexpr std::size_t not_seen = std::string::npos;

// A socket or a pty master; with telnet, what arrives is decoded as a telnet client does.
class line_end {
  public:
    line_end(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}
    ~line_end() { hang_up(); }
    line_end(const line_end&) = delete;
    line_end& operator=(const line_end&) = delete;

    void hang_up() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send(std::string_view bytes) {
        while (fd_ >= 0 && !bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0)
                bytes.remove_prefix(static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return;
        }
    }
    std::size_t wait_for(std::string_view text, std::size_t from,
                         std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            std::size_t at = received_.find(text, from);
            if (at != std::string::npos) return at + text.size();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fd_ < 0) return not_seen;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                hang_up(); // the door's end closed (or, on a pty, went away)
                continue;
            }
            take(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }
    const std::string& received() const { return received_; }

    caller_end as_caller() {
        caller_end c;
        c.send = [this](std::string_view b) { send(b); };
        c.received = [this]() -> const std::string& { return received(); };
        c.wait_for = [this](std::string_view t, std::size_t from) {
            return wait_for(t, from, step);
        };
        if (telnet_) c.enter = std::string("\r\0", 2);
        return c;
    }

  private:
    // A telnet client's view: a doubled FFh is one data byte, commands and negotiations are
    // not data.
    void take(std::string_view bytes) {
        if (!telnet_) {
            received_.append(bytes);
            return;
        }
        constexpr char iac = '\xFF', sb = '\xFA', se = '\xF0';
        for (char c : bytes) {
            switch (state_) {
            case 0:
                if (c == iac)
                    state_ = 1;
                else
                    received_.push_back(c);
                break;
            case 1: // after IAC
                if (c == iac) {
                    received_.push_back(c);
                    state_ = 0;
                } else if (c == sb) {
                    state_ = 3;
                } else if (c >= '\xFB' && c <= '\xFE') {
                    state_ = 2; // WILL, WONT, DO, DONT: the option follows
                } else {
                    state_ = 0;
                }
                break;
            case 2:
                state_ = 0;
                break;
            case 3: // inside a subnegotiation
                if (c == iac) state_ = 4;
                break;
            case 4:
                state_ = c == se ? 0 : 3;
                break;
            }
        }
    }

    int fd_;
    bool telnet_;
    int state_ = 0;
    std::string received_;
};

caller_end session_caller(harness::session& s) {
    caller_end c;
    c.send = [&s](std::string_view b) { s.send(b); };
    c.received = [&s]() -> const std::string& { return s.output(); };
    c.wait_for = [&s](std::string_view text, std::size_t from) {
        std::size_t at = not_seen;
        s.wait_for(
            [&](const harness::session& h) {
                at = h.output().find(text, from);
                return at != std::string::npos;
            },
            step);
        return at == not_seen ? not_seen : at + text.size();
    };
    return c;
}

// A caller's whole visit: the opening and the menu files arrive as they are in the door
// directory, the music file asked for arrives byte for byte, and an empty answer leaves.
void visit(caller_end& caller, const board& b) {
    std::size_t at = caller.wait_for(b.terminal_file("START.ORB"), 0);
    ASSERT_NE(at, not_seen) << "START.ORB did not arrive unaltered";
    at = caller.wait_for(b.terminal_file("MENU.ORB"), at);
    ASSERT_NE(at, not_seen) << "MENU.ORB did not arrive unaltered";
    at = caller.wait_for(question, at);
    ASSERT_NE(at, not_seen) << caller.received();
    caller.send(caller.greeting + music_name + caller.enter);
    at = caller.wait_for(confirmation, at);
    ASSERT_NE(at, not_seen) << caller.received();
    caller.send(caller.enter);
    const std::size_t before_file = at;
    at = caller.wait_for(b.every_byte(), at);
    ASSERT_NE(at, not_seen) << "the music file did not arrive unaltered: "
                            << testing::PrintToString(caller.received().substr(before_file));
    at = caller.wait_for(question, at);
    ASSERT_NE(at, not_seen) << caller.received();
    caller.send(caller.enter);
    at = caller.wait_for(b.terminal_file("EXIT.ORB"), at);
    ASSERT_NE(at, not_seen) << "EXIT.ORB did not arrive unaltered";
    ASSERT_NE(caller.wait_for(goodbye, at), not_seen) << caller.received();
}

// The node's own drop file, written back: its caller on COM1, the numbers as the door writes
// them; nothing written where the other node's file is, no second file beside it.
void expect_written_back(const board& b, int node) {
    SCOPED_TRACE("node " + std::to_string(node));
    const std::string now = read_file(b.drop_file(node));
    EXPECT_EQ(now.substr(0, 16), "COM1:\r\n 2400 \r\n ") << now;
    EXPECT_NE(now.find(std::string(nodes[node - 1].name) + "\r\n"), std::string::npos) << now;
    EXPECT_EQ(now.find(nodes[2 - node].name), std::string::npos) << now;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(b.node_directory(node)))
        ++files;
    EXPECT_EQ(files, 1u);
}

// Both nodes at the same time, each from the one door directory with its own drop file.
void on_both_nodes(const std::function<void(int node)>& run_node) {
    std::thread second([&] { run_node(2); });
    run_node(1);
    second.join();
}

TEST(launch, the_caller_on_standard_input_and_output) {
    board b;
    on_both_nodes([&](int node) {
        SCOPED_TRACE("node " + std::to_string(node));
        // The BBS's pty is the door's standard input and output: the caller's line.
        harness::session door(b.launch("stdio", {std::to_string(node)}));
        caller_end caller = session_caller(door);
        visit(caller, b);
        EXPECT_EQ(door.wait_exit(step), 0);
        EXPECT_TRUE(door.terminal_restored());
        expect_written_back(b, node);
    });
}

TEST(launch, a_socket_the_door_connects_to) {
    board b;
    on_both_nodes([&](int node) {
        SCOPED_TRACE("node " + std::to_string(node));
        harness::loopback_listener bbs; // the BBS's listener for the door
        harness::session door(
            b.launch("socket", {std::to_string(node), std::to_string(bbs.port())}));
        int fd = bbs.take(step);
        ASSERT_GE(fd, 0) << door.screen_text();
        line_end line(fd, false);
        caller_end caller = line.as_caller();
        if (node == 1) {
            visit(caller, b);
        } else {
            // The BBS hangs up the door (its caller went), which the script's exec lets reach
            // the door itself: the session ends the normal way.
            ASSERT_NE(caller.wait_for(question, 0), not_seen) << caller.received();
            door.signal(SIGHUP);
        }
        EXPECT_EQ(door.wait_exit(step), 0) << door.screen_text();
        // The sysop's screen, the BBS's pty here, is put back as it was.
        EXPECT_TRUE(door.terminal_restored());
        expect_written_back(b, node);
    });
}

// A socketpair: the door's end is inherited at a descriptor, the caller's end stays here.
struct handed_socket {
    int door = -1;
    int caller = -1;
    handed_socket() {
        int fds[2];
        // The caller's end is never inherited, not even by the other node's door starting at
        // the same moment: its hang-up must reach this door alone.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        door = fds[0];
        caller = fds[1];
        ::fcntl(door, F_SETFD, 0);
    }
    void door_started() {
        if (door >= 0) ::close(door);
        door = -1;
    }
    ~handed_socket() { door_started(); }
};

TEST(launch, the_callers_telnet_socket_inherited) {
    board b;
    on_both_nodes([&](int node) {
        SCOPED_TRACE("node " + std::to_string(node));
        handed_socket sock;
        harness::session door(
            b.launch("telnet", {std::to_string(node), std::to_string(sock.door)}));
        sock.door_started();
        line_end line(sock.caller, true);
        caller_end caller = line.as_caller();
        // The telnet client asks for binary transmission both ways. It does so at the door's
        // first question, not while the sender has the line: a negotiation cut in two there is
        // half read by the sender (a fault of the sender's reading of the line, left to its own
        // mend), and the door would take the next key for the rest of it.
        caller.greeting = std::string("\xFF\xFD\x00\xFF\xFB\x00", 6);
        visit(caller, b);
        EXPECT_EQ(door.wait_exit(step), 0) << door.screen_text();
        expect_written_back(b, node);
    });
}

// A BBS that writes DOOR32.SYS names the caller's telnet socket on its line 2; the guide's launch
// line gives no PC_COM1. The door leaves both drop files as the BBS wrote them.
TEST(launch, door32_sys_with_the_callers_telnet_socket) {
    board b;
    b.add_configuration("DOOR32.CFG");
    on_both_nodes([&](int node) {
        SCOPED_TRACE("node " + std::to_string(node));
        handed_socket sock;
        const std::string door32 =
            "2\r\n" + std::to_string(sock.door) + "\r\n38400\r\nLyra BBS 1.0\r\n" +
            std::to_string(16 + node) + "\r\n" + nodes[node - 1].name +
            "\r\nHANDLE\r\n100\r\n60\r\n1\r\n" + std::to_string(node) + "\r\n";
        const fs::path drop = b.node_directory(node) / (node == 1 ? "DOOR32.SYS" : "door32.sys");
        write_file(drop, door32);
        const std::string door_sys = read_file(b.drop_file(node));
        harness::session door(b.launch("door32", {std::to_string(node)}));
        sock.door_started();
        line_end line(sock.caller, true);
        caller_end caller = line.as_caller();
        caller.greeting = std::string("\xFF\xFD\x00\xFF\xFB\x00", 6);
        visit(caller, b);
        EXPECT_EQ(door.wait_exit(step), 0) << door.screen_text();
        EXPECT_EQ(read_file(drop), door32);
        EXPECT_EQ(read_file(b.drop_file(node)), door_sys);
    });
}

// A pty pair standing in for a serial port and the modem on it: the door opens the device side,
// the caller is on the other.
struct serial_port {
    int modem = -1;
    std::string device;
    serial_port() {
        modem = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(modem, 0);
        ::grantpt(modem);
        ::unlockpt(modem);
        device = ::ptsname(modem);
    }
};

TEST(launch, a_serial_line) {
    board b;
    serial_port ports[2];
    // The guide's /dev/ttyS0 and /dev/ttyS1 are the two ports here.
    const fs::path dev = b.root() / "dev";
    fs::create_directories(dev);
    for (int i = 0; i < 2; ++i)
        fs::create_symlink(ports[i].device, dev / ("ttyS" + std::to_string(i)));
    b.substitute("/dev/ttyS", (dev / "ttyS").string());
    on_both_nodes([&](int node) {
        SCOPED_TRACE("node " + std::to_string(node));
        harness::session door(b.launch("serial", {std::to_string(node)}));
        line_end line(ports[node - 1].modem, false);
        caller_end caller = line.as_caller();
        visit(caller, b);
        EXPECT_EQ(door.wait_exit(step), 0) << door.screen_text();
        EXPECT_TRUE(door.terminal_restored());
        expect_written_back(b, node);
    });
}

TEST(launch, a_watched_node_the_sysop_helps_through_its_console_socket) {
    board b;
    const fs::path console = b.node_directory(1) / "console";
    harness::session door(b.launch("stdio-watched", {"1"}));
    caller_end caller = session_caller(door);
    std::size_t at = caller.wait_for(question, 0);
    ASSERT_NE(at, not_seen) << caller.received();

    console_viewer sysop;
    ASSERT_TRUE(sysop.connect(console.string(), step));
    ASSERT_TRUE(sysop.wait_for_text("Please choose filename", step)) << sysop.screen_text();
    // The status line names the caller of this node's drop file.
    EXPECT_TRUE(sysop.wait_for(
        [](const console_viewer& v) {
            return v.row_text(24).find("JOHN DOE") != std::string::npos;
        },
        step))
        << sysop.screen_text();

    // F10: a chat; what the sysop types reaches the caller; Esc ends it.
    sysop.send("\x1b[21~");
    at = caller.wait_for("Sysop started chat at", at);
    ASSERT_NE(at, not_seen) << caller.received();
    sysop.send("Hello there");
    // Each typed character comes in the sysop's typing colour: read on the caller's screen.
    ASSERT_TRUE(door.wait_for_text("This is Sam Sysop. Hello there", step)) << door.screen_text();
    at = caller.received().size();
    sysop.send("\x1b");
    at = caller.wait_for("Sysop ended chat at", at);
    ASSERT_NE(at, not_seen) << caller.received();

    // F5: no shell on a socket console; the sysop reads why, the caller nothing of it.
    sysop.send("\x1b[15~");
    ASSERT_TRUE(sysop.wait_for_text("No DOS shell: this console is a socket", step))
        << sysop.screen_text();

    // The sysop leaves; the caller goes on and leaves the door the usual way.
    sysop.close();
    caller.send("\r");
    ASSERT_NE(caller.wait_for(goodbye, at), not_seen) << caller.received();
    EXPECT_EQ(door.wait_exit(step), 0);
    EXPECT_EQ(caller.received().find("No DOS shell"), std::string::npos);
    EXPECT_EQ(caller.received().find("exited to DOS"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(console)));
    EXPECT_TRUE(door.terminal_restored());
    const std::string now = read_file(b.drop_file(1));
    EXPECT_EQ(now.substr(0, 16), "COM1:\r\n 2400 \r\n ") << now;
}

TEST(launch, a_failure_of_a_node_nobody_watches_reaches_the_bbss_log) {
    board b;
    fs::remove(b.root() / "doors" / "lyrafon" / "DOORCONF.CFG");
    // The console socket is there, but no viewer is connected when the door gives up.
    harness::session door(b.launch("stdio-watched", {"1"}));
    EXPECT_EQ(door.wait_exit(step), 0);
    EXPECT_NE(door.output().find("lyrafon: Configuration file ( DOORCONF.CFG ) not found!"),
              std::string::npos)
        << door.output();
    EXPECT_FALSE(fs::exists(fs::symlink_status(b.node_directory(1) / "console")));
}

TEST(launch, a_sysop_terminal_that_stops_reading_holds_up_no_transmission_and_no_hang_up) {
    board b;
    for (bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "the caller hangs up" : "the caller leaves");
        harness::loopback_listener bbs; // the BBS's listener for the door
        // The door's console is the BBS's terminal here, which stops reading at the first
        // question (Scroll Lock, a stopped ssh client) with not a byte of room left.
        harness::session door(b.launch("socket", {"1", std::to_string(bbs.port())}));
        int fd = bbs.take(step);
        ASSERT_GE(fd, 0);
        line_end line(fd, false);
        caller_end caller = line.as_caller();
        std::size_t at = caller.wait_for(question, 0);
        ASSERT_NE(at, not_seen) << caller.received();
        ASSERT_TRUE(door.wait_for_text("Please choose filename", step)) << door.screen_text();
        door.pause_reading(true, true);
        if (hang_up) {
            line.hang_up();
        } else {
            caller.send(std::string(music_name) + "\r");
            ASSERT_NE(caller.wait_for(confirmation, at), not_seen) << caller.received();
            caller.send("\r");
            at = caller.wait_for(b.every_byte(), at);
            ASSERT_NE(at, not_seen) << "no transmission while the sysop's terminal was stalled";
            ASSERT_NE(caller.wait_for(question, at), not_seen);
            caller.send("\r");
            ASSERT_NE(caller.wait_for(goodbye, at), not_seen) << caller.received();
        }
        EXPECT_EQ(door.wait_exit(step), 0);
        EXPECT_TRUE(door.terminal_restored());
        expect_written_back(b, 1);
        std::string drop = read_file(fs::path(LINES_FIXTURES) / "door_remote.sys");
        write_file(b.drop_file(1), drop); // the next visit starts from the BBS's file again
    }
}

} // namespace
