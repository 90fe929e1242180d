// PCBOARD.SYS: one binary record of 128 bytes at the start of the file, in the layout of
// PCBoard 14 or the older one of PCBoard 12.
#include "pc/core/run_time_error.hpp"
#include "pc/dos/files.hpp"
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/dropfile/text_items.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <bit>
#include <cmath>
#include <string_view>

namespace halyard {

namespace {

// Offsets and widths of the PCBoard 14 record.
namespace pcb14 {
constexpr std::size_t screen_on = 0, printer_on = 2, page_bell = 4, caller_alarm = 6,
                      sysop_flag = 8, graphics = 11, port_speed = 13, connect_speed = 18,
                      speed_width = 5, user_record = 23, password = 40, byte_limit = 63,
                      time_credit = 78, caller_name = 84, caller_name_width = 25,
                      minutes_left = 109, node = 111, kept = 121, kept_width = 4, port_digit = 125;
}

// Offsets and widths of the PCBoard 12 record.
namespace pcb12 {
// The name begins right after the four speed bytes (10-13), and the sysop flag has bytes 8 and 9
// to itself before them.
constexpr std::size_t screen_on = 0, printer_on = 2, page_bell = 4, caller_alarm = 6,
                      sysop_flag = 8, speed = 10, speed_width = 4, caller_name = 14,
                      caller_name_width = 27, user_record = 70, seconds_left = 76;
}

constexpr std::size_t toggle_width = 2;
constexpr std::size_t real_32_width = 4;
constexpr char local_word = 'L'; // a speed field beginning "L" (the word Local)
constexpr char sysop_next_flag = 'N';
constexpr char sysop_exit_flag = 'X';
constexpr char colour_graphics = 'Y';
constexpr char seven_bit_graphics = '7';
constexpr double seconds_per_minute = 60;

using record_view = std::span<const std::uint8_t>;

// Gives a view into the record, not a copy, and checks no bounds: require_record must have passed
// first, and the record's bytes must outlive the view.
std::string_view field(record_view record, std::size_t offset, std::size_t width) {
    return {reinterpret_cast<const char*>(record.data()) + offset, width};
}

// Leading blanks are skipped and reading stops at the first character that cannot belong to the
// number, so "2400 " gives 2400 and a blank field gives 0.
long text_number(record_view record, std::size_t offset, std::size_t width) {
    return whole_32(line_number(field(record, offset, width)));
}

int toggle(record_view record, std::size_t offset) {
    return static_cast<int>(text_number(record, offset, toggle_width));
}

// The low byte comes first, and the cast brings the sign back: FF FF is 65535 as an int and
// becomes -1.
std::int16_t integer_16(record_view record, std::size_t offset) {
    return static_cast<std::int16_t>(record[offset] | record[offset + 1] << 8);
}

// Builds the four bytes, lowest first, into the bit pattern of an IEEE single: 00 00 70 42 becomes
// 0x42700000, which is 60.0.
float real_32(record_view record, std::size_t offset) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < real_32_width; ++i)
        bits |= std::uint32_t{record[offset + i]} << (8 * i);
    return std::bit_cast<float>(bits);
}

// The name without its trailing blanks, or the zero bytes some BBS programs pad it with.
std::string trimmed_name(record_view record, std::size_t offset, std::size_t width) {
    std::string name(field(record, offset, width));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
        name.pop_back();
    return name;
}

// The four offsets share one type, so arguments in the wrong order would still compile; the order
// here is screen, printer, bell, alarm.
void read_toggles(record_view record, std::size_t screen, std::size_t printer, std::size_t bell,
                  std::size_t alarm) {
    caller.page_bell = toggle(record, bell);
    caller.caller_alarm = toggle(record, alarm);
    caller.screen_on = toggle(record, screen);
    caller.printer_on = toggle(record, printer);
}

// This one check is what makes the fixed offsets of both layouts valid for the readers; bytes
// beyond the record are allowed and ignored.
void require_record(record_view record) {
    if (record.size() < pcboard_record_size) pc::raise_run_time_error(pc::rte::input_past_end);
}

// Overwrites in place and never grows the file: the record must already be whole, and the caller
// must have padded or cut the bytes to the field's width, or the next field is overwritten.
void put(std::vector<std::uint8_t>& file, std::size_t offset, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        file[offset + i] = static_cast<std::uint8_t>(bytes[i]);
}

// A toggle as PCBoard reads it back: the number left-justified in two bytes ("-1" or "0 ").
std::string toggle_text(int value) {
    return fixed_text(trim_blanks(number_text(value)), static_cast<int>(toggle_width));
}

// Both layouts keep the four toggles at the same offsets.
void write_toggles(std::vector<std::uint8_t>& file) {
    // The PCBoard 14 offsets serve the older layout as well, so a toggle moved in one layout would
    // need a writer of its own.
    put(file, pcb14::page_bell, toggle_text(caller.page_bell));
    put(file, pcb14::caller_alarm, toggle_text(caller.caller_alarm));
    put(file, pcb14::screen_on, toggle_text(caller.screen_on));
    put(file, pcb14::printer_on, toggle_text(caller.printer_on));
}

char sysop_flag() {
    char flag = ' ';
    if (caller.sysop_next == toggle_on) flag = sysop_next_flag;
    // Tested last, so the exit flag wins when both toggles are on.
    if (caller.sysop_exit == toggle_on) flag = sysop_exit_flag;
    return flag;
}

void put_integer_16(std::vector<std::uint8_t>& file, std::size_t offset, std::int16_t value) {
    // Going through the unsigned type gives the two's complement bits to split: -2 is FFFE and is
    // stored as FE FF.
    auto bits = static_cast<std::uint16_t>(value);
    file[offset] = static_cast<std::uint8_t>(bits & 0xFF);
    file[offset + 1] = static_cast<std::uint8_t>(bits >> 8);
}

void put_real_32(std::vector<std::uint8_t>& file, std::size_t offset, float value) {
    auto bits = std::bit_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < real_32_width; ++i)
        file[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// The writer always writes a whole record; a file cut short since the start gets zero bytes.
void make_whole_record(std::vector<std::uint8_t>& file) {
    // A longer file is left as it is. The reader, by contrast, refuses a short one.
    if (file.size() < pcboard_record_size) file.resize(pcboard_record_size, 0);
}

} // namespace

// Fills the caller record from the newer layout and sets aside the bytes that rewrite_pcboard_14
// puts back. Fields are taken in an order that matters: the port test near the end overrides the
// speed set at the start.
void read_pcboard_14_record(record_view record) {
    require_record(record);
    long speed = text_number(record, pcb14::port_speed, pcb14::speed_width);
    // The connect speed counts only when the port speed is 0 or blank, but an "L" at its start
    // makes the caller local whatever the port speed says.
    if (speed == 0) speed = text_number(record, pcb14::connect_speed, pcb14::speed_width);
    caller.baud_rate = record[pcb14::connect_speed] == local_word ? local_baud : speed;

    caller.password = std::string(field(record, pcb14::password, field_width::password));
    dropfile.pcboard_kept.assign(record.begin() + pcb14::kept,
                                 record.begin() + pcb14::kept + pcb14::kept_width);
    caller.byte_limit = integer_16(record, pcb14::byte_limit);
    caller.user_record = integer_16(record, pcb14::user_record);

    char digit = static_cast<char>(record[pcb14::port_digit]);
    // The character goes into the device name unchecked, so a blank gives "COM :", which the local
    // test below looks for; comm_port is 0 for anything but a digit.
    caller.com_device = std::string("COM") + digit + ":";
    caller.comm_port = digit >= '0' && digit <= '9' ? digit - '0' : 0;

    caller.caller_name = trimmed_name(record, pcb14::caller_name, pcb14::caller_name_width);
    // The split takes no argument, so caller_name has to be stored before it.
    split_name_pcb();

    char graphics = static_cast<char>(record[pcb14::graphics]);
    // The local char does not get in the way of the enum here: a name before :: is looked up only
    // among namespaces, types and templates.
    caller.graphics_mode = graphics == colour_graphics ? graphics::ansi : graphics::plain;
    // A '7' therefore means plain graphics with 7 data bits; any other value leaves data_bits as
    // it was.
    if (graphics == seven_bit_graphics) caller.data_bits = 7;

    caller.minutes_allowed = integer_16(record, pcb14::minutes_left);
    if (caller.com_device == "COM0:" || caller.com_device == "COM :") {
        caller.baud_rate = local_baud;
        caller.comm_port = 0;
    }
    read_toggles(record, pcb14::screen_on, pcb14::printer_on, pcb14::page_bell,
                 pcb14::caller_alarm);
    char flag = static_cast<char>(record[pcb14::sysop_flag]);
    // The flags are only ever turned on here; a record without them leaves both toggles unchanged.
    if (flag == sysop_next_flag) caller.sysop_next = toggle_on;
    if (flag == sysop_exit_flag) caller.sysop_exit = toggle_on;
    caller.node_number = record[pcb14::node];
}

void read_pcboard_12_record(record_view record, bbs family) {
    require_record(record);
    caller.baud_rate = record[pcb12::speed] == local_word
                           ? local_baud
                           : text_number(record, pcb12::speed, pcb12::speed_width);
    // The older layout carries no port: the family names it, PCB121 COM1 and PCB122 COM2.
    caller.com_device = family == bbs::pcb121 ? "COM1:" : "COM2:";
    caller.comm_port = caller.com_device == "COM1:" ? 1 : 2;
    caller.user_record = integer_16(record, pcb12::user_record);
    caller.caller_name = trimmed_name(record, pcb12::caller_name, pcb12::caller_name_width);
    split_name_pcb();
    caller.graphics_mode = graphics::plain;
    caller.minutes_allowed =
        whole_32(std::floor(real_32(record, pcb12::seconds_left) / seconds_per_minute));
    read_toggles(record, pcb12::screen_on, pcb12::printer_on, pcb12::page_bell,
                 pcb12::caller_alarm);
}

// Changes only the toggles, sysop flag, time credit, password and kept bytes; the rest of the
// record stays as the BBS last wrote it.
std::vector<std::uint8_t> rewrite_pcboard_14(std::vector<std::uint8_t> file) {
    make_whole_record(file);
    write_toggles(file);
    file[pcb14::sysop_flag] = static_cast<std::uint8_t>(sysop_flag());
    long credit =
        std::lround(integer_16(file, pcb14::time_credit) + static_cast<double>(caller.time_credit));
    if (credit < INT16_MIN || credit > INT16_MAX) pc::raise_run_time_error(pc::rte::overflow);
    put_integer_16(file, pcb14::time_credit, static_cast<std::int16_t>(credit));
    put(file, pcb14::password, fixed_text(caller.password, field_width::password));
    std::string kept(dropfile.pcboard_kept.begin(), dropfile.pcboard_kept.end());
    // Without an earlier read the kept bytes are empty, and four zero bytes are written.
    kept.resize(pcb14::kept_width, '\0');
    put(file, pcb14::kept, kept);
    return file;
}

std::vector<std::uint8_t> rewrite_pcboard_12(std::vector<std::uint8_t> file) {
    make_whole_record(file);
    write_toggles(file);
    // The braces make a two-character string, flag and blank; with parentheses the flag would be
    // taken as a repeat count.
    put(file, pcb12::sysop_flag, std::string{sysop_flag(), ' '});
    long left = minutes_left_now();
    // Overrun time is dropped before the credit is added, so it does not eat into it: -3 minutes
    // left and a credit of 5 give 5 minutes, stored as 300 seconds.
    if (left <= 0) left = 0;
    left += caller.time_credit;
    put_real_32(file, pcb12::seconds_left, static_cast<float>(left * seconds_per_minute));
    return file;
}

} // namespace halyard
