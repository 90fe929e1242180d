// Pieces the DOS modules share among themselves; not for programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::dos {

// DOS compares names without regard to the case of ASCII letters.
inline char dos_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool same_dos_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (dos_upper(a[i]) != dos_upper(b[i])) return false;
    return true;
}

// Function 4B00h's parameter block: the command line to run and, on return, its exit code.
struct exec_request {
    std::string_view command_line;
    int exit_code = 0;
};

void set_exec_request(exec_request* request);
// The default handler of function 4B00h: runs the command line and waits, then issues function
// 4Ch on the child's behalf (command.cpp).
void run_exec_request(exec_request& request);
// Function 4Ch issued for a child that ended: the default handler returns to the parent.
void issue_child_end(int exit_code);

void reset_files(); // closes every open file, forgets the search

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
