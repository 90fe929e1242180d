// DOS services behind INT 21h (and 20h program end, 28h idle, 2Fh multiplex). install_dos() puts
// the handlers into the vector table. Services a hooking program must see (program end, program
// start, set vector) really go through the vector table; the rest are direct calls.
#pragma once

#include "pc/hw/cpu.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::dos {

constexpr std::uint8_t int_program_end = 0x20;
constexpr std::uint8_t int_dos = 0x21;
constexpr std::uint8_t int_idle = 0x28;
constexpr std::uint8_t int_multiplex = 0x2F;

constexpr std::uint8_t fn_terminate = 0x00;
constexpr std::uint8_t fn_set_vector = 0x25;
constexpr std::uint8_t fn_get_date = 0x2A;
constexpr std::uint8_t fn_desqview = 0x2B;
constexpr std::uint8_t fn_version = 0x30;
// Break checking: AL 00h reports the state in DL, AL 01h sets it from DL (0 off, 1 on). The state
// is kept for programs that save and restore it; Ctrl-C reaches programs as a key either way.
constexpr std::uint8_t fn_break_check = 0x33;
constexpr std::uint8_t fn_get_vector = 0x35;
constexpr std::uint8_t fn_ioctl = 0x44;
constexpr std::uint8_t fn_exec = 0x4B;
constexpr std::uint8_t fn_exit = 0x4C;

void install_dos();
// Power-on state of DOS (retry count, busy flag, open files, search, command tail, the real
// command interpreter); for tests.
void reset_dos();

// The command tail as DOS hands it to the program: its arguments joined with single blanks.
// Set once when the program starts.
const std::string& command_tail();
void set_command_tail(std::string tail);

// Program end: INT 21h function 4Ch with the exit code, through the vector table, so a program
// that hooked INT 21h sees its own end. Never returns.
[[noreturn]] void end_program(int exit_code);

// Vectors as DOS functions 25h and 35h set and get them (through INT 21h).
void set_vector(std::uint8_t number, interrupt_handler handler);
interrupt_handler get_vector(std::uint8_t number);

// DOS version (major, minor); 3 or later.
int version_major();
int version_minor();

// SHARE (multiplex AX=1000h answers AL=FFh when PC_SHARE=1) and the sharing retry count
// (INT 21h AX=440Bh, DX retries, CX delay), kept as state tests can read. Defaults 3 and 1.
bool share_installed();
void set_sharing_retry(int retries, int delay);
int sharing_retries();
int sharing_delay();

// DESQview presence (AX=2B01h CX=4445h DX=5351h; AL other than FFh means present) and its video
// buffer segment (AX=2B04h, returned in DX).
bool desqview_present();
std::uint16_t desqview_video_segment();

// The DOS busy flag (InDOS) and the idle call.
bool dos_busy();
void idle(); // INT 28h

// Standard output and input of the program, as DOS function 02h/40h and 07h see them (they may be
// redirected by the command line that started the program).
void write_stdout(std::string_view bytes);
int read_key_no_echo(); // function 07h: waits for a key from the keyboard, no echo; returns the
                        // byte

// Buffered keyboard input as DOS function 0Ah edits it: typed characters echoed through the BIOS
// teletype in the attribute, Backspace erases, extended keys ignored, at most max_length
// characters; Enter ends the line, writes CR LF and returns the text without them.
std::string read_console_line(int max_length, std::uint8_t attribute);

} // namespace pc::dos
