// Start-up and close: the command line, the four-line configuration file, the drop-file family,
// SHARE/NETWORK, DESQview, the two screen windows, the local log-on, and the one way out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halyard {

struct startup_settings {
    std::string bbs_type; // "PCB14", "PCB121", "PCB122", "DOORSYS", "WILDCAT", "RBBS", "LOCAL"
    std::string drop_file_path;   // configuration line 1
    std::string bbs_name;         // line 2
    std::string sysop_first_name; // line 3
    std::string sysop_last_name;  // line 4
    std::int32_t locked_baud = 0;
    bool network_mode = false;
    std::uint16_t video_segment = 0xB800;
    int active_window = 1;
    std::string door_start_time; // "hh:mm"
    std::string irq_option;      // whole "IRQ=" word, "" when not given
    std::string address_option;  // whole "ADDR=&H" word, "" when not given
};

extern startup_settings startup;
void reset_startup_settings();

// Prepares the session; ends the program itself on every failure.
void start_up();
// start_up on a given command tail (start_up hands it pc::command_tail()).
void start_up_from(std::string_view command_tail);
// The family that configuration line 1 names (its ending, any case); "PCB14" when none.
std::string family_from_drop_file_path(std::string_view path);
// The options of the upper-cased tail after the configuration name, in their fixed order, and the
// network mode: irq_option, address_option, the PS/2 table, locked_baud, bbs_type, network_mode.
void read_options(std::string tail);
// The local log-on through the plain console.
void local_log_on();
// Goodbye, drop file written back, retry count restored, port closed, exit code 0. Never returns.
[[noreturn]] void close_door();

// Helpers.
std::string trim_blanks(std::string_view text);
std::string delete_range(std::string_view text, int first, int last); // 1-based, both included
bool file_exists(std::string_view name);
// A number as text: a blank before 0 and positive values, "-" before negative ones.
std::string number_text(long long value);
// Upper case of ASCII letters only.
std::string upper_case(std::string_view text);

} // namespace halyard
