// The sysop's console: the host terminal that shows the text video page and gives the keyboard.
// Raw mode while the program runs, restored on every way out; the page is rendered as CP437
// glyphs in UTF-8 with 16 colours and blink, only changed cells written; terminal key sequences
// decoded by table into BIOS keys. Headless (PC_CONSOLE=none): nothing rendered, no keys.
#pragma once

namespace pc::console {

// Opens the console from the machine settings, saves the terminal settings, enters raw mode,
// registers the restore hook and the event source. Does nothing when headless.
void attach();
bool attached();

// Hand the terminal to a child program (its normal mode) and take it back; after take_back the
// whole screen is repainted.
void hand_to_child();
void take_back();

// Draw changed cells now (also done at safe points and before blocking).
void render_now();
// Put the terminal back as found, leaving the last screen readable with the cursor below it.
void restore();

} // namespace pc::console
