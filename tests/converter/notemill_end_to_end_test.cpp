// notemill end to end: the real program on a pty, in a directory of its own with a few ROL files
// and two stand-in converters (tests/fixtures/converter) that record their arguments and where
// their output went, and make the files the real ones make.
#include "tests/harness/harness.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto deadline = 15s;

const std::string title_start = "Adlib(tm) ROL to ORB converting Utility";
const std::string name_question = "Enter filename of ROL file to convert to ORB:";
const std::string another_question = "Convert Another? <Y/N>";
const std::string no_rol_message = "No ROL files present in sub directory, Aborting!";

// PC colours as the console shows them.
const int white = harness::pc_colour_index(15);
const int yellow = harness::pc_colour_index(14);
const int light_red = harness::pc_colour_index(12);
const int light_cyan = harness::pc_colour_index(11);
const int light_grey = harness::pc_colour_index(7);

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Where the stand-in converters are put for a run.
enum class converters {
    on_path,              // Convert and TUNEPACK, as the command lines write them, on PATH
    in_current_directory, // lower-case convert and tunepack beside the songs, PATH without them
    convert_missing,      // only TUNEPACK on PATH
    tunepack_missing,     // only Convert on PATH
    host_convert,         // TUNEPACK and a host program named convert (an image tool) on PATH
};

class notemill_run : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.emplace(pc::test::temp_tree::current::stay, "lyrafon-notemill");
        root_ = tree_->root;
        work_ = root_ / "songs";
        bin_ = root_ / "bin";
        fs::create_directories(work_);
        fs::create_directories(bin_);
    }

    void TearDown() override {
        session_.reset();
        tree_.reset();
    }

    void add_song(const std::string& name) { write_text(work_ / name, "ROL " + name + "\n"); }

    void place_converters(converters where) {
        const fs::path fixtures = LYRA_CONVERTER_FIXTURES;
        auto put = [&](const char* script, const fs::path& as) {
            fs::copy_file(fixtures / script, as, fs::copy_options::overwrite_existing);
            fs::permissions(as,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        };
        switch (where) {
        case converters::on_path:
            put("convert", bin_ / "Convert");
            put("tunepack", bin_ / "TUNEPACK");
            break;
        case converters::in_current_directory:
            put("convert", work_ / "convert");
            put("tunepack", work_ / "tunepack");
            break;
        case converters::convert_missing:
            put("tunepack", bin_ / "TUNEPACK");
            break;
        case converters::tunepack_missing:
            put("convert", bin_ / "Convert");
            break;
        case converters::host_convert:
            put("tunepack", bin_ / "TUNEPACK");
            write_text(bin_ / "convert", "#!/bin/sh\necho 'host convert ran' >>calls.log\n");
            fs::permissions(bin_ / "convert", fs::perms::owner_all);
            break;
        }
    }

    harness::session& start() {
        const char* host_path = std::getenv("PATH");
        const std::string path = bin_.string() + ":" + (host_path ? host_path : "/usr/bin:/bin");
        session_ = std::make_unique<harness::session>(harness::options{
            .program = NOTEMILL_PATH, .args = {}, .cwd = work_.string(), .env = {{"PATH", path}}});
        return *session_;
    }

    // Waits for the name question, types the name and Enter, waits for the last question.
    void convert(harness::session& s, const std::string& name) {
        ASSERT_TRUE(s.wait_for_text(name_question, deadline)) << s.screen_text();
        s.send(name + "\r");
        ASSERT_TRUE(s.wait_for_text(another_question, deadline)) << s.screen_text();
    }

    // The converters' record of their calls, one line each.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(read_text(work_ / "calls.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    bool exists(const std::string& name) const { return fs::exists(work_ / name); }

    std::optional<pc::test::temp_tree> tree_;
    fs::path root_, work_, bin_;
    std::unique_ptr<harness::session> session_;
};

// The row that begins with text, 0 when none does.
int row_starting(const harness::session& s, const std::string& text) {
    for (int row = 1; row <= 25; ++row) {
        if (s.row_text(row).rfind(text, 0) == 0) return row;
    }
    return 0;
}

TEST_F(notemill_run, one_pass_shows_its_texts_in_their_colours_and_runs_both_converters) {
    add_song("JAZZ.ROL");
    add_song("POLKA.ROL");
    add_song("waltz.rol"); // DOS names match in any case
    write_text(work_ / "README.TXT", "not a song\n");
    place_converters(converters::on_path);
    harness::session& s = start();

    ASSERT_TRUE(s.wait_for_text(name_question, deadline)) << s.screen_text();
    // The listing first, in white, then the title in yellow, an empty line and the question.
    const std::string listing = s.row_text(1);
    EXPECT_NE(listing.find("JAZZ.ROL"), std::string::npos) << listing;
    EXPECT_NE(listing.find("POLKA.ROL"), std::string::npos) << listing;
    EXPECT_NE(listing.find("waltz.rol"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("README"), std::string::npos) << listing;
    EXPECT_EQ(s.colour(1, 1).fg, white);
    EXPECT_EQ(s.row_text(2).rfind(title_start, 0), 0u) << s.screen_text();
    EXPECT_EQ(s.colour(2, 1).fg, yellow);
    EXPECT_EQ(s.row_text(3), "");
    EXPECT_EQ(s.row_text(4), name_question);
    EXPECT_EQ(s.colour(4, 1).fg, light_grey);

    s.send("JAZZ\r");
    ASSERT_TRUE(s.wait_for_text(another_question, deadline)) << s.screen_text();

    // The typed name is echoed in light grey after the question.
    EXPECT_EQ(s.row_text(4), name_question + " JAZZ");
    EXPECT_EQ(s.colour(4, static_cast<int>(name_question.size()) + 2).fg, light_grey);
    EXPECT_EQ(s.row_text(5), "Converting JAZZ.ROL to JAZZ.MUS and JAZZ.SND");
    EXPECT_EQ(s.colour(5, 1).fg, light_cyan);
    const int second = row_starting(s, "Converting JAZZ.SND and JAZZ.MUS to JAZZ.ORB");
    ASSERT_GT(second, 5) << s.screen_text();
    EXPECT_EQ(s.colour(second, 1).fg, light_red);
    // The packer's output reaches the sysop's terminal; the first converter's goes to the null
    // device and never does.
    EXPECT_NE(s.output().find("tunepack: packed JAZZ.ORB"), std::string::npos);
    EXPECT_EQ(s.output().find("must not reach the screen"), std::string::npos);
    const int question = row_starting(s, another_question);
    ASSERT_GT(question, second) << s.screen_text();
    EXPECT_EQ(s.colour(question, 1).fg, light_red);
    // The question has no line end: the cursor waits after it (the console places the cursor once
    // the cells are drawn, so the terminal may see the text a moment before the cursor moves).
    const std::pair<int, int> after_question{question,
                                             static_cast<int>(another_question.size()) + 2};
    EXPECT_TRUE(s.wait_for([&](const harness::session& t) { return t.cursor() == after_question; },
                           deadline))
        << s.cursor().first << "," << s.cursor().second;

    // Convert ran first, its output on the null device; TUNEPACK found both of its files.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "convert [JAZZ.ROL] [JAZZ.SND] [JAZZ.MUS] stdout=/dev/null",
                           "tunepack [JAZZ.MUS] [JAZZ.SND] found=JAZZ.MUS found=JAZZ.SND",
                       }));
    EXPECT_TRUE(exists("JAZZ.ORB"));
    EXPECT_FALSE(exists("JAZZ.MUS"));
    EXPECT_FALSE(exists("JAZZ.SND"));
    EXPECT_TRUE(exists("JAZZ.ROL"));

    s.send("N");
    EXPECT_EQ(s.wait_exit(deadline), 0);
    EXPECT_TRUE(s.terminal_restored());
    EXPECT_TRUE(exists("JAZZ.ORB"));
}

TEST_F(notemill_run, y_starts_another_pass_and_the_next_question_waits_again) {
    add_song("JAZZ.ROL");
    add_song("POLKA.ROL");
    place_converters(converters::on_path);
    harness::session& s = start();

    convert(s, "JAZZ");
    s.send("Y");
    // A new pass clears the screen and lists the songs again before asking.
    ASSERT_TRUE(s.wait_for(
        [](const harness::session& t) {
            return t.screen_text().find(another_question) == std::string::npos &&
                   t.screen_text().find(name_question) != std::string::npos;
        },
        deadline))
        << s.screen_text();
    EXPECT_NE(s.row_text(1).find("JAZZ.ROL"), std::string::npos) << s.screen_text();
    EXPECT_EQ(s.screen_text().find("Converting JAZZ"), std::string::npos) << s.screen_text();

    convert(s, "POLKA");
    s.send("y");
    convert(s, "JAZZ");
    EXPECT_FALSE(s.exited());
    s.send("n");
    EXPECT_EQ(s.wait_exit(deadline), 0);

    const std::vector<std::string> c = calls();
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[2], "convert [POLKA.ROL] [POLKA.SND] [POLKA.MUS] stdout=/dev/null");
    EXPECT_EQ(c[3], "tunepack [POLKA.MUS] [POLKA.SND] found=POLKA.MUS found=POLKA.SND");
    EXPECT_TRUE(exists("JAZZ.ORB"));
    EXPECT_TRUE(exists("POLKA.ORB"));
    EXPECT_FALSE(exists("POLKA.MUS"));
    EXPECT_FALSE(exists("POLKA.SND"));
}

TEST_F(notemill_run, every_answer_but_y_ends_the_program) {
    struct answer_case {
        const char* what;
        const char* bytes;
    };
    const answer_case answers[] = {
        {"N", "N"}, {"n", "n"}, {"x", "x"}, {"Enter", "\r"}, {"F1, an extended key", "\x1bOP"},
    };
    add_song("JAZZ.ROL");
    place_converters(converters::on_path);
    for (const answer_case& a : answers) {
        SCOPED_TRACE(a.what);
        fs::remove(work_ / "calls.log");
        harness::session& s = start();
        convert(s, "JAZZ");
        s.send(a.bytes);
        EXPECT_EQ(s.wait_exit(deadline), 0) << s.screen_text();
        EXPECT_EQ(calls().size(), 2u) << "one pass only";
        EXPECT_TRUE(s.terminal_restored());
    }
}

TEST_F(notemill_run, a_directory_without_rol_files_ends_at_once) {
    write_text(work_ / "README.TXT", "no songs here\n");
    write_text(work_ / "JAZZ.ORB", "made before\n");
    place_converters(converters::on_path);
    harness::session& s = start();

    EXPECT_EQ(s.wait_exit(deadline), 0) << s.screen_text();
    const int title = row_starting(s, title_start);
    ASSERT_GT(title, 0) << s.screen_text();
    EXPECT_EQ(s.colour(title, 1).fg, yellow);
    EXPECT_EQ(s.row_text(title + 1), no_rol_message) << s.screen_text();
    EXPECT_EQ(s.colour(title + 1, 1).fg, light_red);
    EXPECT_EQ(s.screen_text().find(name_question), std::string::npos);
    EXPECT_FALSE(exists("calls.log")) << "no converter may run";
    EXPECT_TRUE(s.terminal_restored());
}

TEST_F(notemill_run, any_other_run_time_error_shows_the_title_and_ends) {
    add_song("JAZZ.ROL");
    // A directory where an intermediate file should be: deleting it is a file access error.
    fs::create_directory(work_ / "JAZZ.MUS");
    place_converters(converters::on_path);
    harness::session& s = start();
    ASSERT_TRUE(s.wait_for_text(name_question, deadline)) << s.screen_text();
    s.send("JAZZ\r");

    EXPECT_EQ(s.wait_exit(deadline), 0) << s.screen_text();
    const int packing = row_starting(s, "Converting JAZZ.SND and JAZZ.MUS to JAZZ.ORB");
    ASSERT_GT(packing, 0) << s.screen_text();
    int title = 0;
    for (int row = packing + 1; row <= 25 && title == 0; ++row) {
        if (s.row_text(row).rfind(title_start, 0) == 0) title = row;
    }
    ASSERT_GT(title, 0) << s.screen_text();
    EXPECT_EQ(s.colour(title, 1).fg, yellow);
    EXPECT_EQ(s.screen_text().find(no_rol_message), std::string::npos) << s.screen_text();
    EXPECT_EQ(s.screen_text().find(another_question), std::string::npos) << s.screen_text();
    EXPECT_TRUE(s.terminal_restored());
}

TEST_F(notemill_run, the_name_is_used_exactly_as_typed) {
    struct name_case {
        const char* what;
        std::string typed;
        std::string converting_line;
        std::vector<std::string> calls;
    };
    const name_case names[] = {
        {"an empty name gives the bare extensions",
         "",
         "Converting .ROL to .MUS and .SND",
         {"convert [.ROL] [.SND] [.MUS] stdout=/dev/null", "tunepack [.MUS] [.SND]"}},
        {"a name typed with its extension keeps it",
         "JAZZ.ROL",
         "Converting JAZZ.ROL.ROL to JAZZ.ROL.MUS and JAZZ.ROL.SND",
         {"convert [JAZZ.ROL.ROL] [JAZZ.ROL.SND] [JAZZ.ROL.MUS] stdout=/dev/null",
          "tunepack [JAZZ.ROL.MUS] [JAZZ.ROL.SND]"}},
        {"the case is kept",
         "Jazz",
         "Converting Jazz.ROL to Jazz.MUS and Jazz.SND",
         {"convert [Jazz.ROL] [Jazz.SND] [Jazz.MUS] stdout=/dev/null",
          "tunepack [Jazz.MUS] [Jazz.SND]"}},
    };
    add_song("JAZZ.ROL");
    place_converters(converters::on_path);
    for (const name_case& n : names) {
        SCOPED_TRACE(n.what);
        fs::remove(work_ / "calls.log");
        harness::session& s = start();
        convert(s, n.typed);
        EXPECT_NE(row_starting(s, n.converting_line), 0) << s.screen_text();
        EXPECT_EQ(calls(), n.calls);
        // No song by that name: no ORB file, and the missing intermediate files were no error.
        s.send("N");
        EXPECT_EQ(s.wait_exit(deadline), 0);
    }
    EXPECT_FALSE(exists("JAZZ.ORB"));
}

TEST_F(notemill_run, a_missing_converter_does_not_stop_the_pass) {
    struct missing_case {
        const char* what;
        converters where;
        std::vector<std::string> calls;
        bool bad_command_shown; // only the second converter's output reaches the screen
    };
    const missing_case cases[] = {
        {"Convert missing", converters::convert_missing, {"tunepack [JAZZ.MUS] [JAZZ.SND]"}, false},
        // The host's own convert on PATH is not the song converter: PATH matches names as written.
        {"only the host's convert",
         converters::host_convert,
         {"tunepack [JAZZ.MUS] [JAZZ.SND]"},
         false},
        {"TUNEPACK missing",
         converters::tunepack_missing,
         {"convert [JAZZ.ROL] [JAZZ.SND] [JAZZ.MUS] stdout=/dev/null"},
         true},
    };
    add_song("JAZZ.ROL");
    for (const missing_case& m : cases) {
        SCOPED_TRACE(m.what);
        fs::remove_all(bin_);
        fs::create_directories(bin_);
        fs::remove(work_ / "calls.log");
        place_converters(m.where);
        harness::session& s = start();
        convert(s, "JAZZ");
        EXPECT_EQ(calls(), m.calls);
        EXPECT_EQ(s.screen_text().find("Bad command or file name") != std::string::npos,
                  m.bad_command_shown)
            << s.screen_text();
        // What the first converter made is removed even though nothing packed it.
        EXPECT_FALSE(exists("JAZZ.MUS"));
        EXPECT_FALSE(exists("JAZZ.SND"));
        EXPECT_FALSE(exists("JAZZ.ORB"));
        s.send("N");
        EXPECT_EQ(s.wait_exit(deadline), 0);
    }
}

TEST_F(notemill_run, converters_in_the_current_directory_are_found_in_any_case) {
    add_song("JAZZ.ROL");
    place_converters(converters::in_current_directory);
    harness::session& s = start();
    convert(s, "JAZZ");
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "convert [JAZZ.ROL] [JAZZ.SND] [JAZZ.MUS] stdout=/dev/null",
                           "tunepack [JAZZ.MUS] [JAZZ.SND] found=JAZZ.MUS found=JAZZ.SND",
                       }));
    EXPECT_TRUE(exists("JAZZ.ORB"));
    s.send("N");
    EXPECT_EQ(s.wait_exit(deadline), 0);
}

} // namespace
