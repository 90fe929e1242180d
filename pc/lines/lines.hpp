// Host lines: the line side of the COM ports' chips on the host, one per PC_COMn setting.
//
//   stdio            the program's standard input and output; carrier up until end of file, EIO,
//                    EPIPE or a hang-up signal; a terminal is in raw mode while in use
//   fd:N, fd:IN,OUT  inherited descriptors (a socket handed over by the BBS), never closed;
//                    carrier up until the peer closes
//   tcp:HOST:PORT    a connection to the listener the setting names; carrier up while connected
//   tty:PATH, PATH   a serial device or a pseudo terminal, carrier from the modem lines (a pseudo
//                    terminal: up while its other side is open), speed and format from the chip,
//                    DTR and RTS from the chip's modem control
//   ...,telnet       a telnet codec on top of the line
//
// All host I/O is non-blocking; each line keeps small fixed buffers. A hang-up signal drops the
// carrier of every line, so the program's own carrier watch ends the session the normal way.
// Child programs find the same lines on the same COM ports: the descriptors stay open across
// program start and PC_COMn in the environment names them as fd:IN,OUT.
#pragma once

#include "pc/core/settings.hpp"
#include "pc/hw/line_backend.hpp"

#include <memory>
#include <stdexcept>
#include <string_view>

namespace pc::lines {

// A line that cannot be opened: what() says which and why.
class line_open_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Opens the host line a PC_COMn value names (throws line_open_error).
std::unique_ptr<line_backend> open_line(std::string_view setting);

// Boot: a chip on every COM port with a setting, its line opened; the lines' descriptors kept
// for child programs and named in their environment; the hang-up signal owned by the lines and
// their host state restored at program end. Throws line_open_error naming the variable.
void attach_host_lines(const machine_settings& settings);

// A line the program learns of while it runs (the caller's socket a drop file names), attached
// to COM port com_index (0-3) as boot attaches a PC_COMn setting. A port that has a chip already
// keeps it, so the sysop's own setting wins: false, nothing opened. Throws line_open_error.
bool attach_line(int com_index, std::string_view setting);

// Drops the carrier of every open host line (the hang-up handler).
void hang_up_lines();
// Puts terminal modes and descriptor flags back as each line found them; flushes what waits.
void restore_lines();
// Closes the lines attach_host_lines opened (descriptors not its own stay open) and takes their
// chips away; tests.
void close_lines();
// How many host lines are open.
int open_line_count();

} // namespace pc::lines
