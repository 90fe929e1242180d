// The real door started as a BBS starts it: a configuration file naming the drop file, the family
// chosen by the file's name or by a command-line word, a local caller from each family. The
// session runs to the menu and back, and the drop file is rewritten as the BBS expects; a remote
// caller on a port without a line stops at start-up and leaves the drop file alone.
#include "tests/harness/caller_line.hpp"
#include "tests/harness/harness.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr auto step = 15s;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fixture(const std::string& name) {
    return read_file(fs::path(DROPFILE_FIXTURES) / name);
}

// Lines of a text with some of them replaced (1-based), joined with the given line end; a last
// line without one stays so.
std::string with_lines(const std::string& text, const std::string& end,
                       std::initializer_list<std::pair<int, std::string>> edits) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size())
        lines.push_back(text.substr(start, at - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    for (const auto& [n, line] : edits)
        lines.at(static_cast<std::size_t>(n - 1)) = line;
    std::string joined;
    for (const std::string& line : lines)
        joined += line + end;
    if (start < text.size()) joined.resize(joined.size() - end.size());
    return joined;
}

// The door's directory: configuration, the stand-in sender, and a drive C: holding the BBS's
// node directory.
class bbs_directory {
  public:
    bbs_directory() {
        tree_.dir("bbs/node1");
        tree_.copy_in(fs::path(DROPFILE_FIXTURES) / "portsend", "portsend");
    }

    // Configuration line 1 names the drop file as the sysop wrote it.
    void configure(const std::string& drop_file_line) const {
        std::ofstream(tree_.root / "DOORCONF.CFG", std::ios::binary)
            << drop_file_line << "\r\nLyra Test Board\r\nAnna\r\nSysop\r\n";
    }
    fs::path root() const { return tree_.root; }
    fs::path node(const std::string& name) const { return tree_.root / "bbs" / "node1" / name; }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(node(name), std::ios::binary) << bytes;
    }

    harness::options door(std::vector<std::string> args) const {
        harness::options o;
        o.program = LYRAFON_PATH;
        o.args = std::move(args);
        o.cwd = tree_.root.string();
        o.env = {{"PC_DRIVE_C", tree_.root.string()}, {"PC_CLOCK", "10:00:00"}};
        return o;
    }

  private:
    pc::test::temp_tree tree_{pc::test::temp_tree::current::stay, "lyrafon-dropfile"};
};

// Runs the door to its menu and leaves with the empty answer.
void run_session_and_leave(harness::session& s) {
    ASSERT_TRUE(s.wait_for_text("Please choose filename", step)) << s.screen_text();
    s.send("\r");
    ASSERT_TRUE(s.wait_for_text("Please wait", step)) << s.screen_text();
    EXPECT_EQ(s.wait_exit(step), 0);
    EXPECT_TRUE(s.terminal_restored());
}

struct family_case {
    const char* title;
    std::string drop_file_line; // configuration line 1
    std::vector<std::string> args;
    const char* host_name;
    std::string bytes, expected;
};

// A local caller's PCBOARD.SYS of 144 bytes: toggles written by the BBS with a leading blank,
// the word Local as connect speed, port digit 0.
std::string pcboard_local_file() {
    std::string f(144, ' ');
    auto put = [&](std::size_t at, const std::string& text) { f.replace(at, text.size(), text); };
    put(0, " 0-1 0-1");
    put(8, "X");
    put(11, "N");
    put(13, "19200");
    put(18, "Local");
    put(40, "SECRET\0\0\0\0\0\0"s);
    put(78, "\x05\x00"s); // the BBS's time credit, 5
    put(84, "SYSOP"s + std::string(20, '\0'));
    put(109, "\x3c\x00"s); // 60 minutes
    put(121, "\x01\x02\x03\x04");
    put(125, "0");
    for (std::size_t i = 128; i < 144; ++i)
        f[i] = static_cast<char>(0xB0 + i - 128);
    return f;
}

// A local caller's DOOR.SYS and the file the door leaves after a session entered at 10:00 with
// 90 minutes and left within the minute.
std::string door_local_expected() {
    return with_lines(fixture("door_local_lf.expected"), "\n", {{18, " 5400 "}, {19, " 90 "}});
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<family_case> family_cases() {
    const std::string door_local = fixture("door_local_lf.sys");
    const std::string door_expected = door_local_expected();
    const std::string callinfo_local =
        with_lines(fixture("callinfo_36.bbs"), "\r\n", {{28, "LOCAL"}});
    const std::string callinfo_expected =
        with_lines(fixture("callinfo_36.expected"), "\r\n", {{5, " 45 "}, {28, "LOCAL"}});
    const std::string dorinfo_local =
        with_lines(fixture("dorinfo1.def"), "\r\n", {{4, "COM0"}, {5, "0 BAUD-R,N,8,1"}});
    const std::string dorinfo_expected = with_lines(
        fixture("dorinfo1.expected"), "\r\n", {{4, "COM0"}, {5, "0 BAUD-R,N,8,1"}, {12, " 60 "}});
    std::string pcboard = pcboard_local_file();
    std::string pcboard_expected = pcboard;
    pcboard_expected.replace(0, 9, "0 -10 -1X"); // toggles left-justified, the flag as it was
    return {
        {"DOOR.SYS by name, lower case",
         "C:\\BBS\\NODE1\\door.sys",
         {"DOORCONF.CFG"},
         "DOOR.SYS",
         door_local,
         door_expected},
        {"DOOR.SYS by option",
         "C:\\BBS\\NODE1\\NODE.DAT",
         {"DOORCONF.CFG", "DOORSYS"},
         "node.dat",
         door_local,
         door_expected},
        {"CALLINFO.BBS by name",
         "C:\\BBS\\NODE1\\CALLINFO.BBS",
         {"DOORCONF.CFG"},
         "callinfo.bbs",
         callinfo_local,
         callinfo_expected},
        {"CALLINFO.BBS by option",
         "C:\\BBS\\NODE1\\CALL.TXT",
         {"DOORCONF.CFG", "wildcat"},
         "CALL.TXT",
         callinfo_local,
         callinfo_expected},
        {"DORINFO1.DEF by name",
         "C:\\BBS\\NODE1\\DORINFO1.DEF",
         {"DOORCONF.CFG"},
         "dorinfo1.def",
         dorinfo_local,
         dorinfo_expected},
        {"DORINFO by option",
         "C:\\BBS\\NODE1\\INFO.DEF",
         {"DOORCONF.CFG", "RBBS"},
         "INFO.DEF",
         dorinfo_local,
         dorinfo_expected},
        {"PCBOARD.SYS by name",
         "C:\\BBS\\NODE1\\PCBOARD.SYS",
         {"DOORCONF.CFG"},
         "PCBOARD.SYS",
         pcboard,
         pcboard_expected},
    };
}

TEST(drop_file_end_to_end, a_local_caller_of_each_family_gets_the_drop_file_back) {
    for (const family_case& c : family_cases()) {
        SCOPED_TRACE(c.title);
        bbs_directory dir;
        dir.configure(c.drop_file_line);
        dir.put(c.host_name, c.bytes);
        harness::session s(dir.door(c.args));
        run_session_and_leave(s);
        EXPECT_EQ(read_file(dir.node(c.host_name)), c.expected);
        // Rewritten in place: no second file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.node("")), fs::directory_iterator()), 1);
    }
}

// As a multi-node board lays it out: the node directory holds a link to the drop file in the
// BBS's data directory; both directories are the BBS's own and the door's user may not write
// them; the file belongs to the BBS and may be written by the door's group. The door, run as that
// other user, rewrites the file the link leads to, which keeps its owner, group, mode and inode.
TEST(drop_file_end_to_end, the_door_as_another_user_rewrites_the_file_the_bbs_reads) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root's rights to start the door as user nobody";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    constexpr gid_t bbs_group = 4242;
    bbs_directory dir;
    dir.configure("C:\\BBS\\NODE1\\DOOR.SYS");
    const fs::path data = dir.root() / "bbs" / "data";
    fs::create_directories(data);
    const fs::path file = data / "DOOR.SYS";
    std::ofstream(file, std::ios::binary) << fixture("door_local_lf.sys");
    ASSERT_EQ(chown(file.c_str(), 0, bbs_group), 0);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read);
    fs::create_symlink("../data/DOOR.SYS", dir.node("DOOR.SYS"));
    for (const fs::path& d : {data, dir.node("")})
        fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // The door's own directory is its user's; only the BBS's directories are closed to it.
    ASSERT_EQ(chown(dir.root().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    harness::options o = dir.door({});
    o.program = RUN_AS_PATH;
    o.args = {std::to_string(nobody->pw_uid), std::to_string(nobody->pw_gid),
              std::to_string(bbs_group), LYRAFON_PATH, "DOORCONF.CFG"};
    harness::session s(o);
    run_session_and_leave(s);

    EXPECT_EQ(read_file(file), door_local_expected());
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_gid, bbs_group);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_TRUE(fs::is_symlink(dir.node("DOOR.SYS")));
    EXPECT_EQ(entries(data), std::vector<std::string>{"DOOR.SYS"});
}

// What a rewrite killed outright leaves beside the drop file: its temporary file, no longer
// locked by anyone. The next session takes it away.
TEST(drop_file_end_to_end, a_temporary_left_by_a_killed_rewrite_is_gone_after_the_next_start) {
    bbs_directory dir;
    dir.configure("C:\\BBS\\NODE1\\DOOR.SYS");
    dir.put("DOOR.SYS", fixture("door_local_lf.sys"));
    dir.put(".~lyra.DOOR.SYS.k1ll3d", "COM0:\n0\n7\n");
    harness::session s(dir.door({"DOORCONF.CFG"}));
    ASSERT_TRUE(s.wait_for_text("Please choose filename", step)) << s.screen_text();
    EXPECT_EQ(entries(dir.node("")), std::vector<std::string>{"DOOR.SYS"});
    s.send("\r");
    ASSERT_TRUE(s.wait_for_text("Please wait", step)) << s.screen_text();
    EXPECT_EQ(s.wait_exit(step), 0);
    EXPECT_EQ(read_file(dir.node("DOOR.SYS")), door_local_expected());
    EXPECT_EQ(entries(dir.node("")), std::vector<std::string>{"DOOR.SYS"});
}

TEST(drop_file_end_to_end, a_remote_caller_on_a_port_without_a_line_stops_at_start_up) {
    bbs_directory dir;
    dir.configure("C:\\BBS\\NODE1\\DOOR.SYS");
    const std::string remote = fixture("door_remote.sys"); // COM2 at 2400 bit/s; no PC_COM2
    dir.put("DOOR.SYS", remote);
    harness::session s(dir.door({"DOORCONF.CFG"}));
    EXPECT_EQ(s.wait_exit(step), 0);
    s.wait_for_text("opening comm port", 1s);
    EXPECT_NE(s.screen_text().find("opening comm port"), std::string::npos) << s.screen_text();
    EXPECT_EQ(s.screen_text().find("Please choose filename"), std::string::npos);
    EXPECT_TRUE(s.terminal_restored());
    EXPECT_EQ(read_file(dir.node("DOOR.SYS")), remote);
}

TEST(drop_file_end_to_end, a_missing_drop_file_is_named_and_nothing_is_created) {
    bbs_directory dir;
    dir.configure("C:\\BBS\\NODE1\\DOOR.SYS");
    harness::session s(dir.door({"DOORCONF.CFG"}));
    EXPECT_EQ(s.wait_exit(step), 0);
    const std::string message = "Could not find ( C:\\BBS\\NODE1\\DOOR.SYS )!";
    s.wait_for_text(message, 1s);
    EXPECT_NE(s.screen_text().find(message), std::string::npos) << s.screen_text();
    EXPECT_FALSE(fs::exists(dir.node("DOOR.SYS")));
}

TEST(drop_file_end_to_end, a_short_drop_file_is_a_run_time_error_and_stays_as_it_was) {
    bbs_directory dir;
    dir.configure("C:\\BBS\\NODE1\\DORINFO1.DEF");
    const std::string short_file = "LYRA BBS\r\nANNA\r\nSYSOP\r\nCOM0\r\n";
    dir.put("DORINFO1.DEF", short_file);
    harness::session s(dir.door({"DOORCONF.CFG"}));
    EXPECT_EQ(s.wait_exit(step), 0);
    s.wait_for_text("DORINFO1.DEF", 1s);
    EXPECT_NE(s.screen_text().find("DORINFO1.DEF"), std::string::npos) << s.screen_text();
    EXPECT_EQ(s.screen_text().find("Please choose filename"), std::string::npos);
    EXPECT_EQ(read_file(dir.node("DORINFO1.DEF")), short_file);
}

// ---- DOOR32.SYS: the caller's connection handed over ----

// The program's end of the caller's line as DOOR32.SYS names it: the descriptor number alone.
std::string descriptor_of(const harness::caller_line& line) {
    return line.setting().substr(std::string("fd:").size());
}

// A DOOR32.SYS fixture with its line 2, the socket, replaced.
std::string door32_with_socket(const std::string& fixture_name, const std::string& socket) {
    return with_lines(fixture(fixture_name), "\r\n", {{2, socket}});
}

// What a telnet client sends first: do and will binary transmission.
const std::string telnet_greeting("\xFF\xFD\x00\xFF\xFB\x00", 6);
const std::string telnet_enter("\r\0", 2);

// The BBS hands the caller's telnet socket over at a descriptor and names it on line 2; the sysop
// set no PC_COM1. The door speaks telnet on that socket and leaves DOOR32.SYS as it was.
TEST(door32_end_to_end, a_telnet_caller_on_the_socket_line_2_names) {
    bbs_directory dir;
    dir.configure("C:\\BBS\\NODE1\\door32.sys");
    harness::caller_line caller;
    const std::string drop = door32_with_socket("door32_telnet.sys", descriptor_of(caller));
    dir.put("DOOR32.SYS", drop);
    harness::session s(dir.door({"DOORCONF.CFG"}));
    caller.program_started();
    caller.send(telnet_greeting);
    ASSERT_TRUE(caller.wait_for("Please choose filename", step)) << caller.received();
    // The door agreed to binary transmission both ways, as its telnet codec does.
    EXPECT_NE(caller.received().find("\xFF\xFB\x00"), std::string::npos);
    EXPECT_NE(caller.received().find("\xFF\xFD\x00"), std::string::npos);
    ASSERT_TRUE(s.wait_for_text("Jane Roe", step)) << s.screen_text();
    EXPECT_NE(s.screen_text().find("38400"), std::string::npos) << s.screen_text();
    caller.send(telnet_enter);
    ASSERT_TRUE(caller.wait_for("Returning you to", step)) << caller.received();
    EXPECT_EQ(s.wait_exit(step), 0);
    EXPECT_TRUE(caller.wait_for_end(step)) << "the door's end of the socket closes when it ends";
    EXPECT_TRUE(s.terminal_restored());
    EXPECT_EQ(read_file(dir.node("DOOR32.SYS")), drop);
    EXPECT_EQ(entries(dir.node("")), std::vector<std::string>{"DOOR32.SYS"});
}

// The sysop's own PC_COM1 wins over the socket of line 2, and the family is chosen by its option
// word whatever configuration line 1 names.
TEST(door32_end_to_end, the_sysops_own_com1_wins_over_the_handed_socket) {
    bbs_directory dir;
    dir.configure("C:\\BBS\\NODE1\\NODE.TXT");
    harness::caller_line own, handed;
    const std::string drop = door32_with_socket("door32_telnet.sys", descriptor_of(handed));
    dir.put("NODE.TXT", drop);
    harness::options o = dir.door({"DOORCONF.CFG", "door32"});
    o.env.emplace_back("PC_COM1", own.setting());
    harness::session s(o);
    own.program_started();
    handed.program_started();
    ASSERT_TRUE(own.wait_for("Please choose filename", step)) << own.received();
    own.send("\r");
    ASSERT_TRUE(own.wait_for("Returning you to", step)) << own.received();
    EXPECT_EQ(s.wait_exit(step), 0);
    EXPECT_TRUE(handed.wait_for_end(step));
    EXPECT_EQ(handed.received(), "");
    EXPECT_EQ(read_file(dir.node("NODE.TXT")), drop);
}

TEST(door32_end_to_end, comm_type_0_is_a_session_at_the_bbss_own_keyboard) {
    bbs_directory dir;
    dir.configure("C:\\BBS\\NODE1\\DOOR32.SYS");
    const std::string drop = fixture("door32_local_bom.sys");
    dir.put("DOOR32.SYS", drop);
    harness::session s(dir.door({"DOORCONF.CFG"}));
    ASSERT_TRUE(s.wait_for_text("Sam Sysop", step)) << s.screen_text();
    EXPECT_NE(s.screen_text().find("Local"), std::string::npos) << s.screen_text();
    run_session_and_leave(s);
    EXPECT_EQ(read_file(dir.node("DOOR32.SYS")), drop);
}

TEST(door32_end_to_end, a_socket_that_is_not_open_is_named_at_start_up) {
    bbs_directory dir;
    dir.configure("C:\\BBS\\NODE1\\DOOR32.SYS");
    const std::string drop = door32_with_socket("door32_telnet.sys", "987");
    dir.put("DOOR32.SYS", drop);
    harness::session s(dir.door({"DOORCONF.CFG"}));
    EXPECT_EQ(s.wait_exit(step), 0);
    const std::string message = "descriptor 987 is not open";
    s.wait_for_text(message, 1s);
    EXPECT_NE(s.screen_text().find(message), std::string::npos) << s.screen_text();
    EXPECT_NE(s.screen_text().find("Bad file name or number"), std::string::npos)
        << s.screen_text();
    EXPECT_EQ(s.screen_text().find("Please choose filename"), std::string::npos);
    EXPECT_EQ(read_file(dir.node("DOOR32.SYS")), drop);
}

} // namespace
