// The pieces the text drop files share: splitting bytes into lines, taking the value of one line
// (an item or a number), and the way written lines show numbers.
#pragma once

#include "toolkit/dropfile/dropfiles.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace halyard {

// Splits bytes into lines as read_text_lines does. A Ctrl-Z ends the text, as on DOS; a UTF-8
// byte-order mark before the first line is no part of it. join_lines puts the bytes back as they
// were.
text_lines split_text_lines(std::string_view bytes);

// Longest value one item holds.
constexpr std::size_t item_limit = 255;

// The value of a line read as an item: leading blanks skipped; a value opening with a double
// quote runs to the closing quote; otherwise to the end of the line with its trailing blanks
// dropped. Commas are part of the value. Zero bytes are dropped; at most 255 characters.
std::string line_item(std::string_view line);

// The decimal number at the start of a line (leading blanks skipped): sign, digits, a fraction
// and an exponent; 0 when the line does not start with a number. A number too large for a
// double is an overflow.
double line_number(std::string_view line);

// Whole numbers for the record: rounded to the nearest whole value; a value outside the 32-bit
// range is an overflow (run-time error 6).
std::int32_t whole_32(double value);

// Line n (1-based) of a file, or run-time error 62 when the file has fewer lines.
const std::string& line_at(const text_lines& file, std::size_t n);
// Raises run-time error 62 unless the file has at least count lines.
void require_lines(const text_lines& file, std::size_t count);

// A number as the drop-file writers put it on a line: a blank or a minus sign, the digits, and
// one blank after them. Whole values have no decimal point.
std::string written_number(long long value);
std::string written_real(double value);

// The file's bytes: the byte-order mark, each line with its own end (the file's most common end
// for a line that has none listed), then what followed the Ctrl-Z.
std::string join_lines(const text_lines& file);

// Building the file a writer puts back, line by line in the order of the BBS's file, so that each
// line keeps the end the BBS gave its place. rewrite_of starts it: no lines yet, the BBS file's
// byte-order mark, Ctrl-Z tail and most common end.
text_lines rewrite_of(const text_lines& file);
// A line the door writes takes the end of the line it replaces (the same place in the BBS's
// file); a line added after the BBS's last one, or in place of a last line that had no end, takes
// the file's most common end.
void write_line(text_lines& out, const text_lines& file, std::string line);
// A line of the BBS's file (0-based index) put back as it was, with its own end.
void keep_line(text_lines& out, const text_lines& file, std::size_t index);
// The end a line the door writes at this place (0-based) takes.
const std::string& end_of(const text_lines& file, std::size_t index);

} // namespace halyard
