// Rewriting a file another program owns, on the file system as a BBS lays it out: a link to the
// real file, a node directory the program may not write, a file with a second name, an owner,
// group and mode of the BBS's own, and the temporary file of a rewrite that was killed.
//
// The cases that need another user run the rewrite in a child process as user nobody, which the
// test can start only with root's rights; they skip with a message otherwise.
#include "pc/core/run_time_error.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/files.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace dos = pc::dos;
namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// A group the BBS's files belong to; the program's user is a member where a case says so.
constexpr gid_t bbs_group = 4242;
constexpr gid_t other_group = 4343;
constexpr int child_setup_failed = 200;
constexpr int child_threw_other = 201;
constexpr auto child_deadline = std::chrono::seconds(20);

bytes as_bytes(std::string_view text) {
    return bytes(text.begin(), text.end());
}

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

int error_number_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const pc::run_time_error& e) {
        return e.number();
    }
    return 0;
}

// Waits for a child with a deadline; its exit code, or -1 when it had to be killed.
int wait_child(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + child_deadline;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// C: is the scratch tree, readable by every user.
struct replace_fixture : testing::Test {
    pc::test::scripted_machine machine;
    pc::test::temp_tree tree;

    void SetUp() override {
        fs::permissions(tree.root, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
        pc::machine_settings s = pc::machine();
        s.drives['C' - 'A'] = tree.root.string();
        pc::set_machine_settings(s);
    }

    // Names in a directory besides the given ones: a temporary file left would show here.
    static std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The action in a child process as user nobody with the given supplementary groups: the
    // run-time error number it raised, 0 when none.
    static int as_nobody(std::vector<gid_t> groups, const std::function<void()>& action) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) return child_setup_failed;
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        pid_t pid = fork();
        if (pid == 0) {
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 ||
                setuid(uid) != 0)
                _exit(child_setup_failed);
            try {
                action();
            } catch (const pc::run_time_error& e) {
                _exit(e.number());
            } catch (...) {
                _exit(child_threw_other);
            }
            _exit(0);
        }
        return wait_child(pid);
    }
};

#define NEEDS_ROOT()                                                                               \
    if (geteuid() != 0) GTEST_SKIP() << "needs root's rights to start the rewrite as user nobody"

TEST_F(replace_fixture, a_link_is_followed_to_the_file_the_bbs_reads) {
    tree.file("bbs/data/DOOR.SYS", "old");
    fs::permissions(tree.root / "bbs/data/DOOR.SYS",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    tree.dir("node1");
    fs::create_symlink("../bbs/data/DOOR.SYS", tree.root / "node1/DOOR.SYS");
    dos::replace_file("C:\\NODE1\\DOOR.SYS", as_bytes("new contents"));
    EXPECT_TRUE(fs::is_symlink(tree.root / "node1/DOOR.SYS"));
    EXPECT_EQ(tree.read("bbs/data/DOOR.SYS"), "new contents");
    EXPECT_EQ(stat_of(tree.root / "bbs/data/DOOR.SYS").st_mode & 07777, 0640u);
    EXPECT_EQ(entries(tree.root / "bbs/data"), std::vector<std::string>{"DOOR.SYS"});
    EXPECT_EQ(entries(tree.root / "node1"), std::vector<std::string>{"DOOR.SYS"});

    // A link to a file not there yet makes the file where it points.
    fs::create_symlink("../bbs/data/NEW.SYS", tree.root / "node1/NEW.SYS");
    dos::replace_file("C:\\NODE1\\NEW.SYS", as_bytes("made"));
    EXPECT_TRUE(fs::is_symlink(tree.root / "node1/NEW.SYS"));
    EXPECT_EQ(tree.read("bbs/data/NEW.SYS"), "made");
}

TEST_F(replace_fixture, a_file_with_a_second_name_is_rewritten_in_place) {
    tree.file("node1/DOOR.SYS", "old contents, longer than the new");
    fs::create_hard_link(tree.root / "node1/DOOR.SYS", tree.root / "backup.sys");
    const ino_t inode = stat_of(tree.root / "node1/DOOR.SYS").st_ino;
    dos::replace_file("C:\\NODE1\\DOOR.SYS", as_bytes("new"));
    EXPECT_EQ(stat_of(tree.root / "node1/DOOR.SYS").st_ino, inode);
    EXPECT_EQ(stat_of(tree.root / "node1/DOOR.SYS").st_nlink, 2u);
    EXPECT_EQ(tree.read("backup.sys"), "new");
    EXPECT_EQ(entries(tree.root / "node1"), std::vector<std::string>{"DOOR.SYS"});
}

TEST_F(replace_fixture, a_file_of_the_programs_own_user_is_replaced_whole) {
    tree.file("node1/DOOR.SYS", "old");
    fs::permissions(tree.root / "node1/DOOR.SYS",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const struct stat before = stat_of(tree.root / "node1/DOOR.SYS");
    dos::replace_file("C:\\NODE1\\DOOR.SYS", as_bytes("new contents"));
    const struct stat after = stat_of(tree.root / "node1/DOOR.SYS");
    EXPECT_EQ(tree.read("node1/DOOR.SYS"), "new contents");
    EXPECT_NE(after.st_ino, before.st_ino) << "renamed over, never half written";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(entries(tree.root / "node1"), std::vector<std::string>{"DOOR.SYS"});
}

// Who may do what in the node directory, and how the BBS's file comes out: its owner, group and
// mode always as the BBS set them, rewritten in place (the same inode) wherever a rename could not
// give it back its owner or group.
TEST_F(replace_fixture, owner_group_and_mode_stay_the_bbss_whoever_the_program_runs_as) {
    NEEDS_ROOT();
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct owner_case {
        const char* title;
        uid_t file_owner;
        gid_t file_group;
        fs::perms dir_perms;
        std::vector<gid_t> program_groups;
        bool same_inode;
    };
    const fs::perms shared_dir = fs::perms::owner_all | fs::perms::group_all |
                                 fs::perms::others_read | fs::perms::others_exec;
    const fs::perms closed_dir = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;
    const owner_case cases[] = {
        {"the BBS owns the directory; the file is group-writable",
         0,
         bbs_group,
         closed_dir,
         {bbs_group},
         true},
        {"a directory the group may write, a file of the BBS's user",
         0,
         bbs_group,
         shared_dir,
         {bbs_group},
         true},
        {"the program's own file in a group it is not in",
         nobody->pw_uid,
         other_group,
         shared_dir,
         {bbs_group},
         true},
        {"the program's own file and group",
         nobody->pw_uid,
         nobody->pw_gid,
         shared_dir,
         {bbs_group},
         false},
    };
    for (const owner_case& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove_all(tree.root / "node1");
        const fs::path dir = tree.dir("node1");
        const fs::path file = tree.file("node1/DOOR.SYS", "the BBS's old contents");
        ASSERT_EQ(chown(dir.c_str(), 0, bbs_group), 0);
        fs::permissions(dir, c.dir_perms);
        ASSERT_EQ(chown(file.c_str(), c.file_owner, c.file_group), 0);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::group_write |
                                  fs::perms::others_read);
        const struct stat before = stat_of(file);
        EXPECT_EQ(as_nobody(c.program_groups,
                            [] { dos::replace_file("C:\\NODE1\\DOOR.SYS", as_bytes("new")); }),
                  0);
        const struct stat after = stat_of(file);
        EXPECT_EQ(tree.read("node1/DOOR.SYS"), "new");
        EXPECT_EQ(after.st_uid, c.file_owner);
        EXPECT_EQ(after.st_gid, c.file_group);
        EXPECT_EQ(after.st_mode & 07777, 0664u);
        EXPECT_EQ(after.st_ino == before.st_ino, c.same_inode);
        EXPECT_EQ(entries(dir), std::vector<std::string>{"DOOR.SYS"});
    }
}

TEST_F(replace_fixture, root_gives_the_file_back_to_its_owner) {
    NEEDS_ROOT();
    const fs::path file = tree.file("node1/DOOR.SYS", "old");
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, bbs_group), 0);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::set_gid);
    dos::replace_file("C:\\NODE1\\DOOR.SYS", as_bytes("new"));
    const struct stat after = stat_of(file);
    EXPECT_EQ(after.st_uid, nobody->pw_uid);
    EXPECT_EQ(after.st_gid, bbs_group);
    EXPECT_EQ(after.st_mode & 07777, 02640u);
    EXPECT_EQ(tree.read("node1/DOOR.SYS"), "new");
}

TEST_F(replace_fixture, a_file_the_program_may_not_write_is_refused_and_kept) {
    NEEDS_ROOT();
    const fs::path dir = tree.dir("node1");
    fs::permissions(dir, fs::perms::all);
    const fs::path file = tree.file("node1/DOOR.SYS", "keep");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    // The directory would let a rename through; the file's own protection holds.
    EXPECT_EQ(as_nobody({}, [] { dos::replace_file("C:\\NODE1\\DOOR.SYS", as_bytes("x")); }),
              pc::rte::permission_denied);
    EXPECT_EQ(tree.read("node1/DOOR.SYS"), "keep");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"DOOR.SYS"});
}

TEST_F(replace_fixture, a_failing_write_leaves_the_file_and_no_temporary) {
    // The child may write files of at most 8 bytes: the new contents do not fit.
    const fs::path file = tree.file("node1/DOOR.SYS", "old");
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(error_number_of([] {
            dos::replace_file("C:\\NODE1\\DOOR.SYS", as_bytes("far more than eight bytes"));
        }));
    }
    EXPECT_NE(wait_child(pid), 0);
    EXPECT_EQ(tree.read("node1/DOOR.SYS"), "old");
    EXPECT_EQ(entries(tree.root / "node1"), std::vector<std::string>{"DOOR.SYS"});
}

TEST_F(replace_fixture, in_place_only_the_disk_can_fail_it) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(error_number_of([] { dos::replace_file("\\DEV\\FULL", as_bytes("abc")); }),
              pc::rte::disk_full);
}

TEST_F(replace_fixture, the_record_at_the_head_is_written_over_and_nothing_else) {
    tree.file("bbs/PCBOARD.SYS", "0123456789tail of the BBS");
    fs::create_symlink("bbs/PCBOARD.SYS", tree.root / "PCBOARD.SYS");
    const ino_t inode = stat_of(tree.root / "bbs/PCBOARD.SYS").st_ino;
    dos::replace_file_start("C:\\PCBOARD.SYS", as_bytes("ABCDEFGHIJ"));
    EXPECT_EQ(tree.read("bbs/PCBOARD.SYS"), "ABCDEFGHIJtail of the BBS");
    EXPECT_EQ(stat_of(tree.root / "bbs/PCBOARD.SYS").st_ino, inode);
    EXPECT_TRUE(fs::is_symlink(tree.root / "PCBOARD.SYS"));
    EXPECT_EQ(error_number_of([] { dos::replace_file_start("C:\\NONE.SYS", as_bytes("x")); }),
              pc::rte::file_not_found);
    EXPECT_FALSE(tree.exists("NONE.SYS"));
}

// What a rewrite killed outright leaves: its temporary file beside the drop file, no longer
// locked. One whose writer still runs, and names that are not the rewrite's own, stay.
TEST_F(replace_fixture, stale_temporaries_of_the_files_own_rewrite_are_removed) {
    tree.file("node1/DOOR.SYS", "door");
    const fs::path stale = tree.file("node1/.~lyra.DOOR.SYS.k1ll3d", "half");
    const fs::path running = tree.file("node1/.~lyra.DOOR.SYS.alive0", "half");
    tree.file("node1/.~lyra.DORINFO1.DEF.k1ll3d", "another node's");
    tree.file("node1/.~lyra.DOOR.SYS.toolong", "not of this naming");
    tree.file("node1/notes.txt", "the sysop's");
    fs::create_symlink("notes.txt", tree.root / "node1/.~lyra.DOOR.SYS.link00");

    // A writer that is still at work holds the lock on its temporary file.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    if (writer == 0) {
        int fd = ::open(running.c_str(), O_RDONLY);
        flock(fd, LOCK_EX);
        char one = 1;
        (void)!::write(ready[1], &one, 1);
        pause();
        _exit(0);
    }
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);

    dos::remove_stale_replacements("C:\\NODE1\\door.sys");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_EQ(entries(tree.root / "node1"),
              (std::vector<std::string>{".~lyra.DOOR.SYS.alive0", ".~lyra.DOOR.SYS.link00",
                                        ".~lyra.DOOR.SYS.toolong", ".~lyra.DORINFO1.DEF.k1ll3d",
                                        "DOOR.SYS", "notes.txt"}));
    kill(writer, SIGKILL);
    wait_child(writer);
    ::close(ready[0]);
    ::close(ready[1]);

    // Its writer gone, that one is stale too; a drive that is not there has nothing to clean.
    dos::remove_stale_replacements("C:\\NODE1\\DOOR.SYS");
    EXPECT_FALSE(fs::exists(running));
    dos::remove_stale_replacements("Q:\\DOOR.SYS");
}

} // namespace
