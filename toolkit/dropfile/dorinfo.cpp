// DORINFOn.DEF: one value per line. The reader takes lines 1-12; the writer puts back 12 lines
// with the caller's new time, then the BBS's lines from 13 on as they were.
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/dropfile/text_items.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

namespace halyard {

namespace {

constexpr std::size_t dorinfo_lines = 12;
// The writer reads lines 1-10 of the BBS's file again.
constexpr std::size_t dorinfo_reread_lines = 10;
// Lines 1-5 (board, sysop, port, speed) go back as the BBS wrote them.
constexpr std::size_t dorinfo_kept_lines = 5;
constexpr long default_data_bits = 8;
// Line settings after the speed: "BAUD,parity,data bits,stop bits" (or "BAUD-R,..."), some BBS
// programs leaving out the word: "parity,data bits,stop bits".
constexpr std::string_view parity_letters = "NEOMSneoms";

double number(const text_lines& file, std::size_t n) {
    return line_number(line_at(file, n));
}
std::int32_t whole(const text_lines& file, std::size_t n) {
    return whole_32(number(file, n));
}

// Data bits from the settings after the speed: the field after the parity letter, 8 when the
// line carries no such field.
long data_bits_of(std::string_view speed_line) {
    std::size_t blank = speed_line.find(' ');
    if (blank == std::string_view::npos) return default_data_bits;
    std::string_view settings = speed_line.substr(blank + 1);
    // The parity letter is a field of its own; the data bits are the field after it.
    while (true) {
        std::size_t comma = settings.find(',');
        if (comma == std::string_view::npos) return default_data_bits;
        std::string_view setting = settings.substr(0, comma);
        settings = settings.substr(comma + 1);
        if (setting.size() == 1 && parity_letters.find(setting[0]) != std::string_view::npos) break;
    }
    if (settings.empty() || settings[0] < '0' || settings[0] > '9') return default_data_bits;
    return settings[0] - '0';
}

} // namespace

void read_dorinfo_lines(const text_lines& file) {
    require_lines(file, dorinfo_lines);
    const std::string& port = line_at(file, 4);
    const std::string& speed_line = line_at(file, 5);
    caller.baud_rate = whole_32(line_number(speed_line));
    caller.data_bits = data_bits_of(speed_line);
    caller.caller_first_name = line_at(file, 7);
    caller.caller_last_name = line_at(file, 8);
    caller.city = fixed_text(line_at(file, 9), field_width::city);
    caller.graphics_mode = static_cast<graphics>(whole(file, 10));
    caller.security_level = whole(file, 11);
    caller.minutes_allowed = whole(file, 12);
    caller.comm_port = port.size() >= 4 && port[3] >= '0' && port[3] <= '9' ? port[3] - '0' : 0;
    caller.caller_name = caller.caller_first_name + " " + caller.caller_last_name;
    // A speed of 0, or port COM0 whatever the speed, is a caller at the BBS's own keyboard.
    if (caller.baud_rate == 0 || port.substr(0, 4) == "COM0") {
        caller.baud_rate = local_baud;
        caller.comm_port = 0;
    }
    caller.page_bell = toggle_off;
    caller.caller_alarm = toggle_off;
    caller.node_number = 1;
}

text_lines rewrite_dorinfo(const text_lines& file) {
    require_lines(file, dorinfo_reread_lines);
    double line_6 = number(file, 6);
    caller.caller_first_name = file.lines[6];
    caller.graphics_mode = static_cast<graphics>(whole(file, 10));

    text_lines out = rewrite_of(file);
    auto put = [&](std::string line) { write_line(out, file, std::move(line)); };
    for (std::size_t n = 0; n < dorinfo_kept_lines; ++n)
        keep_line(out, file, n);
    put(written_real(line_6));
    put(caller.caller_first_name);
    keep_line(out, file, 7);
    put(fixed_text(caller.city, field_width::city));
    put(written_number(static_cast<long>(caller.graphics_mode)));
    put(written_number(caller.security_level));
    put(written_number(minutes_left_now()));
    for (std::size_t n = dorinfo_lines; n < file.lines.size(); ++n)
        keep_line(out, file, n);
    return out;
}

} // namespace halyard
