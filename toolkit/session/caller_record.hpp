// The caller record: the caller's and the line's variables, filled once at start-up by a
// drop-file reader or the local log-on, read by the whole toolkit, written back at the close.
// While the session runs only the session clock (logoff_minute, minutes_left, time_credit), the
// sysop keys (the BBS toggles) and the carrier watch (baud_rate, carrier_lost) change it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halyard {

// Toggles hold -1 for on and 0 for off.
constexpr int toggle_on = -1;
constexpr int toggle_off = 0;
// baud_rate 1 means a local session: no caller on the line.
constexpr std::int32_t local_baud = 1;

// The caller's terminal, graphics_mode. A DORINFO file may give any number; a value outside the
// three is kept as it is, written back as it came, and counts as a terminal that is not plain.
enum class graphics : long { plain = 0, ansi = 1, avatar = 2 };

// Fixed-width text fields: exactly this many characters, padded with blanks or cut; zero bytes
// until a drop file fills them.
namespace field_width {
constexpr int city = 24, password = 12, data_phone = 13, home_phone = 13, last_date_on = 20,
              last_time_on = 5, expiration_date = 20, expert_mode = 1, protocol = 5,
              conferences = 50;
}

// A value cut or padded with blanks to width.
std::string fixed_text(std::string_view value, int width);

struct caller_record {
    std::string caller_name, caller_first_name, caller_last_name, sysop_name;
    std::int32_t baud_rate = 0;
    long comm_port = 0;
    std::string com_device;
    long data_bits = 0;
    graphics graphics_mode = graphics::plain;
    long minutes_allowed = 0;
    long logoff_minute = 0; // on the continuous scale: minutes past the entry day's midnight
    long minutes_left = 0;  // as the last time check saw them; kept by the session clock
    long time_credit = 0;
    std::string entry_time;
    long node_number = 0;
    long user_record = 0;
    int screen_on = 0, printer_on = 0, page_bell = 0, caller_alarm = 0;
    int sysop_next = 0, sysop_exit = 0;
    // Fields the BBS files give as 16-bit integers; wider values are kept as they are.
    std::int64_t security_level = 0, times_on = 0, page_length = 0, up_files = 0, dl_files = 0,
                 conference = 0;
    std::string city, password, data_phone, home_phone, last_date_on, last_time_on, expiration_date,
        expert_mode, protocol, conferences;
    double download_bytes_left = 0, byte_limit = 0, dl_bytes = 0, up_bytes = 0;
    long carrier_lost = 0;
};

extern caller_record caller;

// Start values: numbers 0, texts empty, fixed-width texts all zero bytes.
void reset_caller_record();

// Name splitting rules.
void split_name_pcb();     // first = before the first blank, last = after it (or empty)
void split_name_doorsys(); // first = up to and including the first blank, last = from it on

} // namespace halyard
