/*
 * Runs a program on a pseudo-terminal and keeps a model of its screen for tests to question. The
 * constructor sets up the pty and the libvterm model, then forks the program onto the slave side.
 * Output moves only when pump() runs, which wait_for(), wait_exit() and a held-up send() do; it
 * goes raw into output and through libvterm into the cells that the row, colour and cursor queries
 * read. The queries read nothing new themselves, so a test has to wait before it looks.
 */
#include "tests/harness/harness.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

extern char** environ;

namespace harness {

int pc_colour_index(int pc_colour) {
    // PC colours have blue in bit 0 and red in bit 2, ANSI the other way round, so the table swaps
    // those bits. Bit 3, brightness, adds 8: PC 12 gives ansi_of_pc[4] = 1, plus 8 = 9.
    static constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return ansi_of_pc[pc_colour & 7] + ((pc_colour & 8) ? 8 : 0);
}

struct session::impl {
    int master = -1;
    int slave = -1; // kept open so the pty and its settings outlive the program
    pid_t child = -1;
    int status = 0;
    bool done = false;
    // The terminal settings before the program starts, which terminal_restored() compares with the
    // later ones.
    termios before{};
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    std::string output;
    bool cursor_shown = true;
    bool paused = false;
    int rows = 25, cols = 80;

    void pump(int timeout_ms);
    void reap(bool block);
};

namespace {

void vterm_out(const char* bytes, size_t len, void* user) {
    auto* p = static_cast<session::impl*>(user);
    // Answers of the terminal model (device reports) go back to the program.
    while (len > 0) {
        ssize_t n = ::write(p->master, bytes, len);
        if (n <= 0) return;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
}

int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* p = static_cast<session::impl*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) p->cursor_shown = val->boolean != 0;
    return 1;
}

// This has static lifetime because libvterm keeps the pointer to the table and does not copy it.
VTermScreenCallbacks screen_callbacks = [] {
    VTermScreenCallbacks cb{};
    cb.settermprop = on_settermprop;
    return cb;
}();

// Encodes one code point as one to four UTF-8 bytes. U+2588 takes the three-byte branch: 0xE0|2,
// 0x80|0x16, 0x80|0x08, which is E2 96 88.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

int colour_index(const VTermColor& c, bool foreground) {
    // The default flags are tested first because a default colour in libvterm also carries an
    // ordinary indexed or RGB value, which would otherwise be reported as if the program had
    // chosen it.
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&c)) return -1;
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2; // a direct RGB colour: the console never sends one
}

} // namespace

// Waits up to timeout_ms for the first bytes, then reads until the master is empty. That inner
// loop ends only because the master is non-blocking.
void session::impl::pump(int timeout_ms) {
    if (paused) {
        // A poll on no descriptors is a plain sleep, so the waiting loops keep their pace while
        // reading is paused instead of spinning.
        if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
        return;
    }
    pollfd p{master, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r <= 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
            vterm_input_write(vt, buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

void session::impl::reap(bool block) {
    // A child is collected once only: after that its pid may belong to another process. status has
    // a meaning only when done is set.
    if (done || child <= 0) return;
    pid_t r = ::waitpid(child, &status, block ? 0 : WNOHANG);
    if (r == child) done = true;
}

session::session(const options& opts) : p_(std::make_unique<impl>()) {
    p_->rows = opts.rows;
    p_->cols = opts.cols;
    // O_CLOEXEC keeps this master out of programs started by other sessions, and O_NOCTTY keeps
    // the pty from becoming the test runner's own controlling terminal.
    p_->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p_->master < 0 || ::grantpt(p_->master) != 0 || ::unlockpt(p_->master) != 0)
        throw std::runtime_error("harness: no pseudo-terminal");
    // ptsname_r: tests start sessions from several threads at once, and ptsname's one static
    // buffer would hand one thread the other's pty.
    char name[64];
    if (::ptsname_r(p_->master, name, sizeof name) != 0)
        throw std::runtime_error("harness: no pseudo-terminal name");
    std::string slave_name = name;
    p_->slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p_->slave < 0) throw std::runtime_error("harness: cannot open " + slave_name);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(opts.rows);
    ws.ws_col = static_cast<unsigned short>(opts.cols);
    ::ioctl(p_->master, TIOCSWINSZ, &ws);
    ::tcgetattr(p_->slave, &p_->before);
    ::fcntl(p_->master, F_SETFL, ::fcntl(p_->master, F_GETFL) | O_NONBLOCK);

    p_->vt = vterm_new(opts.rows, opts.cols);
    vterm_set_utf8(p_->vt, 1);
    // The callbacks are handed the address of the impl, which lives on the heap and stays put as
    // long as p_ owns it.
    vterm_output_set_callback(p_->vt, vterm_out, p_.get());
    p_->screen = vterm_obtain_screen(p_->vt);
    vterm_screen_set_callbacks(p_->screen, &screen_callbacks, p_.get());
    vterm_screen_reset(p_->screen, 1);

    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // A console setting from the test runner's own environment does not pass to the program;
        // only opts.env can give it one.
        if (name == "PC_CONSOLE") continue;
        bool replaced = false;
        for (const auto& [k, v] : opts.env)
            replaced = replaced || k == name;
        // Inherited entries that opts.env names are left out, so the old value cannot stand ahead
        // of the new one in the list.
        if (!replaced) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : opts.env)
        env_strings.push_back(k + "=" + v);
    // These pointers lead into the strings of env_strings, which must not grow or change from here
    // until execve. The same holds for argv and arg_strings below.
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{opts.program};
    arg_strings.insert(arg_strings.end(), opts.args.begin(), opts.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const char* cwd = opts.cwd.empty() ? nullptr : opts.cwd.c_str();

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("harness: fork failed");
    if (pid == 0) {
        ::setsid();
        // The child has just become a session leader without a terminal, which is what lets
        // TIOCSCTTY make this pty its controlling one.
        int fd = ::open(slave_name.c_str(), O_RDWR);
        // _exit skips the exit handlers and stdio buffers copied from the test runner. wait_exit()
        // reports these codes like the program's own: 126 when the terminal or directory fails,
        // 127 when execve does.
        if (fd < 0) ::_exit(126);
        ::ioctl(fd, TIOCSCTTY, 0);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // If the runner had a standard descriptor closed, open may itself return 0, 1 or 2, and
        // closing that would take it from the program.
        if (fd > 2) ::close(fd);
        // Default signal handling for the program, whatever the test runner set.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        // The signal mask survives execve, so a signal blocked in the runner's thread would stay
        // blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (cwd && ::chdir(cwd) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    p_->child = pid;
}

session::~session() {
    if (!p_) return;
    // SIGKILL cannot be caught, so the blocking reap comes to an end, and it leaves no zombie
    // behind.
    if (p_->child > 0 && !p_->done) {
        ::kill(p_->child, SIGKILL);
        p_->reap(true);
    }
    if (p_->vt) vterm_free(p_->vt);
    if (p_->master >= 0) ::close(p_->master);
    if (p_->slave >= 0) ::close(p_->slave);
}

// Returns when the terminal has taken the bytes, which may be before the program reads them. An
// error other than EAGAIN or EINTR ends the call with the rest unsent.
void session::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(p_->master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            p_->pump(1); // the program reads slower than we write: let its output drain
        } else {
            return;
        }
    }
}

bool session::wait_for(const std::function<bool(const session&)>& cond,
                       std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        p_->pump(0);
        // The condition is tested before the clock, so even a deadline of zero gets one look at
        // fresh output.
        if (cond(*this)) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        // Waits at most 20 ms at a time, so a condition that depends on something other than
        // output is still tested regularly.
        p_->pump(static_cast<int>(std::min<long long>(left, 20)));
    }
}

// Looks at the screen as it stands, not at past output: text that has scrolled off is not found,
// nor is text that wraps across two rows, since screen_text() puts a newline between them.
bool session::wait_for_text(std::string_view text, std::chrono::milliseconds deadline) {
    return wait_for(
        [text](const session& s) { return s.screen_text().find(text) != std::string::npos; },
        deadline);
}

// Rows count from 1 here and from 0 in libvterm. Blanks at the end are cut, so a row of written
// spaces and an untouched row both give an empty string.
std::string screen_row_text(VTermScreen* screen, int row, int columns) {
    std::string out;
    for (int col = 0; col < columns; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, col}, &cell);
        if (cell.chars[0] == 0) {
            if (cell.width == 0) continue; // right half of a wide character
            out.push_back(' ');
            continue;
        }
        // A cell can hold a base character followed by combining marks; a zero ends the list when
        // it is not full.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
            append_utf8(out, cell.chars[i]);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string session::row_text(int row) const {
    if (row < 1 || row > p_->rows) return {};
    return screen_row_text(p_->screen, row, p_->cols);
}

std::string session::screen_text() const {
    std::string out;
    for (int row = 1; row <= p_->rows; ++row)
        out += row_text(row) + "\n";
    return out;
}

session::cell_colour session::colour(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(p_->screen, VTermPos{row - 1, col - 1}, &cell);
    return cell_colour{colour_index(cell.fg, true), colour_index(cell.bg, false),
                       cell.attrs.bold != 0, cell.attrs.blink != 0};
}

std::pair<int, int> session::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(p_->vt), &pos);
    return {pos.row + 1, pos.col + 1};
}

bool session::cursor_visible() const {
    return p_->cursor_shown;
}

// Output is drained on every round because a program blocked on a full terminal would never reach
// its exit. At the deadline the result is -1 and the program is left running, so the call can be
// repeated. Death by a signal gives 128 plus its number: SIGTERM, 15, gives 143.
int session::wait_exit(std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        p_->pump(0);
        p_->reap(false);
        if (p_->done) {
            p_->pump(0); // whatever it wrote last
            break;
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        p_->pump(10);
    }
    if (WIFEXITED(p_->status)) return WEXITSTATUS(p_->status);
    if (WIFSIGNALED(p_->status)) return 128 + WTERMSIG(p_->status);
    return -1;
}

// Tells what wait_exit() has already collected and does not check the child itself, so a program
// that has ended still counts as running until then.
bool session::exited() const {
    return p_->done;
}
int session::pid() const {
    return p_->child;
}

void session::signal(int sig) {
    // Once the child is collected nothing is sent, as its pid may have been given to another
    // process.
    if (p_->child > 0 && !p_->done) ::kill(p_->child, sig);
}

void session::pause_reading(bool paused, bool full) {
    p_->paused = paused;
    if (!paused || !full) return;
    // Written from this side of the terminal, the bytes take the room the program's output
    // would; this open of the slave is the harness's own, so non-blocking is for it alone.
    int flags = ::fcntl(p_->slave, F_GETFL);
    ::fcntl(p_->slave, F_SETFL, flags | O_NONBLOCK);
    // NUL bytes take up room but draw nothing on the modelled screen. They do appear in output()
    // once reading resumes.
    const char nothing[1024] = {};
    while (::write(p_->slave, nothing, sizeof nothing) > 0) {
    }
    ::fcntl(p_->slave, F_SETFL, flags);
}

// Asks through the harness's own open slave, so it also works after the program has ended. The
// fields are compared one by one, which leaves padding and the line speeds out of it.
bool session::terminal_restored() const {
    termios now{};
    if (::tcgetattr(p_->slave, &now) != 0) return false;
    const termios& b = p_->before;
    return now.c_iflag == b.c_iflag && now.c_oflag == b.c_oflag && now.c_cflag == b.c_cflag &&
           now.c_lflag == b.c_lflag && std::memcmp(now.c_cc, b.c_cc, sizeof now.c_cc) == 0;
}

const std::string& session::output() const {
    return p_->output;
}

} // namespace harness
