// The local log-on: the sysop at the keyboard, no drop file, no serial port. Asks through the
// plain console (not the output path or the input wait), since the status line is not drawn yet.
// The caller's time then starts as after a drop file (read_caller_data).
#include "toolkit/setup/startup.hpp"

#include "pc/bios/bios.hpp"
#include "pc/dos/dos.hpp"
#include "pc/dos/log.hpp"
#include "toolkit/output/colours.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <cstdint>
#include <string>

namespace halyard {

namespace {

constexpr std::uint8_t yellow_on_black = colour::attribute(colour::yellow, colour::black);
constexpr std::uint8_t light_green_on_black = colour::attribute(colour::light_green, colour::black);
constexpr std::uint8_t light_grey_on_black = colour::attribute(colour::light_grey, colour::black);

constexpr int local_minutes_allowed = 500;
constexpr double local_byte_limit = 999;
constexpr int local_data_bits = 8;
constexpr long local_node = 1;

// Longest answers the two console questions take.
constexpr int name_length = 60;
constexpr int yes_no_length = 10;

std::string ask(std::string_view question, std::uint8_t attribute, int max_length) {
    pc::bios::teletype(question, attribute);
    pc::bios::teletype("? ", attribute);
    return pc::dos::read_console_line(max_length, attribute);
}

} // namespace

void local_log_on() {
    // The two questions need the sysop's keyboard: with no console they could never be answered,
    // so the door says so in the BBS's log and ends at once.
    if (!pc::dos::sysop_console_present()) {
        pc::dos::report_to_log(
            "LOCAL needs the sysop's console to ask the caller's name, and there is none");
        pc::dos::end_program(0);
    }
    caller.data_bits = local_data_bits;
    caller.sysop_name = startup.sysop_first_name + " " + startup.sysop_last_name;
    caller.baud_rate = local_baud;
    caller.byte_limit = local_byte_limit;
    caller.user_record = 0;

    pc::bios::clear_screen(light_grey_on_black);
    caller.caller_name =
        upper_case(ask("Please enter your full complete name", yellow_on_black, name_length));
    caller.caller_first_name = caller.caller_name;
    caller.caller_last_name.clear();
    split_name_pcb();

    const std::string answer =
        ask("Do you want ANSI graphics (Y/N)", light_green_on_black, yes_no_length);
    caller.graphics_mode =
        upper_case(answer.substr(0, 1)) == "Y" ? graphics::ansi : graphics::plain;

    caller.minutes_allowed = local_minutes_allowed;
    caller.comm_port = 0;
    caller.page_bell = toggle_on;
    caller.caller_alarm = toggle_on;
    caller.screen_on = toggle_off;
    caller.printer_on = toggle_off;
    caller.node_number = local_node;
    caller.conference = 0;
}

} // namespace halyard
