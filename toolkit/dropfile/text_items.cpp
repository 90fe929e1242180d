#include "toolkit/dropfile/text_items.hpp"

#include "pc/core/run_time_error.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace halyard {

namespace {
constexpr char carriage_return = '\r';
constexpr char line_feed = '\n';
constexpr char end_of_text = '\x1a'; // Ctrl-Z: DOS editors and some BBS programs end text with it
constexpr char blank = ' ';
constexpr char quote = '"';
constexpr char zero_byte = '\0';

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whole values up to this size are written as plain digits.
constexpr double largest_plain_whole = 1e15;
} // namespace

text_lines split_text_lines(std::string_view bytes) {
    text_lines file;
    std::size_t end = bytes.find(end_of_text);
    if (end == std::string_view::npos) end = bytes.size();
    bool crlf = false, lf = false, cr = false;
    std::size_t start = 0, i = 0;
    while (i < end) {
        char c = bytes[i];
        if (c == carriage_return) {
            file.lines.emplace_back(bytes.substr(start, i - start));
            if (i + 1 < end && bytes[i + 1] == line_feed) {
                crlf = true;
                i += 2;
            } else {
                cr = true;
                ++i;
            }
            start = i;
        } else if (c == line_feed) {
            file.lines.emplace_back(bytes.substr(start, i - start));
            lf = true;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < end) file.lines.emplace_back(bytes.substr(start, end - start));
    // A file that uses one kind of line end throughout gets it back; CR LF otherwise.
    if (lf && !crlf && !cr)
        file.line_end = "\n";
    else if (cr && !crlf && !lf)
        file.line_end = "\r";
    else
        file.line_end = "\r\n";
    return file;
}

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
    std::erase(value, zero_byte);
    if (!quoted) {
        while (!value.empty() && value.back() == blank)
            value.pop_back();
    }
    if (value.size() > item_limit) value.resize(item_limit);
    return value;
}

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
    if (digits == 0) return 0;
    // An exponent, E or D (double precision) as the runtime writes it, counts only with digits.
    if (i < line.size() && (line[i] == 'E' || line[i] == 'e' || line[i] == 'D' || line[i] == 'd')) {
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
    double rounded = std::nearbyint(value);
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        pc::raise_run_time_error(pc::rte::overflow);
    return static_cast<std::int32_t>(rounded);
}

const std::string& line_at(const text_lines& file, std::size_t n) {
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
    if (value == std::trunc(value) && std::fabs(value) < largest_plain_whole)
        return written_number(static_cast<long long>(value));
    char digits[40];
    std::snprintf(digits, sizeof digits, "%.15G", std::fabs(value));
    return std::string(value < 0 ? "-" : " ") + digits + " ";
}

std::string join_lines(const text_lines& file) {
    std::string text;
    for (const std::string& line : file.lines)
        text += line + file.line_end;
    return text;
}

} // namespace halyard
