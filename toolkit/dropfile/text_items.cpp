/*
 * Splits a file's bytes into lines, reads texts and numbers out of them, and builds rewritten
 * files in which untouched lines keep their exact bytes. A rewriter starts from rewrite_of,
 * appends lines from first to last with write_line and keep_line, and join_lines turns the result
 * back into bytes. The lines and ends vectors grow together, one end for each line. line_at counts
 * lines from 1, while keep_line and end_of take an index from 0.
 */
#include "toolkit/dropfile/text_items.hpp"

#include "pc/core/run_time_error.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace halyard {

namespace {
constexpr char end_of_text = '\x1a'; // Ctrl-Z: DOS editors and some BBS programs end text with it
constexpr char blank = ' ';
constexpr char quote = '"';
constexpr char zero_byte = '\0';
// Some editors and BBS programs on today's systems begin a text file with it.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
// The line ends, longest first: CR CR LF is what a CR LF file becomes when converted again.
constexpr std::string_view line_end_kinds[] = {"\r\r\n", "\r\n", "\n", "\r"};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whole values up to this size are written as plain digits.
constexpr double largest_plain_whole = 1e15;
} // namespace

text_lines split_text_lines(std::string_view bytes) {
    text_lines file;
    if (bytes.substr(0, byte_order_mark.size()) == byte_order_mark) {
        file.before = byte_order_mark;
        bytes.remove_prefix(byte_order_mark.size());
    }
    // The first Ctrl-Z ends the text even in the middle of a line; it and all that follows go to
    // after, unsplit.
    std::size_t end = bytes.find(end_of_text);
    if (end == std::string_view::npos) end = bytes.size();
    file.after = bytes.substr(end);
    bytes = bytes.substr(0, end);

    std::size_t start = 0, i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '\r' && bytes[i] != '\n') {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // Trying the longest first keeps "a\r\r\nb" at two lines, with no empty one between. A
        // lone CR or LF matches in any case, so length is at least 1 and the loop moves on.
        for (std::string_view kind : line_end_kinds) {
            if (bytes.substr(i, kind.size()) == kind) {
                length = kind.size();
                break;
            }
        }
        file.lines.emplace_back(bytes.substr(start, i - start));
        file.ends.emplace_back(bytes.substr(i, length));
        i += length;
        start = i;
    }
    // Text after the last end is a line with an empty end; a file that finishes with a line end
    // gets no extra empty line.
    if (start < bytes.size()) {
        file.lines.emplace_back(bytes.substr(start));
        file.ends.emplace_back();
    }

    // The most common end is what added lines get; on a tie CR LF, else the one that came first.
    std::size_t best_count = 0, best_first = 0;
    for (std::string_view kind : line_end_kinds) {
        auto first = std::find(file.ends.begin(), file.ends.end(), kind);
        if (first == file.ends.end()) continue;
        auto count = static_cast<std::size_t>(std::count(first, file.ends.end(), kind));
        auto at = static_cast<std::size_t>(first - file.ends.begin());
        // Two LF and two CR ends, a CR first: LF is taken on its count, then CR ties and wins by
        // coming earlier. Once CR LF leads, only a higher count replaces it.
        bool better = count > best_count ||
                      (count == best_count &&
                       (kind == "\r\n" || (file.line_end != "\r\n" && at < best_first)));
        if (better) {
            best_count = count;
            best_first = at;
            file.line_end = kind;
        }
    }
    return file;
}

// The end that line had in the BBS's file, or the common end when the file has no such line or its
// last line went without one.
const std::string& end_of(const text_lines& file, std::size_t index) {
    if (index < file.ends.size() && !file.ends[index].empty()) return file.ends[index];
    return file.line_end;
}

namespace {
// Only the last line may go without an end: one that gets a line after it takes the common end.
void end_last_line(text_lines& out) {
    if (!out.ends.empty() && out.ends.back().empty()) out.ends.back() = out.line_end;
}
} // namespace

void write_line(text_lines& out, const text_lines& file, std::string line) {
    end_last_line(out);
    // The new line takes the end of the line at the same position in the old file. The position is
    // out.lines.size(), so this must run before the line itself is appended.
    out.ends.push_back(end_of(file, out.lines.size()));
    out.lines.push_back(std::move(line));
}

// The index must lie within file.lines; it is not checked here. Unlike write_line, this leaves a
// last line without an end as it was.
void keep_line(text_lines& out, const text_lines& file, std::size_t index) {
    end_last_line(out);
    out.lines.push_back(file.lines[index]);
    out.ends.push_back(index < file.ends.size() ? file.ends[index] : file.line_end);
}

text_lines rewrite_of(const text_lines& file) {
    text_lines out;
    out.line_end = file.line_end;
    out.before = file.before;
    out.after = file.after;
    return out;
}

// A quoted item runs to the closing quote, or to the end of the line if there is none, and keeps
// its blanks; what follows the quote is ignored. An unquoted one loses the blanks around it.
std::string line_item(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == blank)
        ++i;
    bool quoted = i < line.size() && line[i] == quote;
    std::string value;
    if (quoted) {
        std::size_t close = line.find(quote, i + 1);
        std::size_t stop = close == std::string_view::npos ? line.size() : close;
        value = line.substr(i + 1, stop - i - 1);
    } else {
        value = line.substr(i);
    }
    // Zero bytes go before the trailing blanks are trimmed, as blanks in front of zero padding
    // would otherwise stay.
    std::erase(value, zero_byte);
    if (!quoted) {
        while (!value.empty() && value.back() == blank)
            value.pop_back();
    }
    if (value.size() > item_limit) value.resize(item_limit);
    return value;
}

// Copies only the leading part that forms a decimal number and converts that, so strtod never sees
// forms such as "0x10" or "INF", which it would accept; both read as 0 here. "19200 BAUD" gives
// 19200.
double line_number(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == blank)
        ++i;
    std::string text;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) text += line[i++];
    std::size_t digits = 0;
    while (i < line.size() && is_digit(line[i])) {
        text += line[i++];
        ++digits;
    }
    if (i < line.size() && line[i] == '.') {
        text += line[i++];
        while (i < line.size() && is_digit(line[i])) {
            text += line[i++];
            ++digits;
        }
    }
    // A blank line, a word or a lone sign or point counts as 0, not as an error.
    if (digits == 0) return 0;
    // An exponent, E or D (double precision) as the runtime writes it, counts only with digits.
    if (i < line.size() && (line[i] == 'E' || line[i] == 'e' || line[i] == 'D' || line[i] == 'd')) {
        // A second index looks ahead, and the exponent is added only if digits follow: "5E" is 5,
        // while "1.5D2" becomes "1.5E2", which is 150.
        std::size_t j = i + 1;
        std::string exponent = "E";
        if (j < line.size() && (line[j] == '-' || line[j] == '+')) exponent += line[j++];
        std::size_t exponent_digits = 0;
        while (j < line.size() && is_digit(line[j])) {
            exponent += line[j++];
            ++exponent_digits;
        }
        if (exponent_digits > 0) text += exponent;
    }
    double value = std::strtod(text.c_str(), nullptr);
    if (std::isinf(value)) pc::raise_run_time_error(pc::rte::overflow);
    return value;
}

std::int32_t whole_32(double value) {
    // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    // The negated range test also turns away a NaN.
    double rounded = std::nearbyint(value);
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        pc::raise_run_time_error(pc::rte::overflow);
    return static_cast<std::int32_t>(rounded);
}

const std::string& line_at(const text_lines& file, std::size_t n) {
    // The check guards only the upper bound, so n must be at least 1.
    require_lines(file, n);
    return file.lines[n - 1];
}

void require_lines(const text_lines& file, std::size_t count) {
    if (file.lines.size() < count) pc::raise_run_time_error(pc::rte::input_past_end);
}

std::string written_number(long long value) {
    return number_text(value) + " ";
}

std::string written_real(double value) {
    // Whole values go out as plain digits; others get up to 15 significant digits behind a sign or
    // blank, so 0.5 is " 0.5 " and 1e15 is " 1E+15 ", a form line_number reads back.
    if (value == std::trunc(value) && std::fabs(value) < largest_plain_whole)
        return written_number(static_cast<long long>(value));
    char digits[40];
    std::snprintf(digits, sizeof digits, "%.15G", std::fabs(value));
    return std::string(value < 0 ? "-" : " ") + digits + " ";
}

// The reverse of split_text_lines: joining an unchanged split gives the same bytes again.
std::string join_lines(const text_lines& file) {
    std::string text = file.before;
    for (std::size_t i = 0; i < file.lines.size(); ++i)
        text += file.lines[i] + (i < file.ends.size() ? file.ends[i] : file.line_end);
    return text + file.after;
}

} // namespace halyard
