// The output path: print_text and the operations it is built from that touch both sides (the
// transmission to the caller with its carrier test, line ends, the bell, clearing, erasing a line
// and cursor positioning).
#include "toolkit/output/output.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/safe_point.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/caller_line.hpp"
#include "toolkit/output/local_screen.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/state_reset.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace halyard {

output_state output;

namespace {

constexpr std::string_view line_end_bytes = "\r\n";
constexpr std::string_view bell_byte = "\a";
constexpr std::string_view form_feed = "\f";
constexpr std::string_view erase_step = "\b \b";
constexpr char escape = 27;
constexpr std::string_view skip_time_check = "N";
constexpr std::string_view time_check_skipped = "Y";
constexpr int last_goto_row = 23, last_goto_column = 80;

int caller_port() {
    return static_cast<int>(caller.comm_port);
}

int queued_bytes() {
    int sent = 0, queued = 0;
    if (port_tx_status(caller_port(), sent, queued) != port_status::ok) return -1;
    return queued;
}

// A line that takes no byte for this long while the door waits to send has lost its caller, as
// far as the door can tell: a connected caller who stopped reading, a stuck proxy. The sender
// gives a port the same time.
constexpr std::int64_t stalled_line_ns = 60'000'000'000;

// The waits for the line in progress: a limit's message written while the door waits nests a
// wait inside another. The outermost one starts the stall clock and, outside a prompt, the
// inactivity limit; the nested ones go by them.
struct line_wait_state {
    int depth = 0;
    std::int64_t last_taken_ns = 0;       // monotonic: the wait began or the line took a byte
    std::int64_t inactivity_deadline = 0; // session second
};
line_wait_state line_wait;

class line_wait_scope {
  public:
    line_wait_scope() {
        if (line_wait.depth++ > 0) return;
        line_wait.last_taken_ns = pc::clock::monotonic_ns();
        line_wait.inactivity_deadline = session_second() + input.inactivity_seconds;
    }
    ~line_wait_scope() { --line_wait.depth; }
    line_wait_scope(const line_wait_scope&) = delete;
    line_wait_scope& operator=(const line_wait_scope&) = delete;
};

// One turn of a wait for the line (room in the transmit queue, or the queue empty). The carrier
// is tested and the time and inactivity limits are served, so a caller who hung up or stopped
// reading cannot hold the node; the stand-in is entered so the port's interrupt can empty the
// queue. A turn in which the queue did not shrink counts as an idle poll, so a line that takes its
// time lets the machine sleep; a line that has taken nothing for the stall bound is a lost carrier.
void wait_turn(int queued_before) {
    carrier_test();
    serve_limits_while_sending(line_wait.inactivity_deadline);
    pc::safe_point();
    const std::int64_t now = pc::clock::monotonic_ns();
    if (queued_bytes() < queued_before) {
        line_wait.last_taken_ns = now;
        pc::note_progress();
        return;
    }
    pc::note_idle_poll();
    if (now - line_wait.last_taken_ns >= stalled_line_ns) carrier_loss();
}

// Queues a text in pieces of whatever fits, waiting for room between pieces.
void queue_in_pieces(std::string_view text) {
    line_wait_scope waiting;
    std::size_t limit = static_cast<std::size_t>(ring_size);
    while (!text.empty()) {
        const int queued = queued_bytes();
        if (queued < 0) return; // port closed under us: nothing can be queued
        const std::size_t room = static_cast<std::size_t>(std::max(0, ring_size - queued));
        const std::size_t piece = std::min({room, text.size(), limit});
        if (piece == 0) {
            wait_turn(queued);
            continue;
        }
        const int status = port_write(caller_port(), text.substr(0, piece));
        if (status == port_status::no_room) {
            // The driver's idea of free room is smaller than ours: offer smaller pieces.
            limit = std::max<std::size_t>(1, piece / 2);
            wait_turn(queued);
            continue;
        }
        if (status != port_status::ok) return;
        text.remove_prefix(piece);
    }
}

} // namespace

bool caller_on_line() {
    return caller.baud_rate != local_baud;
}

void queue_plain_text(std::string_view text) {
    if (text.empty()) return;
    const int status = port_write(caller_port(), text);
    if (status == port_status::no_room) queue_in_pieces(text);
}

void reset_output_state() {
    output = output_state{};
    line_wait = line_wait_state{};
    forget_status_line();
    define_windows();
}

namespace {
[[maybe_unused]] const bool state_reset_registered = add_state_reset(reset_output_state);
} // namespace

void queue_held_and_plain(std::string_view held, std::string_view plain) {
    // Pieces this small are joined on the stack; a longer pair goes as two.
    constexpr std::size_t joined_size = 512;
    if (held.size() + plain.size() <= joined_size) {
        char joined[joined_size];
        std::memcpy(joined, held.data(), held.size());
        std::memcpy(joined + held.size(), plain.data(), plain.size());
        const int status =
            port_write(caller_port(), std::string_view(joined, held.size() + plain.size()));
        // Queued; or refused for another reason than room, as each piece would be.
        if (status != port_status::no_room) return;
    }
    queue_text(held);
    queue_plain_text(plain);
}

void send_to_caller(std::string_view text) {
    if (!caller_on_line()) return;
    carrier_test();
    queue_text(text);
}

void queue_text(std::string_view text) {
    if (text.empty()) return;
    if (text.size() > static_cast<std::size_t>(ring_size)) {
        // Longer than the whole queue: it can never fit at once, so it goes in pieces.
        queue_in_pieces(text);
        return;
    }
    int queued = queued_bytes();
    if (queued < 0) return;
    if (queued + static_cast<int>(text.size()) > ring_size) {
        // Only a text that does not fit waits (and starts the clocks of a wait).
        line_wait_scope waiting;
        do {
            wait_turn(queued);
            queued = queued_bytes();
            if (queued < 0) return;
        } while (queued + static_cast<int>(text.size()) > ring_size);
    }
    if (port_write(caller_port(), text) == port_status::no_room) queue_in_pieces(text);
}

void drain_to_caller() {
    if (!caller_on_line()) return;
    carrier_test();
    line_wait_scope waiting;
    for (;;) {
        const int queued = queued_bytes();
        if (queued <= 0) return; // empty, or the port is not open
        wait_turn(queued);
    }
}

namespace {

enum class body_kind { with_codes, as_typed };

void print_body(std::string_view text, int bell, int line_ends, int colour, body_kind kind) {
    send_to_caller(make_colour(colour, output.current_background));

    std::string body;
    if (output.pending_tab_column != 0) {
        int row = 0, column = 0;
        local_cursor(row, column);
        body.assign(static_cast<std::size_t>(std::max(0, output.pending_tab_column - column)), ' ');
        output.pending_tab_column = 0;
    }

    if (output.time_check_guard != skip_time_check) {
        time_check(update_minutes_left());
    } else {
        output.time_check_guard = time_check_skipped;
    }

    if (!body.empty()) {
        body += text;
        text = body;
    }
    if (kind == body_kind::with_codes)
        print_codes(text);
    else
        print_plain(text);

    if (bell == 1) ring_bell();
    if (line_ends > 0) new_lines(line_ends);
}

} // namespace

void print_text(std::string_view text, int bell, int line_ends, int colour) {
    print_body(text, bell, line_ends, colour, body_kind::with_codes);
}

void print_typed(std::string_view text, int bell, int line_ends, int colour) {
    print_body(text, bell, line_ends, colour, body_kind::as_typed);
}

void new_lines(int n) {
    for (int i = 0; i < n; ++i) {
        print_local("", 1);
        send_to_caller(line_end_bytes);
    }
}

void ring_bell() {
    if (caller.page_bell == toggle_on) pc::bios::beep();
    send_to_caller(bell_byte);
}

void clear_display() {
    startup.active_window = main_window;
    make_colour(output.current_foreground, output.current_background);
    clear_window(text_window_number(main_window));
    place_hardware_cursor();
    if (caller_on_line()) send_to_caller(form_feed);
    draw_status_line();
}

void erase_line() {
    int row = 0, column = 0;
    local_cursor(row, column);
    if (column <= 1) return;
    std::string steps;
    steps.reserve(static_cast<std::size_t>(column - 1) * erase_step.size());
    for (int i = 1; i < column; ++i)
        steps += erase_step;
    print_local(steps, 0);
    if (caller_on_line()) send_to_caller(steps);
}

void goto_xy(int row, int column) {
    if (caller.graphics_mode != graphics::ansi) return;
    const std::string sequence =
        std::string(1, escape) + "[" + std::to_string(row) + ";" + std::to_string(column) + "f";
    locate_local(std::min(row, last_goto_row), std::min(column, last_goto_column));
    if (caller_on_line()) send_to_caller(sequence);
}

} // namespace halyard
