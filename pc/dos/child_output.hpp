// Inside DOS: a child program's console output put onto the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::dos {

// A child program's console output on its way to the page, as DOS's console device would have
// put it there. Terminal escape sequences (CSI, OSC and the other strings, two-byte escapes) are
// dropped rather than shown as glyphs; UTF-8 characters become their CP437 codes, '?' where the
// code page has none or the bytes are not UTF-8; a line feed alone (the host's line end) becomes
// CR LF; NUL and DEL, which terminals ignore, are dropped. Other control bytes pass for the
// teletype. Sequences and characters may be split across feeds.
class child_output_filter {
  public:
    std::string feed(std::string_view bytes); // the CP437 text for show_child_output
    void reset();

  private:
    enum class mode : std::uint8_t {
        text,
        escape,
        escape_intermediate,
        csi,
        string,
        string_escape
    };
    void text_byte(std::uint8_t b, std::string& out);
    void end_character(std::string& out);

    mode mode_ = mode::text;
    std::uint32_t utf8_value_ = 0;
    int utf8_left_ = 0;
    std::uint32_t utf8_minimum_ = 0; // smallest value the sequence may encode (no overlong forms)
    bool after_cr_ = false;
};

// Child output goes onto the page in light grey on black, as the program's own standard output.
constexpr std::uint8_t child_output_attribute = 0x07;

// Writes filtered child output at the cursor through the BIOS teletype, a tab as blanks to the
// next multiple of eight columns, as DOS's console device expands it.
void show_child_output(std::string_view cp437);

} // namespace pc::dos
