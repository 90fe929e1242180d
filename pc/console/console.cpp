#include "pc/console/console.hpp"

#include "pc/bios/bios.hpp"
#include "pc/console/console_socket.hpp"
#include "pc/console/keys.hpp"
#include "pc/console/render.hpp"
#include "pc/console/screen_link.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char* program_invocation_name;

namespace pc::console {

namespace {

constexpr const char* controlling_terminal = "/dev/tty";
// Page changes are drawn at most this often at safe points; before the program blocks, and at
// render_now(), they are drawn at once.
constexpr std::int64_t render_interval_ns = 12'000'000;
// Safe points come very often in a busy program (every port access); the terminal is read at most
// this often then. After an idle wait it is read at once, so a key is still seen immediately.
constexpr std::int64_t input_interval_ns = 1'000'000;
// How long after a key the page is watched at every safe point for the program's echo.
constexpr std::int64_t echo_watch_ns = 2'000'000;
// At the end of the program, and when a child takes the terminal over, what waits for the
// terminal is sent as long as it keeps taking bytes; after this long without, it is dropped.
constexpr int final_stall_ms = 1000;
constexpr std::uint8_t report_attribute = 0x07; // light grey on black

volatile std::sig_atomic_t window_changed = 0;

void on_window_change(int) {
    window_changed = 1;
}

struct console_state {
    int fd = -1; // the terminal; -1 when there is none (headless, or the console is a socket)
    bool raw = false;
    termios saved{};
    screen_link terminal;            // drawing on the terminal
    console_socket socket;           // PC_CONSOLE=unix:PATH
    std::int64_t last_render_ns = 0; // last time the page was drawn
    std::int64_t eager_until_ns = 0; // keys came: look for their echo at every safe point
    std::int64_t last_read_ns = 0;
    bool read_now = true;   // the program waited: look at the terminal at the next safe point
    bool gone = false;      // the terminal hung up: no more input from it
    bool too_small = false; // the notice is up instead of the page
    key_decoder decoder;
    std::vector<std::uint16_t> keys;
    bool hooks_registered = false;
    struct sigaction previous_winch {};

    bool active() const { return (fd >= 0 && raw) || socket.listening(); }

    void reset() {
        fd = -1;
        raw = false;
        saved = termios{};
        terminal.close();
        last_render_ns = 0;
        eager_until_ns = 0;
        last_read_ns = 0;
        read_now = true;
        gone = false;
        too_small = false;
        decoder.reset();
        keys.clear();
    }
};

console_state state;

void enter_raw_mode() {
    termios t = state.saved;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(state.fd, TCSANOW, &t);
    state.raw = true;
}

void leave_raw_mode() {
    if (!state.raw) return;
    ::tcsetattr(state.fd, TCSANOW, &state.saved);
    state.raw = false;
}

// Whether the terminal can show the whole page; when it cannot, a notice says so instead.
bool terminal_fits() {
    winsize ws{};
    if (::ioctl(state.fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return true; // size unknown (not a terminal window): draw anyway
    if (ws.ws_row >= frame_rows && ws.ws_col >= frame_columns) return true;
    if (!state.too_small) {
        std::string notice = "\x1b[0m\x1b[2J\x1b[H";
        // Short lines: the notice must itself fit the small window.
        notice += "The console needs 80 x 25.\r\nThis terminal is " + std::to_string(ws.ws_col) +
                  " x " + std::to_string(ws.ws_row) + ".\r\nEnlarge it to see the screen.";
        state.terminal.write(notice);
        state.too_small = true;
    }
    return false;
}

void draw_terminal(const frame& next) {
    if (state.fd < 0 || !state.raw || !state.terminal.is_open()) return;
    if (window_changed) {
        window_changed = 0;
        state.terminal.forget();
        state.too_small = false;
    }
    // Whatever waits goes first; a page is drawn only on a terminal that has taken the last.
    if (!state.terminal.flush() || state.terminal.waiting()) return;
    if (!terminal_fits()) return;
    if (state.too_small) {
        state.too_small = false;
        state.terminal.forget();
        state.terminal.write("\x1b[0m\x1b[2J");
    }
    state.terminal.show(next);
}

void draw() {
    if (!state.active()) return;
    frame next = current_page();
    draw_terminal(next);
    state.socket.show(next);
    state.last_render_ns = pc::clock::monotonic_ns();
}

// At a safe point: the page is drawn at most once per interval, except just after keys came,
// when the program is about to echo them and the echo should show at once.
void render_if_due(std::int64_t now_ns) {
    bool eager = now_ns < state.eager_until_ns;
    if (!eager && now_ns - state.last_render_ns < render_interval_ns) return;
    draw();
}

void ring_bell() {
    if (state.fd >= 0 && state.raw) state.terminal.bell();
    state.socket.bell();
}

// The line below the last text of the page (or below the cursor), where the cursor is left at
// the end so the next prompt does not overwrite the program's last screen.
std::string final_cursor(const frame& page) {
    int last = page.cursor_row;
    for (int row = frame_rows - 1; row > last; --row) {
        bool blank = true;
        for (int column = 0; column < frame_columns && blank; ++column) {
            std::uint8_t ch = page.cells[(row * frame_columns + column) * 2];
            blank = ch == ' ' || ch == 0 || ch == 0xFF;
        }
        if (!blank) {
            last = row;
            break;
        }
    }
    return "\x1b[0m\x1b[" + std::to_string(last + 1) + ";1H\r\n\x1b[?25h";
}

class console_source final : public event_source {
  public:
    bool poll_source() override {
        if (!state.active()) return false;
        std::int64_t now = pc::safe_point_time(); // the time of this safe point's host work
        bool got = false;
        if (state.read_now || now - state.last_read_ns >= input_interval_ns) {
            if (state.fd >= 0 && state.raw && !state.gone) got = read_terminal(now);
            // The socket is looked at as often: a viewer that connects, types or leaves.
            if (state.socket.listening() && state.socket.poll(now, state.keys)) got = true;
            state.read_now = false;
            state.last_read_ns = now;
        }
        state.decoder.expire(now, state.keys);
        bool keys_arrived = !state.keys.empty();
        if (keys_arrived) state.eager_until_ns = now + echo_watch_ns;
        for (std::uint16_t key : state.keys)
            pc::bios::push_key(key);
        state.keys.clear();
        render_if_due(now);
        return got || keys_arrived;
    }

    bool read_terminal(std::int64_t now) {
        char buffer[512];
        bool got = false;
        for (;;) {
            ssize_t n = ::read(state.fd, buffer, sizeof buffer);
            if (n > 0) {
                state.decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), now,
                                   state.keys);
                got = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN: nothing more. End of file or an error: the terminal hung up, and polling
            // it again would only wake the idle wait for ever.
            if (n == 0 || errno != EAGAIN) state.gone = true;
            break;
        }
        return got;
    }

    void add_poll_fds(std::vector<pollfd>& fds) override {
        if (!state.active()) return;
        // The program is about to wait: the screen must show what it waits with.
        draw();
        state.read_now = true;
        if (state.fd >= 0 && state.raw) {
            short events = state.gone ? 0 : POLLIN;
            // A terminal that lags: wake when it takes more, to send the rest and the latest page.
            if (state.terminal.waiting()) events |= POLLOUT;
            if (events != 0) fds.push_back(pollfd{state.fd, events, 0});
        }
        state.socket.add_poll_fds(fds);
    }

    std::int64_t next_deadline_ns() override {
        if (!state.active()) return INT64_MAX;
        return std::min(state.decoder.deadline_ns(), state.socket.next_deadline_ns());
    }
};

console_source source;

void report_error(const run_time_error& error) {
    std::string text = "\r\nRun-time error " + std::to_string(error.number()) + ": " +
                       run_time_error_text(error.number());
    if (!error.detail().empty()) text += "\r\n" + error.detail();
    text += "\r\n";
    pc::bios::teletype(text, report_attribute);
    render_now();
}

void restore_hook() {
    restore();
}

void register_hooks() {
    if (state.hooks_registered) return;
    pc::add_restore_hook(restore_hook);
    state.hooks_registered = true;
}

// A console socket that cannot be made stops the program before it starts, as a bad setting
// does: one line naming the variable.
[[noreturn]] void refuse_socket(const machine_settings& m, const socket_error& e) {
    std::fprintf(stderr, "%s: PC_CONSOLE=%s: %s\n", program_invocation_name, m.console.c_str(),
                 e.what());
    pc::terminate_program(1);
}

void attach_socket(const machine_settings& m) {
    state.reset();
    try {
        state.socket.listen(m.console_socket);
    } catch (const socket_error& e) {
        refuse_socket(m, e);
    }
    // Programs the door runs (the sender) get no console: the socket and its viewer are this
    // program's, and a shell needs a terminal.
    ::setenv("PC_CONSOLE", "none", 1);
    register_hooks();
    pc::add_event_source(&source);
    pc::bios::set_bell(ring_bell);
}

void attach_terminal(const machine_settings& m) {
    const char* path = m.console.empty() ? controlling_terminal : m.console.c_str();
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return; // no terminal: the program runs headless
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return;
    }
    state.reset();
    state.fd = fd;
    state.saved = t;
    state.terminal.open(fd);
    register_hooks();
    struct sigaction sa {};
    sa.sa_handler = on_window_change;
    sa.sa_flags = SA_RESTART; // only poll() needs to wake, and it does regardless
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGWINCH, &sa, &state.previous_winch);

    enter_raw_mode();
    // Push what the terminal showed into its scroll-back, so the page does not paint over it.
    winsize ws{};
    int rows = frame_rows;
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) rows = ws.ws_row;
    state.terminal.write("\x1b[" + std::to_string(rows) + ";1H" +
                         std::string(static_cast<std::size_t>(rows), '\n'));
    pc::add_event_source(&source);
    pc::bios::set_bell(ring_bell);
}

} // namespace

void attach() {
    if (state.active()) return;
    const machine_settings& m = machine();
    // The report goes on the local screen, shown or not: a headless program keeps it in its page
    // like the rest of what it wrote there.
    pc::set_run_time_error_reporter(report_error);
    if (m.console_on_socket()) {
        attach_socket(m);
        return;
    }
    if (m.headless()) return;
    attach_terminal(m);
}

bool attached() {
    return state.fd >= 0 || state.socket.listening();
}

bool watched() {
    return state.fd >= 0 || state.socket.has_viewer();
}

void hand_to_child() {
    if (state.fd < 0 || !state.raw) return;
    // The child writes on the terminal from here on: the latest page goes first, and nothing of
    // the console's may come after.
    if (state.terminal.drain(final_stall_ms)) {
        draw();
        state.terminal.write("\x1b[0m\x1b[?25h");
        state.terminal.drain(final_stall_ms);
    }
    leave_raw_mode();
}

void take_back() {
    if (state.fd < 0 || state.raw) return;
    enter_raw_mode();
    state.terminal.forget(); // the child may have written anywhere
    state.decoder.reset();
}

void render_now() {
    draw();
}

void restore() {
    // Restored by hand (a reset of the machine) the hook may be gone: the next attach makes sure.
    state.hooks_registered = false;
    if (state.socket.listening()) {
        state.socket.finish(current_page(), final_cursor(current_page()));
        pc::remove_event_source(&source);
        pc::bios::set_bell(nullptr);
    }
    if (state.fd < 0) return;
    if (state.raw) {
        // What the terminal still has to take goes first, then the last page and the final
        // cursor. A terminal that takes nothing more gets no more waits: the program ends.
        bool taking = state.terminal.drain(final_stall_ms);
        if (taking) {
            draw();
            taking = state.terminal.drain(final_stall_ms);
        }
        std::string tail = final_cursor(state.terminal.shown());
        if (state.too_small || !state.terminal.shown().known) tail = "\x1b[0m\r\n\x1b[?25h";
        state.terminal.write(tail);
        if (taking) state.terminal.drain(final_stall_ms);
        leave_raw_mode();
    }
    pc::remove_event_source(&source);
    pc::bios::set_bell(nullptr);
    ::sigaction(SIGWINCH, &state.previous_winch, nullptr);
    state.terminal.close();
    ::close(state.fd);
    state.fd = -1;
}

frame current_page() {
    frame f;
    std::memcpy(f.cells.data(), memory_at(pc::bios::displayed_segment(), 0), frame_bytes);
    pc::bios::get_cursor_position(f.cursor_row, f.cursor_column);
    f.cursor_visible = pc::bios::cursor_visible();
    f.known = true;
    return f;
}

} // namespace pc::console
