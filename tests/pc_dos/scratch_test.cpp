// The program's private scratch directory.
#include "pc/core/run_time_error.hpp"
#include "pc/dos/dos.hpp"
#include "pc/dos/files.hpp"
#include "pc/dos/scratch.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace dos = pc::dos;

// $TMPDIR set for one test and put back after it.
class tmpdir_setting {
  public:
    explicit tmpdir_setting(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("TMPDIR")) previous_ = old;
        if (value)
            ::setenv("TMPDIR", value->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    ~tmpdir_setting() {
        if (previous_)
            ::setenv("TMPDIR", previous_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    tmpdir_setting(const tmpdir_setting&) = delete;
    tmpdir_setting& operator=(const tmpdir_setting&) = delete;

  private:
    std::optional<std::string> previous_;
};

std::size_t entries_in(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

TEST(scratch_directory, private_made_once_usable_by_dos_names_and_removed) {
    pc::test::temp_tree door_dir; // the current directory stays clean
    pc::test::temp_tree tmp;
    tmpdir_setting setting(tmp.root.string() + "/");
    pc::test::scripted_machine m;

    const std::string dir = dos::scratch_directory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(dos::scratch_directory(), dir) << "one directory for the whole run";
    const fs::path host = fs::path(dir).parent_path();
    EXPECT_EQ(host.parent_path(), tmp.root);
    struct stat st {};
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file named under it through DOS lands there, and nowhere in the current directory.
    dos::file_handle h = dos::open_file(dir + "hy40.bsv", dos::open_mode::output);
    dos::write_file(h, "x", 1);
    dos::close_file(h);
    EXPECT_TRUE(fs::exists(host / "hy40.bsv"));
    EXPECT_EQ(entries_in(door_dir.root), 0u);

    dos::remove_scratch_directory();
    EXPECT_FALSE(fs::exists(host));
    EXPECT_EQ(entries_in(tmp.root), 0u);
    // Asked again, a new one is made.
    const std::string again = dos::scratch_directory();
    EXPECT_TRUE(fs::is_directory(fs::path(again).parent_path()));
}

TEST(scratch_directory, an_unusable_tmpdir) {
    pc::test::temp_tree door_dir;
    struct row {
        const char* tmpdir; // relative to the test's directory when it does not start with '/'
        bool in_tmp;        // made under /tmp instead
        int error;          // or this run-time error
    };
    for (const row& r : {
             row{"missing/below", false, pc::rte::path_not_found},
             row{"a-file", false, pc::rte::path_not_found},
             // A relative $TMPDIR would point into the shared current directory.
             row{"relative", true, 0},
         }) {
        SCOPED_TRACE(r.tmpdir);
        door_dir.file("a-file");
        door_dir.dir("relative");
        const std::string value =
            std::string(r.tmpdir) == "relative" ? "relative" : (door_dir.root / r.tmpdir).string();
        tmpdir_setting setting(value);
        pc::test::scripted_machine m;
        if (r.error != 0) {
            try {
                dos::scratch_directory();
                ADD_FAILURE() << "no error";
            } catch (const pc::run_time_error& e) {
                EXPECT_EQ(e.number(), r.error);
            }
            continue;
        }
        const std::string dir = dos::scratch_directory();
        EXPECT_EQ(fs::path(dir).parent_path().parent_path(), fs::path("/tmp"));
        EXPECT_EQ(entries_in(door_dir.root / "relative"), 0u);
    }
}

TEST(scratch_directory, a_tmpdir_that_may_not_be_written) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write everywhere";
    pc::test::temp_tree tmp;
    fs::permissions(tmp.root, fs::perms::owner_read | fs::perms::owner_exec);
    tmpdir_setting setting(tmp.root.string());
    pc::test::scripted_machine m;
    try {
        dos::scratch_directory();
        ADD_FAILURE() << "no error";
    } catch (const pc::run_time_error& e) {
        EXPECT_EQ(e.number(), pc::rte::permission_denied);
    }
    fs::permissions(tmp.root, fs::perms::owner_all);
}

// The program's end removes it, files and all, on every way out.
TEST(scratch_directory, removed_at_the_program_end) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this test again from its start: it finds the parent's
    // directory in the environment instead of making one of its own inside it.
    constexpr const char* handed = "SCRATCH_TEST_TMPDIR";
    std::optional<pc::test::temp_tree> tmp;
    fs::path root;
    if (const char* inherited = std::getenv(handed)) {
        root = inherited;
    } else {
        tmp.emplace();
        root = tmp->root;
        ::setenv(handed, root.c_str(), 1);
    }
    tmpdir_setting setting(root.string());
    EXPECT_EXIT(
        {
            pc::test::scripted_machine m;
            const std::string dir = dos::scratch_directory();
            dos::file_handle h = dos::open_file(dir + "HY40.BSV", dos::open_mode::output);
            dos::close_file(h);
            if (fs::exists(fs::path(dir) / "HY40.BSV")) ::write(STDERR_FILENO, "made\n", 5);
            dos::end_program(0);
        },
        ::testing::ExitedWithCode(0), "made");
    ::unsetenv(handed);
    EXPECT_EQ(entries_in(root), 0u);
}

} // namespace
