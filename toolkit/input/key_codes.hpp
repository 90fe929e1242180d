// Bytes and keyboard scan codes the input routines recognise.
#pragma once

#include <string_view>

namespace halyard::key_code {

constexpr char enter = '\r';
constexpr char line_feed = '\n';
constexpr char backspace = '\b';
constexpr char escape = '\x1b';
constexpr char extended_prefix = '\0'; // first byte of an extended key of the local keyboard

// BIOS scan codes of the sysop keys.
constexpr unsigned char scan_alt_x = 45;
constexpr unsigned char scan_alt_n = 49;
constexpr unsigned char scan_f3 = 61;
constexpr unsigned char scan_f4 = 62;
constexpr unsigned char scan_f5 = 63;
constexpr unsigned char scan_f7 = 65;
constexpr unsigned char scan_f8 = 66;
constexpr unsigned char scan_f10 = 68;

// The erase sequence: back one column, blank it, back again.
constexpr std::string_view erase_sequence = "\b \b";

// Bit 7 of the modem status register: data carrier detect.
constexpr int modem_carrier_detect_bit = 7;

inline bool is_extended(std::string_view key) {
    return key.size() == 2 && key[0] == extended_prefix;
}
inline bool is_extended_key(std::string_view key, unsigned char scan) {
    return is_extended(key) && static_cast<unsigned char>(key[1]) == scan;
}

} // namespace halyard::key_code
