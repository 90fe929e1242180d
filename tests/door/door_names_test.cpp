// The door's own small rules: the sender's port digit, the plain base-name check and the box of
// the transmission screen.
#include "door/door.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Ports 1 to 10 give one less than their number, so 3 gives "2" and 10 gives "9"; 0 shares "0"
// with port 1. For 11, 16 and -1 the result is an empty string.
TEST(port_digit, follows_the_senders_numbering_from_zero) {
    struct row {
        long comm_port;
        const char* digit;
    };
    for (const row& r :
         {row{0, "0"}, row{1, "0"}, row{2, "1"}, row{3, "2"}, row{4, "3"}, row{5, "4"}, row{9, "8"},
          row{10, "9"}, row{11, ""}, row{16, ""}, row{-1, ""}})
        EXPECT_EQ(lyrafon::port_digit_for(r.comm_port), r.digit) << "comm_port " << r.comm_port;
}

TEST(plain_base_name, takes_only_letters_digits_hyphen_and_underscore) {
    struct row {
        const char* name;
        bool plain;
    };
    // The accepted length is 1 to 8 characters, so "12345678" passes and "123456789" fails. "song"
    // fails for its lower case alone, and the byte 8E for lying outside ASCII.
    for (const row& r :
         {row{"SONG", true}, row{"A", true}, row{"MY-TUNE_", true}, row{"12345678", true},
          row{"", false}, row{"123456789", false}, row{"MY SONG", false}, row{"SONG.ORB", false},
          row{"C:SONG", false}, row{"..\\SONG", false}, row{"A/B", false}, row{"*", false},
          row{"SO?G", false}, row{"<SONG", false}, row{"SONG>", false}, row{"A|B", false},
          row{"song", false}, row{"\x8E", false}})
        EXPECT_EQ(lyrafon::plain_base_name(r.name), r.plain) << '"' << r.name << '"';
}

TEST(box_line, rows_are_54_characters_of_code_page_437) {
    const std::string top = lyrafon::box_line(5);
    // The widths add up to 54: a corner, 4 line characters, 11 for the title, 37 more and a
    // corner.
    EXPECT_EQ(top, "\xC9\xCD\xCD\xCD\xCD[ Sending ]" + std::string(37, '\xCD') + "\xBB");
    const std::string empty = "\xBA" + std::string(52, ' ') + "\xBA";
    for (int row : {6, 7, 9, 11, 12})
        EXPECT_EQ(lyrafon::box_line(row), empty) << "row " << row;
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
    // and the "Da" of "Data" would be read as two more.
    EXPECT_EQ(lyrafon::box_line(8), "\xBA     Transmitting ADLIB\xFF"
                                    "Data File" +
                                        std::string(19, ' ') + "\xBA");
    EXPECT_EQ(lyrafon::box_line(10), "\xBA     FileName:" + std::string(38, ' ') + "\xBA");
    EXPECT_EQ(lyrafon::box_line(13), "\xC8" + std::string(52, '\xCD') + "\xBC");
    for (int row = 5; row <= 13; ++row)
        EXPECT_EQ(lyrafon::box_line(row).size(), 54u);
}

} // namespace
