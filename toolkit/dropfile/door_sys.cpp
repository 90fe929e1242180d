// DOOR.SYS: one value per line. The reader takes lines 1-31; the writer puts back 31 lines with
// the caller's new time and toggles, then the BBS's own lines from 32 on as they were.
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/dropfile/text_items.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <algorithm>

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

// The port "COMn:" (or "COMn") names: the digits from its 4th character on, so COM10: is port
// 10; 0 when there are none. A number past any port the driver serves stays past it.
constexpr std::size_t port_number_at = 3;
constexpr long beyond_any_port = 10000;
long port_number(std::string_view port) {
    long number = 0;
    for (std::size_t i = port_number_at; i < port.size() && port[i] >= '0' && port[i] <= '9'; ++i)
        number = std::min(number * 10 + (port[i] - '0'), beyond_any_port);
    return number;
}

// Port COM0: in any case is a caller at the BBS's own keyboard, whatever the speed line says.
bool local_port(std::string_view port) {
    return upper_case(port.substr(0, 4)) == "COM0";
}

std::string graphics_word() {
    if (caller.graphics_mode == graphics::ansi) return "GR";
    return caller.data_bits == 7 ? "7E" : "NG";
}

} // namespace

void read_door_sys_lines(const text_lines& file) {
    require_lines(file, door_sys_lines);
    std::string port = item(file, 1);
    caller.comm_port = port_number(port);
    if (!local_port(port)) caller.baud_rate = whole(file, 2);
    // So is a speed of 0: many BBS programs write COM1: and 0 for the sysop's own session.
    if (local_port(port) || caller.baud_rate == 0) {
        caller.baud_rate = local_baud;
        caller.comm_port = 0;
    }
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

    text_lines out = rewrite_of(file);
    auto put = [&](std::string line) { write_line(out, file, std::move(line)); };
    put(port);
    put(written_number(speed));
    put(written_number(caller.data_bits));
    put(written_number(caller.node_number));
    put(locked);
    for (int toggle : {caller.screen_on, caller.printer_on, caller.page_bell, caller.caller_alarm})
        put(yes_no(toggle));
    put(caller.caller_name);
    put(fixed_text(caller.city, field_width::city));
    put(fixed_text(caller.home_phone, field_width::home_phone));
    put(fixed_text(caller.data_phone, field_width::data_phone));
    put(fixed_text(caller.password, field_width::password));
    put(written_number(caller.security_level));
    put(written_number(caller.times_on));
    put(fixed_text(caller.last_date_on, field_width::last_date_on));
    put(written_number(static_cast<long long>(left) * seconds_per_minute));
    put(written_number(left));
    put(graphics_word());
    put(written_number(caller.page_length));
    put(fixed_text(caller.expert_mode, field_width::expert_mode));
    put(fixed_text(caller.conferences, field_width::conferences));
    put(written_number(caller.conference));
    put(fixed_text(dropfile.door_sys_line_25, kept_line_25_width));
    put(written_number(caller.user_record));
    put(fixed_text(caller.protocol, field_width::protocol));
    put(written_number(caller.up_files));
    put(written_number(caller.dl_files));
    put(written_real(caller.dl_bytes));
    put(written_real(caller.byte_limit));
    // The BBS's own lines after ours go back as they were.
    for (std::size_t n = door_sys_lines; n < file.lines.size(); ++n)
        keep_line(out, file, n);
    return out;
}

} // namespace halyard
