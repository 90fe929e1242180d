/*
 * Checks the file services: turning DOS names into host paths, searching directories, and opening,
 * reading, writing, replacing, renaming and deleting files. The tests share a fixture that maps C:
 * to a small scratch tree with names in mixed case, so that matching without regard to case really
 * matters. Failures arrive in two ways: searches return a DOS error code, while the other services
 * throw a run-time error, whose number error_number_of extracts for comparison. find_all runs a
 * whole search from the first match to the end, and several tests read the tree directly to see
 * what really reached the host.
 */
#include "pc/core/run_time_error.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/files.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/temp_tree.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace dos = pc::dos;

// C: is the scratch tree; it is also the current directory.
//   Music/Song.ROL  Music/other.rol  Music/TUNE.ORB  Music/.hidden.rol  Music/Sub/  Music/NOEXT
//   readme
struct files_fixture : testing::Test {
    pc::test::scripted_machine machine;
    pc::test::temp_tree tree;

    // Maps C: by changing a copy of the current settings, then fills the tree. The contents matter
    // as well as the names: later checks rely on the 6 bytes of "other!" and on the text of the
    // other files.
    void SetUp() override {
        pc::machine_settings s = pc::machine();
        s.drives['C' - 'A'] = tree.root.string();
        pc::set_machine_settings(s);
        tree.file("Music/Song.ROL", "song");
        tree.file("Music/other.rol", "other!");
        tree.file("Music/TUNE.ORB", "orb");
        tree.file("Music/.hidden.rol", "h");
        tree.file("Music/NOEXT", "n");
        tree.dir("Music/Sub");
        tree.file("readme", "r");
    }

    // The full host path expected for a name that was given with a drive letter.
    std::string under_root(const std::string& relative) const {
        return (tree.root / relative).string();
    }
};

// Runs the action and returns the number of the run-time error it throws, or 0 if it throws
// nothing. The tests expect errors other than 0, so a call that wrongly succeeds shows up as a
// mismatch. Exceptions of other types pass through and fail the test.
int error_number_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const pc::run_time_error& e) {
        return e.number();
    }
    return 0;
}

TEST_F(files_fixture, dos_names_resolve_case_insensitively_per_component) {
    struct row {
        const char* name;
        std::string host;
    };
    const row rows[] = {
        {"C:\\MUSIC\\SONG.ROL", under_root("Music/Song.ROL")},
        {"c:/music/song.rol", under_root("Music/Song.ROL")},
        {"C:\\Music\\\\OTHER.ROL", under_root("Music/other.rol")},
        {"C:\\MUSIC\\NEW.TXT", under_root("Music/NEW.TXT")},           // a new name as given
        {"C:\\NEWDIR\\FILE.TXT", under_root("NEWDIR/FILE.TXT")},       // missing path as given
        {"C:\\..\\..\\MUSIC\\SONG.ROL", under_root("Music/Song.ROL")}, // stops at the root
        {"C:\\MUSIC\\SUB\\..\\TUNE.ORB", under_root("Music/TUNE.ORB")},
        {"C:README", under_root("readme")},
        {"MUSIC\\SONG.ROL", "Music/Song.ROL"},
        {".\\README", "readme"},
    };
    for (const row& r : rows)
        EXPECT_EQ(dos::host_path(r.name), r.host) << r.name;
}

TEST_F(files_fixture, names_dos_refuses_and_unmapped_drives) {
    struct row {
        const char* name;
        int error;
    };
    // A drive letter without a mapping is a path that is not found, whatever follows it. A colon
    // is accepted just after a drive letter, so both MU:SIC and 1: are bad names, as are the empty
    // name and names with wildcards or redirection signs.
    const row rows[] = {
        {"D:\\FILE.TXT", pc::rte::path_not_found},
        {"Q:", pc::rte::path_not_found},
        {"", pc::rte::bad_file_name},
        {"A<B.TXT", pc::rte::bad_file_name},
        {"*.ROL", pc::rte::bad_file_name},
        {"SO?G.ROL", pc::rte::bad_file_name},
        {"A|B", pc::rte::bad_file_name},
        {"C:\\MU:SIC", pc::rte::bad_file_name},
        {"1:\\X", pc::rte::bad_file_name},
    };
    for (const row& r : rows)
        EXPECT_EQ(error_number_of([&] { dos::host_path(r.name); }), r.error) << r.name;
}

// Collects the names in the order the search gives them and hands back the result of find_first.
// The position of the search is kept in f, so the same object has to go into the calls of
// find_next. If the first call fails, the list is empty and no second call is made.
std::vector<std::string> find_all(const char* pattern, std::uint8_t mask, int& first_result) {
    std::vector<std::string> names;
    dos::find_data f;
    first_result = dos::find_first(pattern, mask, f);
    if (first_result != dos::dos_error::none) return names;
    do
        names.push_back(f.name);
    while (dos::find_next(f) == dos::dos_error::none);
    // Asks once more after the search has ended: the answer must be that there are no more files,
    // not a new start or a repeat of the last name.
    EXPECT_EQ(dos::find_next(f), dos::dos_error::no_more_files);
    return names;
}

TEST_F(files_fixture, find_first_patterns_and_masks) {
    using names = std::vector<std::string>;
    struct row {
        const char* pattern;
        // The kinds of entry to list besides plain files, as a set of attribute bits.
        std::uint8_t mask;
        // What find_first itself must return; 0 means that something was found.
        int result;
        names found;
    };
    // Names come sorted without regard to case: by byte value, other.rol would follow TUNE.ORB.
    // Mask 0 leaves out directories and names that start with a dot, which count as hidden; the
    // directory bit adds Sub but not the hidden file, and attribute::any adds both. The pattern
    // *.* also finds NOEXT, while *. finds just names without an extension. A directory with no
    // match is file_not_found, whereas a missing directory, or a file used as one, is
    // path_not_found.
    const row rows[] = {
        {"C:\\MUSIC\\*.ROL", 0, 0, {"other.rol", "Song.ROL"}},
        {"music\\*.rol", dos::attribute::any, 0, {".hidden.rol", "other.rol", "Song.ROL"}},
        {"C:\\MUSIC\\*", 0, 0, {"NOEXT", "other.rol", "Song.ROL", "TUNE.ORB"}},
        {"C:\\MUSIC\\*.*", 0, 0, {"NOEXT", "other.rol", "Song.ROL", "TUNE.ORB"}},
        {"C:\\MUSIC\\*",
         dos::attribute::any,
         0,
         {".hidden.rol", "NOEXT", "other.rol", "Song.ROL", "Sub", "TUNE.ORB"}},
        {"C:\\MUSIC\\*",
         dos::attribute::directory,
         0,
         {"NOEXT", "other.rol", "Song.ROL", "Sub", "TUNE.ORB"}},
        {"C:\\MUSIC\\*.", 0, 0, {"NOEXT"}},
        {"C:\\MUSIC\\SONG.ROL", 0, 0, {"Song.ROL"}},
        {"C:\\MUSIC\\S?NG.R?L", 0, 0, {"Song.ROL"}},
        {"C:\\MUSIC\\SONG?.ROL", 0, 0, {"Song.ROL"}}, // '?' also matches nothing at the end
        {"C:\\MUSIC\\SO*.R*", 0, 0, {"Song.ROL"}},
        {"C:\\MUSIC\\T*.ROL", 0, dos::dos_error::file_not_found, {}},
        {"C:\\MUSIC\\SUB", 0, dos::dos_error::file_not_found, {}}, // a directory needs its bit
        {"C:\\MUSIC\\SUB", dos::attribute::any, 0, {"Sub"}},
        {"C:\\NOWHERE\\*.*", dos::attribute::any, dos::dos_error::path_not_found, {}},
        {"C:\\README\\*.*", dos::attribute::any, dos::dos_error::path_not_found, {}},
        {"D:\\*.*", dos::attribute::any, dos::dos_error::path_not_found, {}},
        {"C:*", 0, 0, {"readme"}},
        {"*", 0, 0, {"readme"}},
    };
    for (const row& r : rows) {
        int result = -1;
        names found = find_all(r.pattern, r.mask, result);
        EXPECT_EQ(result, r.result) << r.pattern;
        EXPECT_EQ(found, r.found) << r.pattern;
    }
}

TEST_F(files_fixture, find_data_carries_size_and_attributes) {
    dos::find_data f;
    ASSERT_EQ(dos::find_first("C:\\MUSIC\\OTHER.ROL", 0, f), 0);
    // The length of "other!", the text that SetUp wrote.
    EXPECT_EQ(f.size, 6u);
    EXPECT_EQ(f.attributes & dos::attribute::archive, dos::attribute::archive);
    EXPECT_EQ(f.attributes & dos::attribute::directory, 0);
    ASSERT_EQ(dos::find_first("C:\\MUSIC\\SUB", dos::attribute::any, f), 0);
    EXPECT_EQ(f.attributes & dos::attribute::directory, dos::attribute::directory);
    ASSERT_EQ(dos::find_first("C:\\MUSIC\\.HIDDEN.ROL", dos::attribute::any, f), 0);
    // The host has no such attribute; it comes from the dot at the start of the name.
    EXPECT_EQ(f.attributes & dos::attribute::hidden, dos::attribute::hidden);
}

TEST_F(files_fixture, open_failures_become_run_time_errors) {
    struct row {
        const char* name;
        dos::open_mode mode;
        int error;
    };
    // The error tells which part of the name failed. A missing file in an existing directory is
    // file_not_found; a missing directory before it, or a file such as README in its place, is
    // path_not_found. A directory given as the file itself is path_file_access_error in input,
    // output and random mode alike.
    const row rows[] = {
        {"C:\\MUSIC\\MISSING.ROL", dos::open_mode::input, pc::rte::file_not_found},
        {"C:\\NOWHERE\\SONG.ROL", dos::open_mode::input, pc::rte::path_not_found},
        {"C:\\NOWHERE\\NEW.TXT", dos::open_mode::output, pc::rte::path_not_found},
        {"C:\\README\\NEW.TXT", dos::open_mode::output, pc::rte::path_not_found},
        {"C:\\MUSIC\\SUB", dos::open_mode::input, pc::rte::path_file_access_error},
        {"C:\\MUSIC\\SUB", dos::open_mode::output, pc::rte::path_file_access_error},
        {"C:\\MUSIC", dos::open_mode::random, pc::rte::path_file_access_error},
        {"E:\\SONG.ROL", dos::open_mode::input, pc::rte::path_not_found},
        {"SO>NG.ROL", dos::open_mode::output, pc::rte::bad_file_name},
    };
    for (const row& r : rows)
        EXPECT_EQ(error_number_of([&] { dos::open_file(r.name, r.mode); }), r.error) << r.name;
}

TEST_F(files_fixture, no_write_access_is_permission_denied) {
    tree.file("locked.txt", "keep");
    std::filesystem::permissions(tree.root / "locked.txt", std::filesystem::perms::owner_read);
    // A process with the superuser's rights can write the file in spite of its permissions, so the
    // refusals below could not happen.
    if (access((tree.root / "locked.txt").c_str(), W_OK) == 0)
        GTEST_SKIP() << "running with rights that ignore file permissions";
    EXPECT_EQ(error_number_of([] { dos::open_file("LOCKED.TXT", dos::open_mode::output); }),
              pc::rte::permission_denied);
    // Writing beside and renaming over would get round the file's own protection.
    EXPECT_EQ(error_number_of([] { dos::replace_file("LOCKED.TXT", {'x'}); }),
              pc::rte::permission_denied);
    // Neither refused call may have touched the contents, not even by emptying the file on opening
    // it.
    EXPECT_EQ(tree.read("locked.txt"), "keep");
}

TEST_F(files_fixture, a_full_disk_is_disk_full) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A name that starts with a backslash and has no drive letter begins at the host's own root,
    // not at that of C:, so this reaches /dev/full. The device can be opened, but writing to it
    // fails for lack of space.
    dos::file_handle h = dos::open_file("\\DEV\\FULL", dos::open_mode::output);
    EXPECT_EQ(error_number_of([&] { dos::write_file(h, "abc", 3); }), pc::rte::disk_full);
    // The failed write leaves the handle open, so it still has to be closed.
    dos::close_file(h);
}

TEST_F(files_fixture, read_write_seek_and_size) {
    dos::file_handle h = dos::open_file("C:\\MUSIC\\new.dat", dos::open_mode::output);
    dos::write_file(h, "hello world", 11);
    // The size is right while the file is still open and just after a write, without closing it
    // first.
    EXPECT_EQ(dos::file_size(h), 11u);
    dos::close_file(h);
    EXPECT_EQ(tree.read("Music/new.dat"), "hello world");

    // Append mode starts at the end: the 11 bytes already there stay and the new one makes 12. The
    // name in capitals finds the file that was created as new.dat.
    h = dos::open_file("C:\\MUSIC\\NEW.DAT", dos::open_mode::append);
    dos::write_file(h, "!", 1);
    dos::close_file(h);

    h = dos::open_file("c:\\music\\New.Dat", dos::open_mode::random);
    // Positions count from 0, so 6 skips "hello " and leaves the 6 bytes "world!" of the 12.
    dos::seek_file(h, 6);
    // Filled with zeros and larger than the data, so that the bytes read form a string with an
    // end.
    char buffer[16] = {};
    EXPECT_EQ(dos::read_file(h, buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer), "world!");
    // At the end of the file a read returns 0 and raises no error.
    EXPECT_EQ(dos::read_file(h, buffer, sizeof buffer), 0u);
    dos::close_file(h);

    h = dos::open_file("C:\\MUSIC\\NEW.DAT", dos::open_mode::output);
    dos::close_file(h);
    EXPECT_EQ(tree.read("Music/new.dat"), "") << "output empties the file";
}

TEST_F(files_fixture, handle_misuse) {
    dos::file_handle in = dos::open_file("README", dos::open_mode::input);
    // Writing to a file opened for input is an error of mode: the handle is good, but not for this
    // use.
    EXPECT_EQ(error_number_of([&] { dos::write_file(in, "x", 1); }), pc::rte::bad_file_mode);
    dos::close_file(in);
    // A closed handle is a bad file number, for closing as well as reading. No other file is
    // opened in between, so the number cannot have been given out again.
    EXPECT_EQ(error_number_of([&] { dos::close_file(in); }), pc::rte::bad_file_number);
    char b;
    EXPECT_EQ(error_number_of([&] { dos::read_file(in, &b, 1); }), pc::rte::bad_file_number);
    dos::file_handle out = dos::open_file("OUT.TXT", dos::open_mode::output);
    EXPECT_EQ(error_number_of([&] { dos::read_file(out, &b, 1); }), pc::rte::bad_file_mode);
    dos::close_file(out);
    EXPECT_EQ(tree.read("readme"), "r");
}

TEST_F(files_fixture, delete_and_rename) {
    dos::delete_file("C:\\MUSIC\\TUNE.ORB");
    EXPECT_FALSE(tree.exists("Music/TUNE.ORB"));
    // Deleting follows the same rule as opening: a missing file and a missing directory give
    // different errors, and a directory is not removed this way.
    EXPECT_EQ(error_number_of([] { dos::delete_file("C:\\MUSIC\\TUNE.ORB"); }),
              pc::rte::file_not_found);
    EXPECT_EQ(error_number_of([] { dos::delete_file("C:\\GONE\\TUNE.ORB"); }),
              pc::rte::path_not_found);
    EXPECT_EQ(error_number_of([] { dos::delete_file("C:\\MUSIC\\SUB"); }),
              pc::rte::path_file_access_error);

    // The old name is matched in any case, while the new one is created exactly as typed.
    dos::rename_file("C:\\MUSIC\\SONG.ROL", "C:\\MUSIC\\Renamed.ROL");
    EXPECT_EQ(tree.read("Music/Renamed.ROL"), "song");
    EXPECT_FALSE(tree.exists("Music/Song.ROL"));
    // SONG.ROL is gone after the rename above, so it is the old name that is reported missing.
    EXPECT_EQ(error_number_of([] { dos::rename_file("C:\\MUSIC\\SONG.ROL", "X.ROL"); }),
              pc::rte::file_not_found);
    // Renaming onto an existing file is refused and both files stay.
    EXPECT_EQ(error_number_of([] { dos::rename_file("C:\\MUSIC\\RENAMED.ROL", "C:\\README"); }),
              pc::rte::path_file_access_error);
    EXPECT_EQ(tree.read("Music/Renamed.ROL"), "song");
    EXPECT_EQ(tree.read("readme"), "r");
}

TEST_F(files_fixture, whole_file_read_and_replace) {
    std::vector<std::uint8_t> got = dos::read_whole_file("C:\\MUSIC\\OTHER.ROL");
    EXPECT_EQ(std::string(got.begin(), got.end()), "other!");

    // Sets the rights to 0640, which differ from those a new file usually gets, so that the check
    // below can tell kept rights from default ones.
    std::filesystem::permissions(tree.root / "Music/other.rol",
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read);
    // Far more than one small write, and FFh in each byte, so that a byte changed on the way or
    // taken for an end mark would show.
    std::vector<std::uint8_t> contents(100000, 0xFF);
    dos::replace_file("C:\\MUSIC\\OTHER.ROL", contents);
    got = dos::read_whole_file("C:\\MUSIC\\OTHER.ROL");
    EXPECT_EQ(got, contents);
    // The word struct is needed because a function of the same name hides the type.
    struct stat st {};
    ASSERT_EQ(stat((tree.root / "Music/other.rol").c_str(), &st), 0);
    // The mask drops the bits for the kind of file and keeps the permissions, which the
    // replacement has to carry over from the old file.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // The file need not exist beforehand: replacing a missing one creates it.
    dos::replace_file("C:\\MUSIC\\FRESH.TXT", {'o', 'k'});
    EXPECT_EQ(tree.read("Music/FRESH.TXT"), "ok");
    // Nothing is left beside the files.
    int result = -1;
    // attribute::any also lists names that start with a dot, so a temporary file left behind under
    // a hidden name would be seen as well.
    std::vector<std::string> all = find_all("C:\\MUSIC\\*", pc::dos::attribute::any, result);
    EXPECT_EQ(all, (std::vector<std::string>{".hidden.rol", "FRESH.TXT", "NOEXT", "other.rol",
                                             "Song.ROL", "Sub", "TUNE.ORB"}));

    // The errors match those of opening a file: a missing directory for the first call, a
    // directory in place of the file for the second, and a missing file when reading.
    EXPECT_EQ(error_number_of([] { dos::replace_file("C:\\NOWHERE\\X.TXT", {'x'}); }),
              pc::rte::path_not_found);
    EXPECT_EQ(error_number_of([] { dos::replace_file("C:\\MUSIC\\SUB", {'x'}); }),
              pc::rte::path_file_access_error);
    EXPECT_EQ(error_number_of([] { dos::read_whole_file("C:\\MUSIC\\NONE"); }),
              pc::rte::file_not_found);
}

} // namespace
