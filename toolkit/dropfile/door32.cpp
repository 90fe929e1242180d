// DOOR32.SYS: eleven lines that BBS programs of today write for a door that takes over the
// caller's connection, which line 2 hands over. Read at start-up only: by convention the BBS
// never reads it back, so the door leaves it as it is.
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/dropfile/text_items.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <algorithm>
#include <string>

namespace halyard {

namespace {

constexpr std::size_t door32_lines = 11;

// Line 1: how the caller is connected.
enum comm_type : std::int32_t { comm_local = 0, comm_serial = 1, comm_telnet = 2 };

// Line 10: the caller's terminal. RIP terminals and "max graphics" both get ANSI, which every
// such terminal draws.
enum emulation : std::int32_t { ascii = 0, ansi = 1, avatar = 2, rip = 3, max_graphics = 4 };

// A telnet caller has no line rate; the port still opens at one the driver serves. A line 3
// that names none of them (0, 1000000, ...) is taken as the fastest.
constexpr std::int32_t served_rates[] = {50,   75,    110,   134,   150,   300,
                                         600,  1200,  1800,  2000,  2400,  4800,
                                         9600, 14400, 19200, 38400, 57600, 115200};
constexpr std::int32_t socket_rate = 115200;

std::string item(const text_lines& file, std::size_t n) {
    return line_item(line_at(file, n));
}
std::int32_t whole(const text_lines& file, std::size_t n) {
    return whole_32(line_number(line_at(file, n)));
}

graphics graphics_of(std::int32_t code) {
    switch (code) {
    case ansi:
    case rip:
    case max_graphics:
        return graphics::ansi;
    case avatar:
        return graphics::avatar;
    default:
        return graphics::plain;
    }
}

} // namespace

void read_door32_lines(const text_lines& file) {
    require_lines(file, door32_lines);
    const std::int32_t type = whole(file, 1);
    caller.baud_rate = whole(file, 3);
    caller.user_record = whole(file, 5);
    caller.caller_name = item(file, 6);
    caller.security_level = whole(file, 8);
    caller.minutes_allowed = whole(file, 9);
    caller.graphics_mode = graphics_of(whole(file, 10));
    caller.node_number = whole(file, 11);
    split_name_pcb();

    if (type == comm_local) {
        caller.baud_rate = local_baud;
        caller.comm_port = 0;
        return;
    }
    // The caller is on COM1: the serial port PC_COM1 names (line 2 is then a handle of another
    // system, meaningless here), or for a telnet caller the socket at the descriptor line 2
    // names, unless PC_COM1 names a line itself.
    caller.comm_port = 1;
    if (type == comm_telnet) {
        dropfile.caller_line = "fd:" + std::to_string(whole(file, 2)) + ",telnet";
        if (std::find(std::begin(served_rates), std::end(served_rates), caller.baud_rate) ==
            std::end(served_rates))
            caller.baud_rate = socket_rate;
    }
}

} // namespace halyard
