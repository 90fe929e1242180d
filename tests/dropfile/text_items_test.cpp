// Lines, items and numbers of the text drop files, and the way written lines show numbers.
#include "toolkit/dropfile/text_items.hpp"

#include "pc/core/run_time_error.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyard {
namespace {

using namespace std::string_literals;

struct split_case {
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<std::string> ends;
    std::string line_end; // the most common end
};

const std::string bom = "\xEF\xBB\xBF";

text_lines lines_of(std::vector<std::string> lines, std::vector<std::string> ends = {},
                    std::string line_end = "\r\n") {
    text_lines file;
    file.lines = std::move(lines);
    file.ends = std::move(ends);
    file.line_end = std::move(line_end);
    return file;
}

TEST(split_text_lines, keeps_each_lines_end_and_finds_the_most_common_one) {
    const split_case cases[] = {
        {"", {}, {}, "\r\n"},
        {"one", {"one"}, {""}, "\r\n"},
        {"one\r\ntwo\r\n", {"one", "two"}, {"\r\n", "\r\n"}, "\r\n"},
        {"one\ntwo\n", {"one", "two"}, {"\n", "\n"}, "\n"},
        {"one\rtwo\r", {"one", "two"}, {"\r", "\r"}, "\r"},
        {"one\ntwo", {"one", "two"}, {"\n", ""}, "\n"},
        {"\r\n\r\n", {"", ""}, {"\r\n", "\r\n"}, "\r\n"},
        {"\n\nlast", {"", "", "last"}, {"\n", "\n", ""}, "\n"},
        // Mixed ends: each line keeps its own; the most common wins, CR LF on a tie, else the
        // first seen.
        {"a\nb\nc\r\n", {"a", "b", "c"}, {"\n", "\n", "\r\n"}, "\n"},
        {"a\nb\r\n", {"a", "b"}, {"\n", "\r\n"}, "\r\n"},
        {"a\rb\nc", {"a", "b", "c"}, {"\r", "\n", ""}, "\r"},
        {"one\r\ntwo\nthree\rfour",
         {"one", "two", "three", "four"},
         {"\r\n", "\n", "\r", ""},
         "\r\n"},
        // CR CR LF, a CR LF file converted once more, is one line end; CR CR alone is two.
        {"one\r\r\ntwo\r\r\n", {"one", "two"}, {"\r\r\n", "\r\r\n"}, "\r\r\n"},
        {"one\r\rtwo", {"one", "", "two"}, {"\r", "\r", ""}, "\r"},
        {"a\r\r\r\nb", {"a", "", "b"}, {"\r", "\r\r\n", ""}, "\r"},
        // A byte-order mark is no part of the first line; one further on is.
        {bom + "one\r\n", {"one"}, {"\r\n"}, "\r\n"},
        {"one\r\n" + bom + "two", {"one", bom + "two"}, {"\r\n", ""}, "\r\n"},
        // Ctrl-Z ends a DOS text file; nothing after it is a line.
        {"one\r\ntwo\r\n\x1a", {"one", "two"}, {"\r\n", "\r\n"}, "\r\n"},
        {"one\ntw\x1ao\nthree\n", {"one", "tw"}, {"\n", ""}, "\n"},
        // Zero bytes are ordinary characters of a line.
        {"a\0b\r\n"s, {"a\0b"s}, {"\r\n"}, "\r\n"},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        text_lines file = split_text_lines(c.bytes);
        EXPECT_EQ(file.lines, c.lines);
        EXPECT_EQ(file.ends, c.ends);
        EXPECT_EQ(file.line_end, c.line_end);
        // Nothing is lost: the mark, every end and the Ctrl-Z tail come back as they were.
        EXPECT_EQ(join_lines(file), c.bytes);
    }
}

TEST(join_lines, a_line_without_an_end_listed_takes_the_most_common_one) {
    EXPECT_EQ(join_lines(lines_of({"a", "", "b"}, {}, "\n")), "a\n\nb\n");
    EXPECT_EQ(join_lines(lines_of({"a", "b"}, {"\r"})), "a\rb\r\n");
    EXPECT_EQ(join_lines(text_lines{}), "");
}

// As WWIV writes CALLINFO.BBS: lines 1-16 end in CR LF, 17-29 in LF, 30-31 in CR LF.
std::string mixed_file() {
    std::string bytes;
    for (int n = 1; n <= 31; ++n)
        bytes += "line " + std::to_string(n) + (n >= 17 && n <= 29 ? "\n" : "\r\n");
    return bytes;
}

TEST(write_line, a_written_line_takes_the_end_of_the_line_it_replaces) {
    text_lines file = split_text_lines(mixed_file());
    text_lines out = rewrite_of(file);
    for (std::size_t n = 0; n < 20; ++n)
        write_line(out, file, "new " + std::to_string(n + 1));
    for (std::size_t n = 20; n < file.lines.size(); ++n)
        keep_line(out, file, n);
    write_line(out, file, "added 1");
    write_line(out, file, "added 2");
    std::string expected;
    for (int n = 1; n <= 31; ++n)
        expected +=
            (n <= 20 ? "new " : "line ") + std::to_string(n) + (n >= 17 && n <= 29 ? "\n" : "\r\n");
    expected += "added 1\r\nadded 2\r\n"; // 18 CR LF ends against 13 LF
    EXPECT_EQ(join_lines(out), expected);
}

TEST(write_line, a_last_line_without_an_end) {
    // Kept as the last line, it stays without an end; written, or followed by another line, it
    // gets the file's most common end.
    text_lines file = split_text_lines(bom + "a\nb\nc\x1a tail");
    text_lines kept = rewrite_of(file);
    for (std::size_t n = 0; n < 3; ++n)
        keep_line(kept, file, n);
    EXPECT_EQ(join_lines(kept), bom + "a\nb\nc\x1a tail");

    text_lines written = rewrite_of(file);
    keep_line(written, file, 0);
    keep_line(written, file, 1);
    write_line(written, file, "C");
    EXPECT_EQ(join_lines(written), bom + "a\nb\nC\n\x1a tail");

    keep_line(kept, file, 2);
    EXPECT_EQ(join_lines(kept), bom + "a\nb\nc\nc\x1a tail");
}

TEST(line_item, one_value_per_line_with_the_item_rules) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {"JOHN DOE", "JOHN DOE"},
        {"   JOHN DOE   ", "JOHN DOE"},
        {"Springfield, IL", "Springfield, IL"},
        {"DOE, JOHN", "DOE, JOHN"},
        {"1,2,3,4,5,6,7", "1,2,3,4,5,6,7"},
        {"\"  quoted, text  \" and after", "  quoted, text  "},
        {"  \"no closing quote ", "no closing quote "},
        {"\"\"", ""},
        {"a\0b\0\0"s, "ab"},
        {"name \0\0 "s, "name"},
        {"tab\t", "tab\t"},
    };
    for (const auto& [line, value] : cases) {
        SCOPED_TRACE(testing::PrintToString(line));
        EXPECT_EQ(line_item(line), value);
    }
}

TEST(line_item, holds_at_most_255_characters) {
    EXPECT_EQ(line_item(std::string(300, 'x')), std::string(255, 'x'));
    EXPECT_EQ(line_item("  " + std::string(255, 'y') + "z"), std::string(255, 'y'));
}

TEST(line_number, is_the_number_at_the_start_of_the_line) {
    const std::pair<std::string, double> cases[] = {
        {"", 0},
        {"abc", 0},
        {"2400", 2400},
        {"  2400  ", 2400},
        {"-1", -1},
        {"+7", 7},
        {"57600 BAUD-R,N,8,1", 57600},
        {"0 BAUD-R,N,8,1", 0},
        {"1,2,3", 1},
        {"65535", 65535},
        {"12.5", 12.5},
        {".5", 0.5},
        {"1E3", 1000},
        {"25D-1", 2.5},
        {"7E", 7}, // "7E" as a graphics word: no exponent digits, so just 7
        {"3e+", 3},
        {"-", 0},
        {".", 0},
        {"12 34", 12},
        {"9\0"s, 9},
    };
    for (const auto& [line, value] : cases) {
        SCOPED_TRACE(testing::PrintToString(line));
        EXPECT_DOUBLE_EQ(line_number(line), value);
    }
}

TEST(line_number, a_number_beyond_a_double_is_an_overflow) {
    try {
        line_number("1E400");
        FAIL() << "no run-time error";
    } catch (const pc::run_time_error& e) {
        EXPECT_EQ(e.number(), pc::rte::overflow);
    }
    EXPECT_DOUBLE_EQ(line_number("1E-400"), 0);
}

TEST(whole_32, rounds_and_keeps_the_32_bit_range) {
    EXPECT_EQ(whole_32(65535), 65535);
    EXPECT_EQ(whole_32(2147483647), 2147483647);
    EXPECT_EQ(whole_32(-2147483648.0), -2147483647 - 1);
    EXPECT_EQ(whole_32(2.4), 2);
    EXPECT_EQ(whole_32(2.6), 3);
    EXPECT_EQ(whole_32(-2.6), -3);
    for (double beyond : {2147483648.0, -2147483649.0, 1e20}) {
        SCOPED_TRACE(beyond);
        try {
            whole_32(beyond);
            ADD_FAILURE() << "no run-time error";
        } catch (const pc::run_time_error& e) {
            EXPECT_EQ(e.number(), pc::rte::overflow);
        }
    }
}

TEST(line_at, a_missing_line_is_input_past_end) {
    text_lines file = lines_of({"one", "two"});
    EXPECT_EQ(line_at(file, 2), "two");
    try {
        line_at(file, 3);
        FAIL() << "no run-time error";
    } catch (const pc::run_time_error& e) {
        EXPECT_EQ(e.number(), pc::rte::input_past_end);
    }
}

TEST(written_number, blank_or_minus_then_digits_then_a_blank) {
    EXPECT_EQ(written_number(2400), " 2400 ");
    EXPECT_EQ(written_number(0), " 0 ");
    EXPECT_EQ(written_number(-1), "-1 ");
    EXPECT_EQ(written_number(65535), " 65535 ");
    EXPECT_EQ(written_real(1048576.0), " 1048576 ");
    EXPECT_EQ(written_real(-3.0), "-3 ");
    EXPECT_EQ(written_real(0.0), " 0 ");
    EXPECT_EQ(written_real(-0.0), " 0 ");
    EXPECT_EQ(written_real(12.5), " 12.5 ");
    EXPECT_EQ(written_real(-0.25), "-0.25 ");
}

} // namespace
} // namespace halyard
