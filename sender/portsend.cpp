/*
 * Copies the files named on the command line to a serial port through the FOSSIL interrupt,
 * echoing each byte to standard output. run() takes over the break handling and passes the
 * arguments one by one to send_argument(), which settles port and name, opens the file and lets
 * display_file() pump the blocks that read_file() loads. They all work on the one global sender,
 * so only one transfer can be under way. Output gathers in that state too and has to be flushed
 * before a wait. The FOSSIL driver must be installed before the first fos_com().
 */
#include "sender/portsend.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/dos/dos.hpp"
#include "pc/fossil/fossil.hpp"

#include <algorithm>

namespace portsend {

sender_state sender;

namespace {

constexpr std::uint8_t int_ctrl_break = 0x1B;
constexpr std::uint8_t int_ctrl_c = 0x23;
constexpr std::uint8_t break_get = 0x00;
constexpr std::uint8_t break_set = 0x01;
constexpr std::uint8_t find_ordinary_files = 0x00;

// DL carries the flag both ways: the new value for a set, the current one on return from a get.
std::uint16_t break_checking(std::uint8_t subfunction, std::uint8_t value) {
    pc::regs r;
    r.ax = static_cast<std::uint16_t>((pc::dos::fn_break_check << 8) | subfunction);
    r.dx = value;
    pc::int86(pc::dos::int_dos, r);
    return r.dl();
}

bool look_up(std::int32_t& size) {
    pc::dos::find_data entry;
    if (pc::dos::find_first(sender.filename, find_ordinary_files, entry) != 0) return false;
    size = static_cast<std::int32_t>(entry.size);
    return true;
}

// A key read with DOS function 07h; an extended key's scan code, which follows as a second read,
// is taken with it so it is never mistaken for a key of its own.
int read_key() {
    int key = pc::dos::read_key_no_echo();
    if (key == 0) pc::dos::read_key_no_echo();
    return key;
}

// Polls the driver until it has room for a byte. False when it never gets any within the limit,
// or the driver has no such port.
bool wait_for_room() {
    // -1 means no refusal yet: the clock is first read after a poll without room, so the usual
    // case costs one status call. If that happens at second 100, the first poll at 160 or later
    // gives up.
    std::int64_t start = -1;
    for (;;) {
        std::uint16_t status = fos_com(fos_status, 0, sender.port);
        if (status & status_room) return true;
        if (status & status_time_out) return false;
        std::int64_t now = pc::clock::continuous_second();
        if (start < 0) start = now;
        if (now - start >= no_room_limit_seconds) return false;
        pc::dos::idle();
    }
}

void check_keyboard() {
    if (!pc::bios::key_waiting()) return;
    int key = read_key();
    if (key == key_pause) {
        flush_stdout();
        // Any other key pressed during the pause, Ctrl-C included, is swallowed.
        while (read_key() != key_resume) {
        }
    } else if (key == key_stop) {
        // Puts the count past the end so that display_file()'s loop condition fails: with a length
        // of 10 it becomes 11. Only this file stops; run() goes on with the next argument.
        sender.bytes_parsed = sender.file_length + 1;
    }
}

} // namespace

void reset_sender() {
    sender.port = 0;
    sender.filename.clear();
    sender.num_bytes = sender.file_length = sender.bytes_left = sender.bytes_read = 0;
    std::fill(std::begin(sender.filebuffer), std::end(sender.filebuffer), 0);
    sender.filehandle = -1;
    sender.f_ct = sender.bytes_parsed = 0;
    sender.s_in = sender.s_out = pc::regs{};
    sender.ctrl_break = 0;
    sender.stdout_count = 0;
}

std::uint16_t fos_com(std::uint8_t function, std::uint8_t character, std::uint8_t port_number) {
    // This runs twice for every byte sent. Both register sets are written field by field where
    // they live: a set composed elsewhere and copied whole is read back in one wide load from
    // narrow stores just made, which the processor cannot forward and stalls on every call.
    const auto ax =
        static_cast<std::uint16_t>((function << 8) | (function == fos_transmit ? character : 0));
    // s_in keeps the request as issued, while the interrupt works on s_out. Sending 'A' (0x41)
    // gives AX 0x0141; a status request gives 0x0300.
    sender.s_in = pc::regs{};
    sender.s_in.ax = ax;
    sender.s_in.dx = port_number;
    sender.s_out = pc::regs{};
    sender.s_out.ax = ax;
    sender.s_out.dx = port_number;
    pc::int86(pc::fossil::int_fossil, sender.s_out);
    return sender.s_out.ax;
}

void write_char(std::uint8_t c) {
    sender.stdout_pending[sender.stdout_count++] = static_cast<char>(c);
    if (sender.stdout_count == stdout_block) flush_stdout();
}

void write_text(std::string_view text) {
    while (!text.empty()) {
        // The count is below stdout_block between calls, so n is at least 1 and the loop ends.
        // With 4090 bytes gathered, a text of 20 goes in as 6, a flush, then 14.
        const std::size_t n = std::min(text.size(), stdout_block - sender.stdout_count);
        std::copy_n(text.data(), n, sender.stdout_pending.data() + sender.stdout_count);
        sender.stdout_count += n;
        text.remove_prefix(n);
        if (sender.stdout_count == stdout_block) flush_stdout();
    }
}

void flush_stdout() {
    if (sender.stdout_count == 0) return;
    const std::string_view out(sender.stdout_pending.data(), sender.stdout_count);
    // The view has its own length, so the count can be cleared before the write; if the write
    // throws, the same bytes are not sent again.
    sender.stdout_count = 0;
    pc::dos::write_stdout(out);
}

void pause_seconds(int seconds) {
    flush_stdout();
    const std::int64_t end = pc::clock::continuous_second() + seconds;
    while (pc::clock::continuous_second() < end)
        pc::dos::idle();
}

void new_break(pc::regs&) {}

void file_find() {
    if (look_up(sender.num_bytes)) return;
    sender.num_bytes = 0;
    // Appended in place, so send_argument() opens the name that was found. The name's own
    // extension stays: MENU.ORB is retried as MENU.ORB.orb.
    sender.filename += default_extension;
    if (look_up(sender.num_bytes)) return;
    sender.num_bytes = 0;
    write_text(not_found_message);
    pause_seconds(message_pause_seconds);
}

void read_file() {
    if (sender.bytes_left <= 0) return;
    // A file of 10000 bytes is asked for as 4096, 4096 and 1808.
    auto wanted = static_cast<std::size_t>(std::min<std::int32_t>(sender.bytes_left, block_size));
    std::size_t got = 0;
    try {
        got = pc::dos::read_file(sender.filehandle, sender.filebuffer, wanted);
    } catch (const pc::run_time_error&) {
        got = 0; // a failed read counts as a short one
    }
    if (got < wanted) write_text(read_error_message);
    sender.bytes_read = static_cast<std::int32_t>(got);
    sender.bytes_left -= sender.bytes_read;
}

void display_file() {
    sender.f_ct = 0;
    sender.bytes_parsed = 0;
    read_file();
    while (sender.bytes_parsed < sender.file_length) {
        // Refilling waits until another byte is due, so a file of exactly 4096 bytes ends without
        // a second read.
        if (sender.f_ct == static_cast<std::int32_t>(block_size)) {
            sender.f_ct = 0;
            read_file();
        }
        std::uint8_t byte = sender.filebuffer[sender.f_ct];
        write_char(byte);
        if (!wait_for_room()) {
            write_text(port_not_ready_message);
            break;
        }
        fos_com(fos_transmit, byte, sender.port);
        ++sender.bytes_parsed;
        ++sender.f_ct;
        check_keyboard();
    }
    flush_stdout();
}

void send_argument(std::string_view argument) {
    if (argument.empty()) return;
    // "0MENU.ORB" gives port 0 and MENU.ORB. Digits 4 to 9 pass here as well; a port the driver
    // lacks is turned away in wait_for_room().
    sender.filename.assign(argument.substr(1));
    const char digit = argument.front();
    if (digit < '0' || digit > '9') {
        write_text(bad_port_message);
        pause_seconds(message_pause_seconds);
        return;
    }
    sender.port = static_cast<std::uint8_t>(digit - '0');
    file_find();
    sender.file_length = sender.num_bytes;
    sender.bytes_left = sender.num_bytes;
    // Covers both a name not found, already reported by file_find(), and an empty file, skipped
    // silently.
    if (sender.num_bytes <= 0) return;
    try {
        sender.filehandle = pc::dos::open_file(sender.filename, pc::dos::open_mode::input);
    } catch (const pc::run_time_error&) {
        return; // a file that cannot be opened is skipped without a message
    }
    display_file();
    pc::dos::close_file(sender.filehandle);
    sender.filehandle = -1;
}

void run(const std::vector<std::string>& arguments) {
    pc::interrupt_handler old_break = pc::dos::get_vector(int_ctrl_break);
    pc::interrupt_handler old_ctrlc = pc::dos::get_vector(int_ctrl_c);
    pc::dos::set_vector(int_ctrl_break, new_break);
    pc::dos::set_vector(int_ctrl_c, new_break);
    // The old setting is kept for the restore at the end, which must follow the last argument.
    sender.ctrl_break = break_checking(break_get, 0);
    break_checking(break_set, 0);

    if (arguments.empty()) {
        write_text(usage_text);
        pause_seconds(usage_pause_seconds);
    }
    for (const std::string& argument : arguments)
        send_argument(argument);
    flush_stdout();

    pc::dos::set_vector(int_ctrl_break, old_break);
    pc::dos::set_vector(int_ctrl_c, old_ctrlc);
    break_checking(break_set, static_cast<std::uint8_t>(sender.ctrl_break));
}

int portsend_main(int argc, char** argv) {
    pc::fossil::install_fossil();
    // Leaves out argv[0], so argc must be at least 1.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    run(arguments);
    pc::dos::end_program(0);
}

} // namespace portsend
