// DOOR.SYS: one value per line. The reader takes lines 1-31; the writer puts back 31 lines with
// the caller's new time and toggles, then the BBS's own lines from 32 on as they were.
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/dropfile/text_items.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

namespace halyard {

namespace {

// Lines the door reads and writes; the BBS's own data follow them.
constexpr std::size_t door_sys_lines = 31;
// The writer reads these first lines of the BBS's file again.
constexpr std::size_t door_sys_reread_lines = 5;
constexpr int kept_line_25_width = 10;
constexpr std::int32_t locked_speed = 19200;
constexpr int seconds_per_minute = 60;

std::string item(const text_lines& file, std::size_t n) {
    return line_item(line_at(file, n));
}
double number(const text_lines& file, std::size_t n) {
    return line_number(line_at(file, n));
}
std::int32_t whole(const text_lines& file, std::size_t n) {
    return whole_32(number(file, n));
}
bool yes(const text_lines& file, std::size_t n) {
    return item(file, n) == "Y";
}

std::string yes_no(int toggle) {
    return toggle == toggle_on ? "Y" : "N";
}

// Port digit: the 4th character of "COMn:" (or "COMn").
long port_digit(std::string_view port) {
    if (port.size() < 4 || port[3] < '0' || port[3] > '9') return 0;
    return port[3] - '0';
}

std::string graphics_word() {
    if (caller.graphics_mode == graphics::ansi) return "GR";
    return caller.data_bits == 7 ? "7E" : "NG";
}

} // namespace

void read_door_sys_lines(const text_lines& file) {
    require_lines(file, door_sys_lines);
    std::string port = item(file, 1);
    caller.comm_port = port_digit(port);
    if (port.substr(0, 4) == "COM0") {
        caller.baud_rate = local_baud;
        caller.comm_port = 0;
    }
    if (caller.baud_rate != local_baud) caller.baud_rate = whole(file, 2);
    caller.data_bits = whole(file, 3);
    caller.node_number = whole(file, 4);
    if (yes(file, 5) && caller.baud_rate != local_baud) caller.baud_rate = locked_speed;
    if (yes(file, 6)) caller.screen_on = toggle_on;
    if (yes(file, 7)) caller.printer_on = toggle_on;
    if (yes(file, 8)) caller.page_bell = toggle_on;
    if (yes(file, 9)) caller.caller_alarm = toggle_on;
    caller.caller_name = item(file, 10);
    caller.city = fixed_text(line_at(file, 11), field_width::city);
    caller.home_phone = fixed_text(item(file, 12), field_width::home_phone);
    caller.data_phone = fixed_text(item(file, 13), field_width::data_phone);
    caller.password = fixed_text(item(file, 14), field_width::password);
    caller.security_level = whole(file, 15);
    caller.times_on = whole(file, 16);
    caller.last_date_on = fixed_text(item(file, 17), field_width::last_date_on);
    caller.minutes_allowed = whole(file, 19);
    caller.graphics_mode = item(file, 20) == "GR" ? graphics::ansi : graphics::plain;
    caller.page_length = whole(file, 21);
    caller.expert_mode = fixed_text(item(file, 22), field_width::expert_mode);
    caller.conferences = fixed_text(item(file, 23), field_width::conferences);
    caller.conference = whole(file, 24);
    dropfile.door_sys_line_25 = fixed_text(item(file, 25), kept_line_25_width);
    caller.user_record = whole(file, 26);
    caller.protocol = fixed_text(item(file, 27), field_width::protocol);
    caller.up_files = whole(file, 28);
    caller.dl_files = whole(file, 29);
    caller.dl_bytes = number(file, 30);
    caller.byte_limit = number(file, 31);
    split_name_doorsys();
}

text_lines rewrite_door_sys(const text_lines& file) {
    require_lines(file, door_sys_reread_lines);
    std::string port = item(file, 1);
    std::int32_t speed = whole(file, 2);
    caller.data_bits = whole(file, 3);
    std::string locked = item(file, 5);
    long left = minutes_left_now();

    text_lines out{{}, file.line_end};
    auto& lines = out.lines;
    lines.push_back(port);
    lines.push_back(written_number(speed));
    lines.push_back(written_number(caller.data_bits));
    lines.push_back(written_number(caller.node_number));
    lines.push_back(locked);
    for (int toggle : {caller.screen_on, caller.printer_on, caller.page_bell, caller.caller_alarm})
        lines.push_back(yes_no(toggle));
    lines.push_back(caller.caller_name);
    lines.push_back(fixed_text(caller.city, field_width::city));
    lines.push_back(fixed_text(caller.home_phone, field_width::home_phone));
    lines.push_back(fixed_text(caller.data_phone, field_width::data_phone));
    lines.push_back(fixed_text(caller.password, field_width::password));
    lines.push_back(written_number(caller.security_level));
    lines.push_back(written_number(caller.times_on));
    lines.push_back(fixed_text(caller.last_date_on, field_width::last_date_on));
    lines.push_back(written_number(static_cast<long long>(left) * seconds_per_minute));
    lines.push_back(written_number(left));
    lines.push_back(graphics_word());
    lines.push_back(written_number(caller.page_length));
    lines.push_back(fixed_text(caller.expert_mode, field_width::expert_mode));
    lines.push_back(fixed_text(caller.conferences, field_width::conferences));
    lines.push_back(written_number(caller.conference));
    lines.push_back(fixed_text(dropfile.door_sys_line_25, kept_line_25_width));
    lines.push_back(written_number(caller.user_record));
    lines.push_back(fixed_text(caller.protocol, field_width::protocol));
    lines.push_back(written_number(caller.up_files));
    lines.push_back(written_number(caller.dl_files));
    lines.push_back(written_real(caller.dl_bytes));
    lines.push_back(written_real(caller.byte_limit));
    // The BBS's own lines after ours go back as they were.
    for (std::size_t n = door_sys_lines; n < file.lines.size(); ++n)
        lines.push_back(file.lines[n]);
    return out;
}

} // namespace halyard
