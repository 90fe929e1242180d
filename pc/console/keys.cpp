/*
 * Turns the bytes a terminal sends into BIOS keys, scan code in the high byte and character in the
 * low one. Each byte given to feed() takes one of three paths: into an open escape sequence, into
 * an unfinished UTF-8 character, or through plain(), which starts either of those or pushes a key
 * at once. That state lasts between calls, so a key may be split over several reads. An Esc alone
 * looks like the start of a sequence until time has passed, so the caller must also call expire(),
 * at the latest when deadline_ns() comes.
 */
#include "pc/console/keys.hpp"

#include "pc/console/render.hpp"

#include <cstring>

namespace pc::console {

namespace {

constexpr std::uint8_t ascii_esc = 0x1B;
constexpr std::uint8_t ascii_del = 0x7F;
constexpr std::uint8_t ascii_bs = 0x08;
constexpr std::uint8_t ascii_tab = 0x09;
constexpr std::uint8_t ascii_lf = 0x0A;
constexpr std::uint8_t ascii_cr = 0x0D;
constexpr std::size_t longest_sequence = 16; // longer ones are not keys: dropped

// The whole sequence from its Esc on, compared byte for byte, and the key it stands for.
struct sequence_key {
    const char* bytes;
    std::uint16_t key;
};

// Sequences of xterm and its kin (CSI and SS3 forms), rxvt, VT220 and the Linux console.
constexpr sequence_key sequence_table[] = {
    {"\x1bOP", extended_key(scan::f1)},         {"\x1bOQ", extended_key(scan::f1 + 1)},
    {"\x1bOR", extended_key(scan::f1 + 2)},     {"\x1bOS", extended_key(scan::f1 + 3)},
    {"\x1b[11~", extended_key(scan::f1)},       {"\x1b[12~", extended_key(scan::f1 + 1)},
    {"\x1b[13~", extended_key(scan::f1 + 2)},   {"\x1b[14~", extended_key(scan::f1 + 3)},
    {"\x1b[15~", extended_key(scan::f1 + 4)},   {"\x1b[17~", extended_key(scan::f1 + 5)},
    {"\x1b[18~", extended_key(scan::f1 + 6)},   {"\x1b[19~", extended_key(scan::f1 + 7)},
    {"\x1b[20~", extended_key(scan::f1 + 8)},   {"\x1b[21~", extended_key(scan::f10)},
    {"\x1b[23~", extended_key(scan::f11)},      {"\x1b[24~", extended_key(scan::f12)},
    {"\x1b[[A", extended_key(scan::f1)},        {"\x1b[[B", extended_key(scan::f1 + 1)},
    {"\x1b[[C", extended_key(scan::f1 + 2)},    {"\x1b[[D", extended_key(scan::f1 + 3)},
    {"\x1b[[E", extended_key(scan::f1 + 4)},    {"\x1b[A", extended_key(scan::up)},
    {"\x1b[B", extended_key(scan::down)},       {"\x1b[C", extended_key(scan::right)},
    {"\x1b[D", extended_key(scan::left)},       {"\x1bOA", extended_key(scan::up)},
    {"\x1bOB", extended_key(scan::down)},       {"\x1bOC", extended_key(scan::right)},
    {"\x1bOD", extended_key(scan::left)},       {"\x1b[H", extended_key(scan::home)},
    {"\x1b[F", extended_key(scan::end)},        {"\x1bOH", extended_key(scan::home)},
    {"\x1bOF", extended_key(scan::end)},        {"\x1b[1~", extended_key(scan::home)},
    {"\x1b[4~", extended_key(scan::end)},       {"\x1b[7~", extended_key(scan::home)},
    {"\x1b[8~", extended_key(scan::end)},       {"\x1b[2~", extended_key(scan::insert)},
    {"\x1b[3~", extended_key(scan::del)},       {"\x1b[5~", extended_key(scan::page_up)},
    {"\x1b[6~", extended_key(scan::page_down)}, {"\x1b[Z", extended_key(scan::tab)},
};

// US keyboard: the scan code of the key that types each ASCII character 20h..7Eh.
constexpr std::uint8_t printable_scan[0x5F] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34,
    0x35,                                                                   // ' '../
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,             // 0..9
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                               // :..@
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, // A..L
    0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, // M..X
    0x15, 0x2C,                                                             // Y, Z
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                     // [..`
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, // a..l
    0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, // m..x
    0x15, 0x2C,                                                             // y, z
    0x1A, 0x2B, 0x1B, 0x29,                                                 // {..~
};

bool is_letter(std::uint8_t b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}
bool is_digit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}

// Modified keys (xterm's ESC [ 1 ; 5 A for Ctrl-Up, ESC [ 5 ; 3 ~ for Alt-PgUp) count as the
// key itself: the door knows no modified forms.
std::string without_modifier(const std::string& seq) {
    // ESC [ 1 ; 5 A: the number before the semicolon is 1 and the last byte A, which gives ESC [
    // A. ESC [ 5 ; 3 ~ gives ESC [ 5 ~.
    std::size_t semi = seq.find(';');
    if (semi == std::string::npos || seq.size() < 3 || seq[1] != '[') return seq;
    char final_byte = seq.back();
    std::string number = seq.substr(2, semi - 2);
    if (final_byte == '~') return "\x1b[" + number + "~";
    if (number == "1" || number.empty()) return std::string("\x1b[") + final_byte;
    // A letter form with another number stays as it is and finds no entry, since none in the table
    // has a semicolon.
    return seq;
}

// Writes the key only when it returns true.
bool lookup(const std::string& seq, std::uint16_t& key) {
    for (const auto& entry : sequence_table) {
        if (seq == entry.bytes) {
            key = entry.key;
            return true;
        }
    }
    return false;
}

// The digit row runs 1 to 9 and then 0, so '3' is alt_1 + 2 and '0' is alt_1 + 9. Other characters
// take the scan code of their own key; expire() also passes '[' and 'O'.
std::uint16_t alt_key(std::uint8_t b) {
    if (is_digit(b))
        return extended_key(static_cast<std::uint8_t>(scan::alt_1 + (b == '0' ? 9 : b - '1')));
    return extended_key(scan_code_of(b));
}

} // namespace

// The named control characters come first, because 08h, 09h, 0Ah and 0Dh also lie in the range 1
// to 26.
std::uint8_t scan_code_of(std::uint8_t character) {
    if (character == ascii_esc) return scan::escape;
    if (character == ascii_bs) return scan::backspace;
    if (character == ascii_tab) return scan::tab;
    if (character == ascii_cr || character == ascii_lf) return scan::enter;
    // Ctrl with a letter has that letter's scan code: 03h becomes 'C' (43h), index 23h, scan code
    // 2Eh.
    if (character >= 1 && character <= 26) return printable_scan[character + 'A' - 1 - 0x20];
    if (character >= 0x20 && character < ascii_del) return printable_scan[character - 0x20];
    return 0;
}

// Forgets a half-received sequence or character and a preceding CR, so bytes from before cannot
// combine with those that follow.
void key_decoder::reset() {
    *this = key_decoder{};
}

// Counted from the Esc, not from the latest byte. An unfinished UTF-8 character sets no deadline.
std::int64_t key_decoder::deadline_ns() const {
    if (sequence_.empty()) return INT64_MAX;
    return sequence_since_ + lone_escape_timeout_ns;
}

void key_decoder::feed(std::string_view bytes, std::int64_t now_ns,
                       std::vector<std::uint16_t>& keys) {
    for (char c : bytes)
        byte(static_cast<std::uint8_t>(c), now_ns, keys);
}

// feed() does not look at the deadline, so input already waiting should be fed before this call:
// it can then still complete its sequence.
void key_decoder::expire(std::int64_t now_ns, std::vector<std::uint16_t>& keys) {
    if (sequence_.empty() || now_ns < deadline_ns()) return;
    if (sequence_.size() == 1) {
        keys.push_back(make_key(scan::escape, ascii_esc));
    } else if (sequence_.size() == 2) {
        // Esc followed by '[' or 'O' and nothing more: what was typed was Alt with that key.
        keys.push_back(alt_key(static_cast<std::uint8_t>(sequence_[1])));
    }
    // A longer sequence cut off is no key at all.
    sequence_.clear();
}

void key_decoder::finish_sequence(std::vector<std::uint16_t>& keys) {
    std::uint16_t key;
    // The exact form is tried before the one without its modifier; the key is read only after one
    // of them has set it.
    if (lookup(sequence_, key) || lookup(without_modifier(sequence_), key)) keys.push_back(key);
    // Sequences no key produces (reports, unknown keys) are dropped whole.
    sequence_.clear();
}

// ESC [ 5 ; 3 ~ step by step: plain() opens the sequence at Esc, '[' joins it, the parameters 5 ;
// 3 are collected, and '~' ends it, so finish_sequence() finds PgUp.
void key_decoder::byte(std::uint8_t b, std::int64_t now_ns, std::vector<std::uint16_t>& keys) {
    if (!sequence_.empty()) {
        if (sequence_.size() == 1) {
            if (b == '[' || b == 'O') {
                sequence_.push_back(static_cast<char>(b));
                return;
            }
            // Cleared before plain() runs, which may open a new sequence that a later clear would
            // wipe out.
            sequence_.clear();
            if (is_letter(b) || is_digit(b)) {
                keys.push_back(alt_key(b));
                return;
            }
            keys.push_back(make_key(scan::escape, ascii_esc));
            plain(b, now_ns, keys); // Esc Esc: the second may start a sequence
            return;
        }
        bool csi = sequence_[1] == '[';
        if (!csi) { // SS3: one final byte
            // ESC O P ends here as F1. A byte outside this range drops the ESC O and is then
            // handled as typed.
            if (b >= 0x20 && b < ascii_del) {
                sequence_.push_back(static_cast<char>(b));
                finish_sequence(keys);
                return;
            }
            sequence_.clear();
            plain(b, now_ns, keys);
            return;
        }
        if (sequence_ == "\x1b[[") { // Linux console function keys: one letter
            sequence_.push_back(static_cast<char>(b));
            finish_sequence(keys);
            return;
        }
        // '[' also counts as a final byte below; without this step ESC [ [ A would end at the
        // second '[' and the A would be typed as text.
        if (sequence_.size() == 2 && b == '[') {
            sequence_.push_back(static_cast<char>(b));
            return;
        }
        if (b >= 0x20 && b <= 0x3F) { // parameters and intermediates
            // Bytes past the limit are swallowed but not stored, so the sequence still runs to its
            // final byte and its rest is not typed as text.
            if (sequence_.size() < longest_sequence) sequence_.push_back(static_cast<char>(b));
            return;
        }
        if (b >= 0x40 && b < ascii_del) {
            sequence_.push_back(static_cast<char>(b));
            finish_sequence(keys);
            return;
        }
        // A control byte in the middle: the sequence is abandoned, the byte taken as typed.
        sequence_.clear();
        plain(b, now_ns, keys);
        return;
    }
    if (utf8_left_ > 0) {
        if ((b & 0xC0) == 0x80) {
            // Each continuation byte adds six bits: C3h A9h starts with 3, then (3 << 6) | 29h
            // gives E9h.
            utf8_value_ = (utf8_value_ << 6) | (b & 0x3F);
            if (--utf8_left_ == 0) {
                bool found = false;
                std::uint8_t c = cp437_from_code_point(utf8_value_, found);
                // A character without a CP437 code gives no key; one that has it gets scan code 0.
                if (found) keys.push_back(make_key(0, c));
            }
            return;
        }
        utf8_left_ = 0; // broken character: dropped
    }
    // The byte that broke off a UTF-8 character is not lost: it is handled as a fresh one.
    plain(b, now_ns, keys);
}

// Expects no open sequence and no unfinished character; byte() ends both before it calls this.
void key_decoder::plain(std::uint8_t b, std::int64_t now_ns, std::vector<std::uint16_t>& keys) {
    bool was_after_cr = after_cr_;
    // Cleared at every byte, so only an LF directly after a CR is swallowed: CR LF is one Enter,
    // CR LF LF is two.
    after_cr_ = false;
    if (b == ascii_esc) {
        sequence_.assign(1, static_cast<char>(b));
        sequence_since_ = now_ns;
        return;
    }
    if (b == ascii_cr || b == ascii_lf) {
        if (b == ascii_lf && was_after_cr) return;
        after_cr_ = b == ascii_cr;
        keys.push_back(make_key(scan::enter, ascii_cr));
        return;
    }
    // Terminals differ in which of the two their Backspace key sends; both become the BIOS
    // backspace.
    if (b == ascii_del || b == ascii_bs) {
        keys.push_back(make_key(scan::backspace, ascii_bs));
        return;
    }
    if (b < ascii_del) {
        // Control characters come this way too: Ctrl-C is scan code 2Eh with character 03h.
        keys.push_back(make_key(scan_code_of(b), b));
        return;
    }
    // UTF-8 lead bytes; stray continuation bytes and invalid leads are dropped.
    if (b >= 0xC2 && b <= 0xDF) {
        // The mask keeps the lead byte's share of the code point, and utf8_left_ counts the
        // continuation bytes to come. C0h and C1h are left out because they could only begin
        // overlong forms of ASCII.
        utf8_value_ = b & 0x1F;
        utf8_left_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        utf8_value_ = b & 0x0F;
        utf8_left_ = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
        utf8_value_ = b & 0x07;
        utf8_left_ = 3;
    }
}

} // namespace pc::console
