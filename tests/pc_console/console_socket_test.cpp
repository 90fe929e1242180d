// The console served on a Unix socket, in process: the socket file and what may already be at its
// path, a viewer drawn the whole page and then the changes, its keys decoded as the terminal's,
// one viewer at a time, a viewer that leaves and one that stops reading.
#include "pc/console/console.hpp"
#include "pc/console/console_socket.hpp"

#include "pc/bios/bios.hpp"
#include "pc/console/keys.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/machine/reset.hpp"
#include "tests/pc_console/console_viewer.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace bios = pc::bios;
namespace console = pc::console;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using console_test::console_viewer;

constexpr auto step = 10s;
constexpr std::int64_t safe_point_step_ns = 2'000'000;

using pc::test::temp_tree;

// A socket bound at `path`; listening or not (a program that is gone left it behind).
int bound_socket(const fs::path& path, bool listening) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    if (listening) {
        EXPECT_EQ(::listen(fd, 1), 0);
    }
    return fd;
}

TEST(console_socket_path, what_may_already_be_there) {
    struct row {
        const char* what;
        void (*make)(const fs::path& path, int& keep);
        bool usable;
    };
    const row rows[] = {
        {"nothing", [](const fs::path&, int&) {}, true},
        {"the socket of a program that is gone",
         [](const fs::path& p, int&) { ::close(bound_socket(p, false)); }, true},
        {"a socket some program serves",
         [](const fs::path& p, int& keep) { keep = bound_socket(p, true); }, false},
        {"a plain file", [](const fs::path& p, int&) { std::ofstream(p) << "notes\n"; }, false},
        {"a directory", [](const fs::path& p, int&) { fs::create_directory(p); }, false},
        {"a symbolic link to a socket path",
         [](const fs::path& p, int&) { fs::create_symlink(p.string() + ".target", p); }, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        temp_tree dir(temp_tree::current::stay, "lyrafon-sock");
        fs::path path = dir.path("node1.console");
        int keep = -1;
        r.make(path, keep);
        struct stat before {};
        bool existed = ::lstat(path.c_str(), &before) == 0;
        console::console_socket s;
        if (r.usable) {
            EXPECT_NO_THROW(s.listen(path.string()));
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            // Only the program's own user may connect.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            s.close();
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        } else {
            EXPECT_THROW(s.listen(path.string()), console::socket_error);
            // Left exactly as it was.
            struct stat after {};
            ASSERT_TRUE(existed);
            ASSERT_EQ(::lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        if (keep >= 0) ::close(keep);
    }
}

TEST(console_socket_path, a_file_put_in_its_place_is_not_removed_at_the_end) {
    temp_tree dir(temp_tree::current::stay, "lyrafon-sock");
    fs::path path = dir.path("node1.console");
    console::console_socket s;
    s.listen(path.string());
    fs::remove(path);
    std::ofstream(path) << "another program's file\n";
    s.close();
    EXPECT_TRUE(fs::exists(path));
}

// The whole console on a socket: a page in video memory, safe points that serve the viewer.
class console_on_socket : public testing::Test {
  protected:
    void SetUp() override {
        dir_.emplace(temp_tree::current::stay, "lyrafon-sock");
        path_ = dir_->path("node1.console").string();
        pc::reset_machine();
        pc::machine_settings m;
        m.console = "unix:" + path_;
        m.console_socket = path_;
        pc::set_machine_settings(m);
        pc::clock::use_scripted_clock(10 * 3600);
        bios::install_bios();
        bios::clear_screen(0x07);
        console::attach();
    }
    void TearDown() override {
        pc::reset_machine();
        dir_.reset();
    }

    // Safe points as a busy program makes them, on a clock that moves.
    static void serve() {
        for (int i = 0; i < 4; ++i) {
            pc::clock::advance_scripted_clock(safe_point_step_ns);
            pc::safe_point();
        }
    }
    static std::vector<std::uint16_t> typed_keys() {
        std::vector<std::uint16_t> keys;
        while (bios::key_waiting())
            keys.push_back(bios::read_key());
        return keys;
    }
    static void write_at(int row, std::string_view text, std::uint8_t attribute = 0x07) {
        bios::set_cursor_position(row, 0);
        bios::teletype(text, attribute);
    }
    void connect(console_viewer& v) { ASSERT_TRUE(v.connect(path_, step)); }

    std::optional<temp_tree> dir_;
    std::string path_;
};

TEST_F(console_on_socket, a_viewer_sees_the_whole_page_then_the_changes) {
    write_at(0, "Lyrafon node 1");
    write_at(22, "Please choose filename", 0x0E);
    console_viewer v;
    connect(v);
    ASSERT_TRUE(v.wait_for_text("Please choose filename", step, serve)) << v.screen_text();
    EXPECT_EQ(v.row_text(1), "Lyrafon node 1");
    EXPECT_EQ(v.row_text(23), "Please choose filename");
    v.take_new();

    write_at(22, "Please choose FILENAME", 0x0E);
    ASSERT_TRUE(v.wait_for_text("FILENAME", step, serve)) << v.screen_text();
    // Only what changed was sent.
    std::string fresh = v.take_new();
    EXPECT_EQ(fresh.find("Lyrafon"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("Please"), std::string::npos) << fresh;
}

TEST_F(console_on_socket, the_viewers_keys_are_the_sysops_keys) {
    console_viewer v;
    connect(v);
    ASSERT_TRUE(
        v.wait_for([](const console_viewer& w) { return !w.received().empty(); }, step, serve));
    // F10 (chat), Alt-X, F5 (xterm and Linux console forms), a letter, Ctrl-C, Enter as a raw
    // terminal sends it and as a line-mode one does.
    v.send("\x1b[21~\x1bx\x1b[15~\x1b[[Ea\x03\r\r\n");
    std::vector<std::uint16_t> keys;
    for (int turn = 0; turn < 1000 && keys.size() < 8; ++turn) {
        serve();
        for (std::uint16_t k : typed_keys())
            keys.push_back(k);
    }
    const std::vector<std::uint16_t> want = {console::extended_key(68),
                                             console::extended_key(45),
                                             console::extended_key(63),
                                             console::extended_key(63),
                                             0x1E61,
                                             0x2E03,
                                             0x1C0D,
                                             0x1C0D};
    EXPECT_EQ(keys, want);
}

TEST_F(console_on_socket, one_viewer_at_a_time_and_one_that_leaves_changes_nothing) {
    write_at(0, "Menu");
    EXPECT_FALSE(console::watched()); // a socket nobody is connected to
    console_viewer first;
    connect(first);
    ASSERT_TRUE(first.wait_for_text("Menu", step, serve));
    EXPECT_TRUE(console::watched());

    console_viewer second;
    connect(second);
    ASSERT_TRUE(second.wait_let_go(step, serve));
    EXPECT_EQ(second.received(), console::second_viewer_notice);
    EXPECT_EQ(second.row_text(1), "This console already has a viewer: one at a time.");

    // The first leaves; the session goes on as it was, and the next viewer is drawn the page.
    first.close();
    serve();
    EXPECT_TRUE(typed_keys().empty());
    EXPECT_FALSE(console::watched());
    write_at(1, "Still here");
    console_viewer third;
    connect(third);
    ASSERT_TRUE(third.wait_for_text("Still here", step, serve)) << third.screen_text();
    EXPECT_EQ(third.row_text(1), "Menu");
    // The keys of the new viewer arrive, none of the one that left.
    third.send("z");
    std::vector<std::uint16_t> keys;
    for (int turn = 0; turn < 1000 && keys.empty(); ++turn) {
        serve();
        keys = typed_keys();
    }
    EXPECT_EQ(keys, std::vector<std::uint16_t>{0x2C7A});
}

TEST_F(console_on_socket, a_viewer_that_left_does_not_keep_the_next_one_out) {
    write_at(0, "Menu");
    console_viewer first;
    connect(first);
    ASSERT_TRUE(first.wait_for_text("Menu", step, serve));
    // The first leaves and the next connects before the console has looked again.
    first.close();
    console_viewer next;
    connect(next);
    ASSERT_TRUE(next.wait_for_text("Menu", step, serve)) << next.received();
    EXPECT_FALSE(next.let_go());
}

TEST_F(console_on_socket, a_viewer_that_stops_reading_is_let_go_and_never_holds_the_program) {
    console_viewer stalled;
    connect(stalled);
    stalled.set_receive_buffer(4096);
    // The program goes on changing its page while the viewer reads nothing; after the viewer has
    // taken nothing for a while, the next one is let in instead of being refused.
    std::uint64_t pages = 0;
    console_viewer next;
    bool let_in = false;
    const auto end = std::chrono::steady_clock::now() + 25s;
    while (!let_in && std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 50; ++i, ++pages) {
            for (int row = 0; row < 25; ++row)
                write_at(row, std::string(79, static_cast<char>('A' + pages % 26)));
            serve();
        }
        if (next.connected()) {
            next.wait_for([](const console_viewer& w) { return !w.received().empty(); }, 100ms,
                          serve);
            if (next.received().find("\x1b[2J") != std::string::npos) let_in = true;
            if (next.let_go()) next.close(); // refused: the stalled one is still the viewer
        } else {
            connect(next);
        }
    }
    EXPECT_TRUE(let_in) << pages << " pages drawn";
    // The stalled viewer finds its connection ended once it reads again.
    EXPECT_TRUE(stalled.wait_let_go(step));
}

TEST_F(console_on_socket, the_end_draws_the_last_page_and_removes_the_socket) {
    console_viewer v;
    connect(v);
    ASSERT_TRUE(
        v.wait_for([](const console_viewer& w) { return !w.received().empty(); }, step, serve));
    write_at(3, "Returning you to Lyra Board");
    console::restore();
    ASSERT_TRUE(v.wait_let_go(step));
    EXPECT_EQ(v.row_text(4), "Returning you to Lyra Board");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
}

TEST_F(console_on_socket, children_get_no_console) {
    // The sender the door runs must not try to serve the same socket.
    const char* value = std::getenv("PC_CONSOLE");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "none");
}

} // namespace
