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

// Line 2 holds a code for the line speed.
struct speed_code {
    std::int32_t code, rate;
};
constexpr speed_code speed_codes[] = {{0, 2400}, {1, 300}, {2, 1200}, {3, 9600}};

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
    if (item(file, 28) == "LOCAL") {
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
    text_lines out{{}, file.line_end};
    auto& lines = out.lines;
    lines.push_back(caller.caller_name);
    lines.push_back(written_number(code));
    lines.push_back(fixed_text(caller.city, field_width::city));
    lines.push_back(written_number(caller.security_level));
    lines.push_back(written_number(minutes_left_now()));
    lines.push_back(caller.graphics_mode == graphics::ansi ? "COLOR" : "MONO");
    lines.push_back(fixed_text(caller.password, field_width::password));
    lines.push_back(written_number(caller.user_record));
    lines.push_back(written_number(dropfile.callinfo_line_9));
    lines.push_back(fixed_text(startup.door_start_time, start_time_width));
    lines.push_back(file.lines[10]);
    lines.push_back(fixed_text(caller.conferences, field_width::conferences));
    lines.push_back(written_number(dropfile.callinfo_line_13));
    lines.push_back(written_real(dropfile.callinfo_line_14));
    lines.push_back(written_real(caller.byte_limit));
    lines.push_back(written_real(caller.dl_bytes));
    lines.push_back(fixed_text(caller.home_phone, field_width::home_phone));
    lines.push_back(fixed_text(caller.last_date_on, field_width::last_date_on));
    lines.push_back(caller.expert_mode == "N" ? "NOVICE" : "EXPERT");
    lines.push_back(fixed_text(caller.protocol, field_width::protocol));
    lines.push_back(fixed_text(dropfile.callinfo_line_21, kept_line_21_width));
    lines.push_back(written_number(caller.times_on));
    lines.push_back(written_number(caller.page_length));
    lines.push_back(written_number(dropfile.callinfo_line_24));
    lines.push_back(written_number(caller.up_files));
    lines.push_back(written_number(caller.dl_files));
    lines.push_back(number_text(caller.data_bits)); // no blank after this one
    lines.push_back(caller.baud_rate != local_baud ? "REMOTE" : "LOCAL");
    // Line 29 and every later line go back as the BBS wrote them, however many there are.
    for (std::size_t n = callinfo_lines - 1; n < file.lines.size(); ++n)
        lines.push_back(file.lines[n]);
    return out;
}

} // namespace halyard
