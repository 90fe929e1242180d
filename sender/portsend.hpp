// portsend: copies files byte for byte, unaltered, out of a serial port through the FOSSIL driver.
// Each argument is a port digit followed by the file's name ("0D:\MUSIC\SONG.ORB": port 0); the
// arguments are sent one after the other. Every byte also goes to standard output (normally the
// null device). The program never opens, sets up or closes the port: the FOSSIL driver has it
// ready while a caller is on line.
#pragma once

#include "pc/dos/files.hpp"
#include "pc/hw/cpu.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace portsend {

constexpr std::size_t block_size = 4096;
// Gathered standard output goes out at this size, and before every wait.
constexpr std::size_t stdout_block = 4096;
constexpr std::string_view default_extension = ".orb";

// Keys of the local keyboard while sending.
constexpr int key_pause = 0x13;  // Ctrl-S
constexpr int key_resume = 0x11; // Ctrl-Q
constexpr int key_stop = 0x03;   // Ctrl-C

// FOSSIL functions and the status bit the sender relies on.
constexpr std::uint8_t fos_transmit = 0x01;
constexpr std::uint8_t fos_status = 0x03;
constexpr std::uint16_t status_room = 0x2000;     // bit 5 of AH: the driver takes another byte
constexpr std::uint16_t status_time_out = 0x8000; // bit 7 of AH: the driver has no such port

// A port whose driver shows no room for this long gets no more of the file.
constexpr int no_room_limit_seconds = 60;
constexpr int usage_pause_seconds = 3;
constexpr int message_pause_seconds = 1;

// The usage text, each line after LF CR, a bell before the first line's text.
inline constexpr std::string_view usage_text =
    "\n\r\aUsage: portpath\\filename.ext"
    "\n\rSENDS a file out the serial port unaltered opened in binary mode."
    "\n\rGreat for using with OPUS OECs and the ORB term with ADLIB."
    "\n\rexample portsend 0D:\\opus\\menus\\welcome.orb"
    "\n\ror portsend 0D:\\opus\\menus\\welcome.orb 0d:\\opus\\text\\bullet1.orb";
inline constexpr std::string_view not_found_message = "\n\n\rFile not found!\n\r";
inline constexpr std::string_view read_error_message = "\n\n\rError reading file!";
// An argument whose first character is not a port digit.
inline constexpr std::string_view bad_port_message =
    "\n\n\rNo port digit before the file name!\n\r";
// The driver never had room, or has no such port: the rest of the file is not sent.
inline constexpr std::string_view port_not_ready_message = "\n\n\rPort not ready!\n\r";

// The program's own data.
struct sender_state {
    std::uint8_t port = 0;
    std::string filename;
    std::int32_t num_bytes = 0;
    std::int32_t file_length = 0;
    std::int32_t bytes_left = 0;
    std::int32_t bytes_read = 0;
    std::uint8_t filebuffer[block_size] = {};
    pc::dos::file_handle filehandle = -1;
    std::int32_t f_ct = 0;
    std::int32_t bytes_parsed = 0;
    pc::regs s_in, s_out;
    std::uint16_t ctrl_break = 0;
    // Standard output gathered between writes: DOS function 02h goes byte by byte, the bytes
    // reach the device in blocks of stdout_block.
    std::array<char, stdout_block> stdout_pending{};
    std::size_t stdout_count = 0;
};

extern sender_state sender;
void reset_sender(); // for tests

// INT 14h with AH = function, DX = port number and AL = character; returns AX as the driver left
// it.
std::uint16_t fos_com(std::uint8_t function, std::uint8_t character, std::uint8_t port_number);

// Looks filename up (ordinary files only), retrying with ".orb" appended; sets num_bytes (0 when
// not found, after the message and a pause).
void file_find();
// Reads the next block into filebuffer.
void read_file();
// Sends the open file, file_length bytes, to port.
void display_file();

// Ctrl-Break and Ctrl-C handler: returns at once, changes nothing.
void new_break(pc::regs& r);

// Standard output as DOS function 02h writes it, and the flush of what is gathered.
void write_char(std::uint8_t c);
void write_text(std::string_view text);
void flush_stdout();

// Waits until the clock second has changed that many times.
void pause_seconds(int seconds);

// One argument: port digit, file_find, open, display_file, close.
void send_argument(std::string_view argument);
// The whole run from the vectors' save to their restore (usage text without arguments).
void run(const std::vector<std::string>& arguments);
// The program's main: runs and ends with exit code 0.
int portsend_main(int argc, char** argv);

} // namespace portsend
