// Start-up: the video segment, DESQview, the two windows, the command line, the configuration
// file, the drop-file family, SHARE/NETWORK, the caller's data, and the close made the session's
// end.
#include "toolkit/setup/startup.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/dos/dos.hpp"
#include "pc/dos/files.hpp"
#include "pc/dos/log.hpp"
#include "toolkit/dropfile/dropfiles.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/text_helpers.hpp"
#include "toolkit/setup/port_setup.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace halyard {

namespace {

// The configuration file's four lines, in order.
constexpr std::size_t configuration_lines = 4;

// The DOS version from which SHARE can be asked for.
constexpr int share_check_version = 3;
// Sharing retry count while SHARE is loaded: 5 retries, delay count 2.
constexpr int session_retries = 5;
constexpr int session_retry_delay = 2;

constexpr std::string_view example_line_1 =
    "Example: DOOR DOORCONF.CFG        (for local or remote use)";
constexpr std::string_view example_line_2 =
    "         DOOR DOORCONF.CFG LOCAL  (for local mode use)";

// A start-up failure: the message in light red, the example lines in yellow when asked for, on
// the local screen only (the line is not open yet), then the end with exit code 0. No drop file
// is written: the close is not the session's end yet. With nobody at the sysop's screen the
// message also goes to the BBS's log.
[[noreturn]] void start_up_failure(const std::string& message, bool with_examples) {
    pc::dos::report_to_log(message);
    set_local_colour(colour::light_red, colour::black);
    print_local(message, 1);
    if (with_examples) {
        set_local_colour(colour::yellow, colour::black);
        print_local(example_line_1, 1);
        print_local(example_line_2, 1);
    }
    pc::dos::end_program(0);
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Takes the word starting with `key` out of the tail: from the key up to (not including) the next
// blank, or to the end; the word and the blank after it are removed. Returns "" when absent.
std::string take_word(std::string& tail, std::string_view key) {
    std::size_t at = tail.find(key);
    if (at == std::string::npos) return {};
    std::size_t blank = tail.find(' ', at);
    std::size_t end = blank == std::string::npos ? tail.size() : blank;
    std::string word = tail.substr(at, end - at);
    std::size_t removed_to = blank == std::string::npos ? tail.size() : blank + 1;
    tail = delete_range(tail, static_cast<int>(at) + 1, static_cast<int>(removed_to));
    return word;
}

// Takes the first occurrence of a plain option word out of the tail; true when it was there.
bool take_option(std::string& tail, std::string_view option) {
    std::size_t at = tail.find(option);
    if (at == std::string::npos) return false;
    tail = delete_range(tail, static_cast<int>(at) + 1, static_cast<int>(at + option.size()));
    return true;
}

// The leading decimal digits of a text as a 32-bit number, as the runtime's VAL reads them: no
// digits give 0; a value beyond 32 bits is an overflow.
std::int32_t decimal_value(std::string_view text) {
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max())
            pc::raise_run_time_error(pc::rte::overflow, "LOCKED: rate");
    }
    return static_cast<std::int32_t>(value);
}

void choose_video_segment() {
    std::uint8_t equipment = pc::peek(pc::bios::data_segment, pc::bios::equipment_offset);
    startup.video_segment =
        (equipment & pc::bios::equipment_video_mask) == pc::bios::equipment_video_mask
            ? pc::bios::mono_video_segment
            : pc::bios::colour_video_segment;
    if (pc::dos::desqview_present()) startup.video_segment = pc::dos::desqview_video_segment();
}

void read_configuration(const std::string& name) {
    text_lines file = read_text_lines(name);
    if (file.lines.size() < configuration_lines)
        pc::raise_run_time_error(pc::rte::input_past_end, name);
    // Blanks an editor left around a line are no part of it: a path with a trailing blank would
    // name no file.
    startup.drop_file_path = trim_blanks(file.lines[0]);
    startup.bbs_name = trim_blanks(file.lines[1]);
    startup.sysop_first_name = trim_blanks(file.lines[2]);
    startup.sysop_last_name = trim_blanks(file.lines[3]);
}

} // namespace

bbs family_from_drop_file_path(std::string_view path) {
    // Recognised whatever the case the sysop wrote the path in.
    const std::string upper = upper_case(path);
    bbs family = bbs::pcb14;
    for (const drop_file_family& row : drop_file_families())
        if (!row.file_name.empty() && !row.file_name_anywhere && ends_with(upper, row.file_name))
            family = row.type;
    // A name anywhere in the path wins over an ending: a DORINFO directory holding a DOOR.SYS
    // names DORINFO files.
    for (const drop_file_family& row : drop_file_families())
        if (!row.file_name.empty() && row.file_name_anywhere &&
            upper.find(row.file_name) != std::string::npos)
            family = row.type;
    return family;
}

void read_options(std::string tail) {
    startup.irq_option = take_word(tail, "IRQ=");
    startup.address_option = take_word(tail, "ADDR=&H");
    if (take_option(tail, "PS2")) port_use_ps2_table();

    constexpr std::string_view locked_key = "LOCKED:";
    std::string locked = take_word(tail, locked_key);
    startup.locked_baud =
        locked.empty() ? 0 : decimal_value(std::string_view(locked).substr(locked_key.size()));

    // Later family words override earlier ones, in the table's fixed order whatever the order on
    // the line.
    for (const drop_file_family& row : drop_file_families())
        if (row.option_word && take_option(tail, row.word)) startup.bbs_type = row.type;

    startup.network_mode = false;
    if (pc::dos::version_major() >= share_check_version && pc::dos::share_installed()) {
        startup.network_mode = true;
        pc::dos::set_sharing_retry(session_retries, session_retry_delay);
    }
    if (tail.find("NETWORK") != std::string::npos) startup.network_mode = true;
}

void start_up() {
    start_up_from(pc::dos::command_tail());
}

void start_up_from(std::string_view command_tail) {
    choose_video_segment();
    define_windows();
    startup.active_window = 1;

    startup.bbs_type = bbs::pcb14;
    std::string tail = upper_case(command_tail);
    tail.erase(0, std::min(tail.size(), tail.find_first_not_of(' ')));

    std::size_t blank = tail.find(' ');
    std::string name = tail.substr(0, blank);
    tail = blank == std::string::npos ? std::string() : tail.substr(blank + 1);
    if (name.empty()) start_up_failure("No configuration file given!", true);
    if (name == "LOCAL")
        start_up_failure("Must still include a configuration file for local mode use!", true);
    if (!file_exists(name))
        start_up_failure("Configuration file ( " + name + " ) not found!", false);

    read_configuration(name);
    startup.bbs_type = family_from_drop_file_path(startup.drop_file_path);
    read_options(tail);

    input.input_colour = colour::light_cyan;
    input.inactivity_seconds = inactivity_limit_seconds;
    startup.door_start_time = pc::clock::time_text().substr(0, 5);

    read_caller_data();
    caller.time_credit = 0;
    // From here on every way a session ends goes through the close, a hang-up of a caller at the
    // BBS's own keyboard included.
    set_session_end(close_door);
    if (caller.baud_rate == local_baud) watch_hang_up_of_local_caller();
}

void read_caller_data() {
    if (startup.bbs_type == bbs::local) {
        local_log_on();
    } else {
        caller.data_bits = 8;
        caller.sysop_name = startup.sysop_first_name + " " + startup.sysop_last_name;
        // The BBS's drop file is left untouched when it cannot be found.
        if (!file_exists(startup.drop_file_path))
            start_up_failure("Could not find ( " + startup.drop_file_path + " )!", false);
        read_drop_file();
        if (caller.baud_rate != local_baud)
            open_caller_port(startup.irq_option, startup.address_option);
    }
    start_session_clock();
    output.current_foreground = colour::light_grey;
}

} // namespace halyard
