// Messages for the BBS's log. A program that runs with no sysop console (PC_CONSOLE=none, a COM
// port on stdio, or no terminal to open), or whose console socket no viewer is connected to, has
// nobody reading its local screen, and BBS software keeps a door's standard error as the node's
// log: there, what would have told the sysop that something failed is also written, as one line.
// With a terminal, or a viewer on the socket, it stays on the sysop's screen.
#pragma once

#include <optional>
#include <string_view>

namespace pc::dos {

// True while the sysop's screen and keyboard are there: a terminal, or a console socket a viewer
// may connect to.
bool sysop_console_present();

// With nobody at the sysop's screen: the program's name, ": ", the text and a line end on the
// host's standard error, in one write. Control bytes in the text become blanks, so it stays one
// line. With a terminal or a viewer: nothing.
void report_to_log(std::string_view text);

// Tests: the scripted machine's keyboard and page stand for the sysop's console (true) or are
// none (false); std::nullopt (the machine's reset) asks the real console again.
void set_sysop_console_for_test(std::optional<bool> present);

} // namespace pc::dos
