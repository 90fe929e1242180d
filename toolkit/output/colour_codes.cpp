// The colour-code and macro scanner, and the colour machinery behind the codes: the local
// attribute and the caller's ANSI select-graphic-rendition sequence.
#include "toolkit/output/output.hpp"

#include "toolkit/input/input.hpp"
#include "toolkit/output/caller_line.hpp"
#include "toolkit/session/caller_record.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string>

namespace halyard {

namespace {

constexpr char code_sign = '@';
constexpr char colour_letter = 'X';
constexpr char blink_letter = 'b', inverse_letter = 'i', normal_letter = 'n';
constexpr char escape = 27;
constexpr int ansi_background_offset = 10;

// PC colour order (blue before red) against ANSI order (red before blue).
constexpr std::array<int, 8> ansi_foreground = {30, 34, 32, 36, 31, 35, 33, 37};

const std::string blink_sequence = std::string(1, escape) + "[5m";
const std::string inverse_sequence = std::string(1, escape) + "[7m";
const std::string normal_sequence = std::string(1, escape) + "[0m";

// One hexadecimal digit of a colour code; anything else, or a missing digit, counts as 0.
int hex_digit(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const char c = text[at];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// An attribute code's sequence goes only to callers with a colour terminal.
std::string_view attribute_sequence(const std::string& sequence) {
    return caller.graphics_mode != graphics::plain ? std::string_view(sequence)
                                                   : std::string_view();
}

// Writes value in decimal at out, returns the end. Colour numbers have one or two digits.
char* put_number(char* out, char* end, int value) {
    constexpr int ten = 10;
    if (value >= 0 && value < ten * ten) {
        if (value >= ten) *out++ = static_cast<char>('0' + value / ten);
        *out++ = static_cast<char>('0' + value % ten);
        return out;
    }
    return std::to_chars(out, end, value).ptr;
}

} // namespace

int ansi_colour_number(int colour) {
    if (colour >= 0 && colour < static_cast<int>(ansi_foreground.size()))
        return ansi_foreground[static_cast<std::size_t>(colour)];
    return colour;
}

std::string ansi_colour(int foreground, int background) {
    int intensity = 0;
    if (foreground >= colour::bright) {
        foreground -= colour::bright;
        intensity = 1;
    }
    const int f = ansi_colour_number(foreground);
    const int b = ansi_colour_number(background) + ansi_background_offset;
    // Composed in place and made a string once: this runs for every colour change printed.
    char text[3 * std::numeric_limits<int>::digits10 + 16];
    char* const end = text + sizeof text;
    char* out = text;
    *out++ = escape;
    *out++ = '[';
    out = put_number(out, end, intensity);
    *out++ = ';';
    out = put_number(out, end, f);
    *out++ = ';';
    out = put_number(out, end, b);
    *out++ = 'm';
    return std::string(text, out);
}

std::string make_colour(int foreground, int background) {
    if (foreground == no_colour_change) return {};
    std::string sequence = ansi_colour(foreground, background);
    set_local_colour(foreground, background);
    if (caller.graphics_mode == graphics::plain) sequence.clear();
    output.current_foreground = foreground;
    output.current_background = background;
    return sequence;
}

void print_codes(std::string_view text) {
    draw_status_line();
    // What a code or a macro sends to the caller, once its carrier test is made, waits here for the
    // step after it: plain characters go with it to the port as one piece; any other step queues it
    // first. Either way the caller gets the bytes in the order of the text, and every carrier test
    // comes where it came with each piece queued at once.
    std::string held;
    auto hold = [&held](std::string bytes) {
        if (!caller_on_line()) return;
        carrier_test();
        held = std::move(bytes);
    };
    auto release = [&held] {
        if (held.empty()) return;
        queue_text(held);
        held.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != code_sign) {
            // A run of plain characters goes to both sides as one piece.
            std::size_t end = text.find(code_sign, i);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view run = text.substr(i, end - i);
            if (caller_on_line()) {
                if (held.empty()) {
                    queue_plain_text(run);
                } else {
                    queue_held_and_plain(held, run);
                    held.clear();
                }
            }
            print_local(run, 0);
            i = end;
            continue;
        }
        release();
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (next == colour_letter) {
            const char letter = i + 2 < text.size() ? text[i + 2] : '\0';
            const int fg = output.current_foreground, bg = output.current_background;
            if (letter == blink_letter) {
                set_local_colour(fg + colour::blinking, bg);
                hold(std::string(attribute_sequence(blink_sequence)));
                i += 3;
            } else if (letter == inverse_letter) {
                set_local_colour(bg, fg);
                hold(std::string(attribute_sequence(inverse_sequence)));
                i += 3;
            } else if (letter == normal_letter) {
                set_local_colour(fg, bg);
                hold(std::string(attribute_sequence(normal_sequence)));
                i += 3;
            } else {
                const int background = hex_digit(text, i + 2);
                const int foreground = hex_digit(text, i + 3);
                hold(make_colour(foreground, background));
                i += 4;
            }
            continue;
        }
        if (next == code_sign) {
            i += 2;
            continue;
        }
        const std::size_t j = text.find(code_sign, i + 1);
        if (j == std::string_view::npos) {
            // A lone sign: it and the character after it are dropped.
            i += 2;
            continue;
        }
        // The expansion is held for the caller, its carrier test made, before it is shown.
        std::string expansion = expand_macro(text.substr(i, j - i + 1));
        if (caller_on_line()) {
            hold(std::move(expansion));
            print_local(held, 0);
        } else {
            print_local(expansion, 0);
        }
        i = j + 1;
    }
    release();
    if (caller_on_line()) carrier_test();
}

void print_plain(std::string_view text) {
    draw_status_line();
    if (caller_on_line()) queue_plain_text(text);
    print_local(text, 0);
    if (caller_on_line()) carrier_test();
}

} // namespace halyard
