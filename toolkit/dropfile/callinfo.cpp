// CALLINFO.BBS: one value per line. The reader takes lines 1-29; the writer puts back 29 lines
// with the caller's new time and state, then every later line of the BBS's file as it was.
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/dropfile/text_items.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

namespace halyard {

namespace {

constexpr std::size_t callinfo_lines = 29;
constexpr int kept_line_21_width = 10;
constexpr int start_time_width = 5;

// Line 2 holds a code for the line speed. Codes 0-3 are Wildcat's own; BBS programs of today
// write the higher ones, and 5 for a caller at the BBS's own keyboard. Code 7 stands for any other
// rate and is read as 57600 (the rate matters only on a serial device).
struct speed_code {
    std::int32_t code, rate;
};
constexpr std::int32_t local_code = 5;
constexpr speed_code speed_codes[] = {{0, 2400},  {1, 300},   {2, 1200}, {3, 9600},
                                      {4, 19200}, {6, 38400}, {7, 57600}};

std::string item(const text_lines& file, std::size_t n) {
    return line_item(line_at(file, n));
}
double number(const text_lines& file, std::size_t n) {
    return line_number(line_at(file, n));
}
std::int32_t whole(const text_lines& file, std::size_t n) {
    return whole_32(number(file, n));
}

} // namespace

void read_callinfo_lines(const text_lines& file) {
    require_lines(file, callinfo_lines);
    caller.caller_name = item(file, 1);
    std::int32_t code = whole(file, 2);
    for (const speed_code& entry : speed_codes)
        if (entry.code == code) caller.baud_rate = entry.rate;
    caller.city = fixed_text(line_at(file, 3), field_width::city);
    caller.security_level = whole(file, 4);
    caller.minutes_allowed = whole(file, 5);
    caller.graphics_mode = item(file, 6) == "COLOR" ? graphics::ansi : graphics::plain;
    caller.password = fixed_text(item(file, 7), field_width::password);
    caller.user_record = whole(file, 8);
    dropfile.callinfo_line_9 = whole(file, 9);
    startup.door_start_time = fixed_text(item(file, 10), start_time_width);
    caller.conferences = fixed_text(item(file, 12), field_width::conferences);
    dropfile.callinfo_line_13 = whole(file, 13);
    dropfile.callinfo_line_14 = number(file, 14);
    caller.byte_limit = number(file, 15);
    caller.dl_bytes = number(file, 16);
    caller.home_phone = fixed_text(item(file, 17), field_width::home_phone);
    caller.last_date_on = fixed_text(item(file, 18), field_width::last_date_on);
    caller.expert_mode = item(file, 19) == "NOVICE" ? "N" : "Y";
    caller.protocol = fixed_text(item(file, 20), field_width::protocol);
    dropfile.callinfo_line_21 = fixed_text(item(file, 21), kept_line_21_width);
    caller.times_on = whole(file, 22);
    caller.page_length = whole(file, 23);
    dropfile.callinfo_line_24 = whole(file, 24);
    caller.up_files = whole(file, 25);
    caller.dl_files = whole(file, 26);
    caller.data_bits = item(file, 27) == "7" ? 7 : 8;
    std::string port = item(file, 29);
    char digit = port.empty() ? ' ' : port.back();
    caller.comm_port = digit >= '0' && digit <= '9' ? digit - '0' : 0;
    if (item(file, 28) == "LOCAL" || code == local_code) {
        caller.baud_rate = local_baud;
        caller.comm_port = 0;
    }
    split_name_doorsys();
    caller.page_bell = toggle_off;
    caller.caller_alarm = toggle_off;
    caller.node_number = 1;
}

text_lines rewrite_callinfo(const text_lines& file) {
    require_lines(file, callinfo_lines);
    std::int32_t code = whole(file, 2);
    text_lines out = rewrite_of(file);
    auto put = [&](std::string line) { write_line(out, file, std::move(line)); };
    put(caller.caller_name);
    put(written_number(code));
    put(fixed_text(caller.city, field_width::city));
    put(written_number(caller.security_level));
    put(written_number(minutes_left_now()));
    put(caller.graphics_mode == graphics::ansi ? "COLOR" : "MONO");
    put(fixed_text(caller.password, field_width::password));
    put(written_number(caller.user_record));
    put(written_number(dropfile.callinfo_line_9));
    put(fixed_text(startup.door_start_time, start_time_width));
    keep_line(out, file, 10);
    put(fixed_text(caller.conferences, field_width::conferences));
    put(written_number(dropfile.callinfo_line_13));
    put(written_real(dropfile.callinfo_line_14));
    put(written_real(caller.byte_limit));
    put(written_real(caller.dl_bytes));
    put(fixed_text(caller.home_phone, field_width::home_phone));
    put(fixed_text(caller.last_date_on, field_width::last_date_on));
    put(caller.expert_mode == "N" ? "NOVICE" : "EXPERT");
    put(fixed_text(caller.protocol, field_width::protocol));
    put(fixed_text(dropfile.callinfo_line_21, kept_line_21_width));
    put(written_number(caller.times_on));
    put(written_number(caller.page_length));
    put(written_number(dropfile.callinfo_line_24));
    put(written_number(caller.up_files));
    put(written_number(caller.dl_files));
    put(number_text(caller.data_bits)); // no blank after this one
    put(caller.baud_rate != local_baud ? "REMOTE" : "LOCAL");
    // Line 29 and every later line go back as the BBS wrote them, however many there are.
    for (std::size_t n = callinfo_lines - 1; n < file.lines.size(); ++n)
        keep_line(out, file, n);
    return out;
}

} // namespace halyard
