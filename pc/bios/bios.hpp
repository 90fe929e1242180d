// BIOS services and the BIOS data area at 0040:0000 (equipment byte, COM base addresses, tick
// count), system configuration (INT 15h function C0h), video (INT 10h), keyboard (INT 16h) and the
// speaker. install_bios() sets the power-on values from the machine settings and puts the BIOS
// handlers into the vector table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::bios {

constexpr std::uint16_t data_segment = 0x0040;
constexpr std::uint16_t com_base_offset = 0x0000;   // four words: COM1..COM4 base addresses
constexpr std::uint16_t equipment_offset = 0x0010;  // equipment word, low byte at 0040:0010
constexpr std::uint16_t tick_count_offset = 0x006C; // dword
constexpr std::uint8_t equipment_video_mask = 0x30; // bits 4-5 both set: monochrome adapter

constexpr std::uint16_t colour_video_segment = 0xB800;
constexpr std::uint16_t mono_video_segment = 0xB000;
constexpr int screen_rows = 25;
constexpr int screen_columns = 80;
constexpr int screen_bytes = screen_rows * screen_columns * 2; // 4000: character, attribute

constexpr std::uint8_t model_ps2 = 0xFA; // system configuration model byte with PC_MODEL=ps2
constexpr std::uint8_t model_at = 0xFC;

// Power-on: BIOS data area (the COM ports listed as list_com_ports finds them), equipment byte
// matching PC_VIDEO, model byte, cursor, empty keyboard buffer; handlers for INT 10h, 15h, 16h.
void install_bios();
// The self test's serial port check: each COM base in the data area is that port's standard
// address when a chip is there, 0 when none is.
void list_com_ports();
void set_com_base(int com_index, std::uint16_t base); // com_index 0..3; 0 = no port

// Video: the segment the adapter's text page is at; the page the console shows (the adapter's,
// or DESQview's buffer when DESQview is present).
std::uint16_t adapter_segment();
std::uint16_t displayed_segment();
// Hardware cursor, 0-based row and column.
void set_cursor_position(int row, int column);
void get_cursor_position(int& row, int& column);
void set_cursor_visible(bool visible);
bool cursor_visible();

// Keyboard. A key is (scan code << 8) | character; extended keys have character 0.
// INT 16h function 01h answers "no key" with carry set and AX = 0, a waiting key with carry clear
// and the key in AX (the PC's zero flag is not among the registers).
bool key_waiting();               // INT 16h function 01h; safe point
std::uint16_t read_key();         // INT 16h function 00h; waits (idling) for a key
std::string inkey();              // "" none, one byte, or byte 0 + scan code for extended keys
void push_key(std::uint16_t key); // into the keyboard buffer (console input, scripted tests)
void clear_keyboard();

// Plain console output, as DOS's console device writes through the BIOS teletype: text at the
// hardware cursor of the displayed page in the given attribute; CR, LF (scrolling the whole
// screen on the last row), BS (no erase), BEL (beep); every other byte as its glyph.
void teletype(std::string_view text, std::uint8_t attribute);
// The whole page blank in the attribute, cursor home.
void clear_screen(std::uint8_t attribute);

// Speaker: the console bell, silence when headless.
void beep();
void tone(int frequency_hz, int milliseconds);
// The console installs its bell here when it attaches (nullptr: silence).
void set_bell(void (*ring)());

// Every BIOS variable back to its power-on value, the bell unset; for tests.
void reset_bios_state();

} // namespace pc::bios
