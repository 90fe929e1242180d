// The music door: its opening screen, the menu loop, help, the confirmation, the transmission of a
// music file through the sender, the leaving and its error handler.
#pragma once

#include "toolkit/output/colours.hpp"

#include <string>
#include <string_view>

namespace lyrafon {

struct door_state {
    std::string port_digit; // the sender's port digit; "" when the port has none
    int text_colour = halyard::colour::light_grey; // the foreground write_text hands to print_text
    std::string music_name; // the chosen file's base name, upper case, without extension
};

extern door_state door;
void reset_door_state();

// Terminator of write_text: ";" writes alone, anything else writes a line.
constexpr std::string_view alone = ";";

void set_colour(int foreground, int background);
void write_text(std::string_view text, std::string_view terminator = "");
// write_text for what the caller typed: the text as typed, nothing in it a colour code or macro.
void write_typed(std::string_view text, std::string_view terminator = "");

// The sender's port digit for a comm_port: the first port for a local session, then comm_port
// minus one for ports 1 to 10; "" for higher ports, which the sender cannot name.
std::string port_digit_for(long comm_port);
// 1 to 8 characters, each A-Z, 0-9, "-" or "_".
bool plain_base_name(std::string_view name);
// The box line of a row of the transmission screen (rows 5 to 13), 54 characters in code page 437.
std::string box_line(int row);

// Screens and steps of a session, in their order.
void opening_screen();
void start_screen();
void menu_loop(); // returns when the caller gives the empty answer
void help_screen();
bool confirm_music(); // true when the caller confirms and the name may be sent
void transmission_screen();
[[noreturn]] void leave_door();
// The report on both screens, then the close. With no sysop console it also goes to the BBS's log
// as one line, with the detail (what failed, for example the file) after the error code.
[[noreturn]] void door_error_handler(int error_number, std::string_view detail = {});

// The sender run for one terminal file; says so on both screens when the port has no digit.
void send_terminal_file(std::string_view file_name, std::string_view redirection);

// Everything after start-up, under the door's error handler. Never returns: the close ends the
// program, and an error raised inside the handler leaves for the runtime's report.
[[noreturn]] void run_session();
// The whole run of the program, as pc::run_program calls it.
int door_main(int argc, char** argv);

} // namespace lyrafon
