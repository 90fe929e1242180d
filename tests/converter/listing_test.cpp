// The wide listing of the ROL songs: names in 16-column cells, five to a line, longer names in
// as many cells as they need, no trailing blanks (a full 80-column line would make the teletype
// wrap and leave an empty line after it).
#include "converter/notemill.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

struct listing_case {
    const char* what;
    std::vector<std::string> names;
    lines expected;
};

std::string pad(const std::string& name, std::size_t width) {
    return name + std::string(width - name.size(), ' ');
}

const std::string name15 = "FIFTEEN_CHARS.R";  // 15 characters: fits one cell with one blank
const std::string name16 = "SIXTEEN_CHARS.RO"; // 16 characters: needs a second cell

const listing_case listing_cases[] = {
    {"nothing to list", {}, {}},
    {"one name", {"SONG.ROL"}, {"SONG.ROL"}},
    {"names share a line in cells", {"A.ROL", "B.ROL"}, {pad("A.ROL", 16) + "B.ROL"}},
    {"five to a line, the sixth on the next",
     {"A.ROL", "B.ROL", "C.ROL", "D.ROL", "E.ROL", "F.ROL"},
     {pad("A.ROL", 16) + pad("B.ROL", 16) + pad("C.ROL", 16) + pad("D.ROL", 16) + "E.ROL",
      "F.ROL"}},
    {"a fifteen-character name keeps one cell", {name15, "B.ROL"}, {name15 + " B.ROL"}},
    {"a sixteen-character name takes two cells", {name16, "B.ROL"}, {pad(name16, 32) + "B.ROL"}},
    {"a two-cell name that does not fit goes to the next line",
     {"A.ROL", "B.ROL", "C.ROL", "D.ROL", name16},
     {pad("A.ROL", 16) + pad("B.ROL", 16) + pad("C.ROL", 16) + "D.ROL", name16}},
};

TEST(notemill_listing, lays_names_out_in_cells) {
    for (const listing_case& c : listing_cases) {
        EXPECT_EQ(notemill::wide_listing(c.names), c.expected) << c.what;
    }
}

TEST(notemill_listing, no_line_reaches_the_last_column) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i)
        names.push_back(name15);
    for (const std::string& line : notemill::wide_listing(names)) {
        EXPECT_LT(line.size(), 80u) << line;
    }
}

} // namespace
