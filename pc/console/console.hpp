// The sysop's console: the host terminal that shows the text video page and gives the keyboard,
// or a Unix socket a viewer connects to (PC_CONSOLE=unix:PATH). Raw mode while the program runs,
// restored on every way out; the page is rendered as CP437 glyphs in UTF-8 with 16 colours and
// blink, only changed cells written, never blocking the program: a screen that lags is sent the
// latest page when it can take it. Terminal key sequences are decoded by table into BIOS keys.
// Headless (PC_CONSOLE=none): nothing rendered, no keys.
#pragma once

#include "pc/console/render.hpp"

namespace pc::console {

// Opens the console from the machine settings, saves the terminal settings, enters raw mode (or
// makes the socket), registers the restore hook and the event source. Does nothing when headless.
// A socket that cannot be made ends the program with one line on standard error, exit code 1.
void attach();
bool attached();
// Whether anyone can see the console now: a terminal, or a viewer connected to its socket.
bool watched();

// Hand the terminal to a child program (its normal mode) and take it back; after take_back the
// whole screen is repainted.
void hand_to_child();
void take_back();

// The displayed text page as it stands: its cells, cursor and whether the cursor shows.
frame current_page();

// Draw changed cells now (also done at safe points and before blocking).
void render_now();
// Put the terminal back as found, leaving the last screen readable with the cursor below it; a
// viewer of the socket gets the last screen and is let go, and the socket file is removed.
void restore();

} // namespace pc::console
