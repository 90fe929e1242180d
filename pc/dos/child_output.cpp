/*
 * Turns the raw bytes of a child program into CP437 text and types that text onto the page. feed
 * runs each byte through a small state machine: text mode hands it to text_byte, which assembles
 * UTF-8 and mends line ends, while the other modes swallow escape sequences. The mode, the
 * half-built character and the memory of a last CR stay in the filter between calls, so bytes must
 * be fed in the order they arrived. The result goes to show_child_output, which keeps no state of
 * its own and expands tabs from the cursor's column.
 */
#include "pc/dos/child_output.hpp"

#include "pc/bios/bios.hpp"
#include "pc/console/render.hpp"

namespace pc::dos {

namespace {

constexpr std::uint8_t byte_nul = 0x00;
constexpr std::uint8_t byte_bel = 0x07;
constexpr std::uint8_t byte_tab = 0x09;
constexpr std::uint8_t byte_lf = 0x0A;
constexpr std::uint8_t byte_cr = 0x0D;
constexpr std::uint8_t byte_can = 0x18;
constexpr std::uint8_t byte_sub = 0x1A;
constexpr std::uint8_t byte_esc = 0x1B;
constexpr std::uint8_t byte_del = 0x7F;
constexpr char unknown_glyph = '?';
constexpr int tab_width = 8;
// The code points of C1 controls: invisible, dropped like the other sequences.
constexpr char32_t first_c1 = 0x80;
constexpr char32_t last_c1 = 0x9F;
constexpr char32_t largest_code_point = 0x10FFFF;
constexpr std::uint8_t continuation_mask = 0xC0;
constexpr std::uint8_t continuation_bits = 0x80;

bool intermediate_byte(std::uint8_t b) {
    return b >= 0x20 && b <= 0x2F;
}
bool final_byte(std::uint8_t b) {
    return b >= 0x30 && b <= 0x7E;
}
bool csi_parameter_byte(std::uint8_t b) {
    return b >= 0x20 && b <= 0x3F;
}
bool csi_final_byte(std::uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}
} // namespace

// A character cut off in the middle is forgotten here, without the '?' that end_character would
// leave.
void child_output_filter::reset() {
    mode_ = mode::text;
    utf8_value_ = 0;
    utf8_left_ = 0;
    utf8_minimum_ = 0;
    after_cr_ = false;
}

// A character left unfinished by the byte that interrupts it shows as one unknown glyph.
void child_output_filter::end_character(std::string& out) {
    if (utf8_left_ == 0) return;
    utf8_left_ = 0;
    out.push_back(unknown_glyph);
    after_cr_ = false;
}

void child_output_filter::text_byte(std::uint8_t b, std::string& out) {
    if (utf8_left_ > 0) {
        if ((b & continuation_mask) == continuation_bits) {
            // Each continuation byte adds six low bits: C3 A9 starts as 3 and becomes 3 * 64 + 29h
            // = E9h, the code point looked up below.
            utf8_value_ = (utf8_value_ << 6) | (b & 0x3F);
            if (--utf8_left_ > 0) return;
            char32_t cp = utf8_value_;
            after_cr_ = false;
            if (cp >= first_c1 && cp <= last_c1) return;
            bool found = false;
            std::uint8_t glyph = 0;
            // An overlong form fails the minimum: E0 80 AF decodes to 2Fh, below 800h, and shows
            // as '?'.
            if (cp >= utf8_minimum_ && cp <= largest_code_point)
                glyph = console::cp437_from_code_point(cp, found);
            out.push_back(found ? static_cast<char>(glyph) : unknown_glyph);
            return;
        }
        end_character(out); // and the byte starts afresh
    }
    // after_cr_ is left as it is, so CR, a dropped sequence and LF still yield a single CR.
    if (b == byte_esc) {
        mode_ = mode::escape;
        return;
    }
    if (b == byte_nul || b == byte_del) return;
    if (b == byte_lf) {
        if (!after_cr_) out.push_back(static_cast<char>(byte_cr));
        out.push_back(static_cast<char>(byte_lf));
        after_cr_ = false;
        return;
    }
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
        after_cr_ = b == byte_cr;
        return;
    }
    after_cr_ = false;
    // C0h and C1h could only begin overlong forms, and F5h upwards would pass 10FFFFh, so they end
    // at the unknown glyph.
    if (b >= 0xC2 && b <= 0xDF) {
        utf8_left_ = 1;
        utf8_value_ = b & 0x1F;
        utf8_minimum_ = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        utf8_left_ = 2;
        utf8_value_ = b & 0x0F;
        utf8_minimum_ = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        utf8_left_ = 3;
        utf8_value_ = b & 0x07;
        utf8_minimum_ = 0x10000;
    } else {
        out.push_back(unknown_glyph); // a stray continuation or a byte UTF-8 never uses
    }
}

std::string child_output_filter::feed(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto b = static_cast<std::uint8_t>(ch);
        switch (mode_) {
        case mode::text:
            text_byte(b, out);
            break;
        case mode::escape:
        case mode::escape_intermediate:
        case mode::csi:
            // As a terminal does: CAN and SUB cancel a sequence, Esc starts a new one, other
            // control bytes act in the middle of it.
            if (b == byte_can || b == byte_sub) {
                mode_ = mode::text;
            } else if (b == byte_esc) {
                mode_ = mode::escape;
            } else if (b < 0x20) {
                // No character is pending here, since the Esc that opened the sequence ended it.
                // The mode stays, so a line feed inside a sequence breaks the line and the
                // sequence goes on.
                text_byte(b, out);
            } else if (mode_ == mode::escape) {
                // These introducers also lie in the range of final_byte, so they have to be tested
                // before it.
                if (b == '[')
                    mode_ = mode::csi;
                else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_')
                    mode_ = mode::string;
                else if (intermediate_byte(b))
                    mode_ = mode::escape_intermediate;
                else if (final_byte(b))
                    mode_ = mode::text;
                else { // not an escape sequence after all
                    mode_ = mode::text;
                    text_byte(b, out);
                }
            } else if (mode_ == mode::escape_intermediate) {
                if (!intermediate_byte(b)) {
                    mode_ = mode::text;
                    if (!final_byte(b)) text_byte(b, out);
                }
            } else if (!csi_parameter_byte(b)) {
                // In Esc [ 1 ; 3 1 m the m ends the sequence and vanishes; a byte such as C3h ends
                // it too but is kept as text.
                mode_ = mode::text;
                if (!csi_final_byte(b)) text_byte(b, out);
            }
            break;
        case mode::string:
            // OSC ends at BEL or ST (Esc \); DCS and the others at ST. Everything inside is
            // the terminal's business, never text.
            if (b == byte_bel || b == byte_can || b == byte_sub)
                mode_ = mode::text;
            else if (b == byte_esc)
                mode_ = mode::string_escape;
            break;
        case mode::string_escape:
            if (b == '\\') {
                mode_ = mode::text;
            } else {
                // Esc ended the string and starts a sequence of its own.
                mode_ = mode::escape;
                // The mode is already escape, so the nested call handles this one byte there and
                // cannot recurse further.
                std::string rest = feed(std::string_view(&ch, 1));
                out += rest;
            }
            break;
        }
    }
    return out;
}

void show_child_output(std::string_view cp437) {
    while (!cp437.empty()) {
        std::size_t tab = cp437.find(static_cast<char>(byte_tab));
        bios::teletype(cp437.substr(0, tab), child_output_attribute);
        if (tab == std::string_view::npos) return;
        // Read only after the piece before the tab is written, because the blanks depend on where
        // that left the cursor.
        int row = 0, column = 0;
        bios::get_cursor_position(row, column);
        // Column 5 gives 3 blanks and column 8 a full 8, so the count is never zero.
        int blanks = tab_width - column % tab_width;
        bios::teletype(std::string(static_cast<std::size_t>(blanks), ' '), child_output_attribute);
        cp437.remove_prefix(tab + 1);
    }
}

} // namespace pc::dos
