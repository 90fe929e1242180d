#include "pc/dos/command.hpp"

#include "pc/bios/bios.hpp"
#include "pc/console/console.hpp"
#include "pc/console/render.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/dos.hpp"
#include "pc/dos/dos_internal.hpp"
#include "pc/dos/files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pc::dos {

namespace {

constexpr std::uint16_t exec_function = 0x4B00;
constexpr const char* not_found_message = "Bad command or file name\r\n";
constexpr const char* input_missing_message = "File not found\r\n";
constexpr const char* output_refused_message = "File creation error\r\n";
constexpr const char* null_device = "/dev/null";
constexpr const char* fallback_shell = "/bin/sh";
constexpr const char* controlling_terminal = "/dev/tty";
constexpr const char* dropped_extensions[] = {".EXE", ".COM", ".BAT"};
constexpr mode_t new_file_permissions = 0666;
// A child still running after a hang-up gets this long to end before it is killed.
constexpr std::int64_t hangup_grace_ns = 2'000'000'000;
constexpr int fallback_poll_ms = 100;
constexpr int signal_exit_base = 128;

command_runner runner = nullptr;

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_null_device(std::string_view name) {
    return same_dos_name(name, "NUL") || same_dos_name(name, "NUL:");
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return; // the command's output is gone; the message has nowhere to go
    }
}

// A descriptor owned here, closed on every way out.
struct owned_fd {
    int fd = -1;
    owned_fd() = default;
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool executable_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return "./" + name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The names the program word may be found under: as written, then with a DOS program extension
// dropped (PORTSEND.EXE is the host's portsend).
std::vector<std::string> candidate_names(std::string_view word) {
    std::vector<std::string> names{std::string(word)};
    for (const char* ext : dropped_extensions) {
        std::string_view e = ext;
        if (word.size() > e.size() && same_dos_name(word.substr(word.size() - e.size()), e))
            names.emplace_back(word.substr(0, word.size() - e.size()));
    }
    return names;
}

std::optional<std::string> find_in_directory(const std::string& dir,
                                             const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::string exact = join(dir, name);
        if (executable_file(exact)) return exact;
        DIR* d = opendir(dir.empty() ? "." : dir.c_str());
        if (!d) return std::nullopt;
        std::optional<std::string> best;
        while (dirent* e = readdir(d)) {
            std::string entry = e->d_name;
            if (same_dos_name(entry, name) && (!best || entry < *best) &&
                executable_file(join(dir, entry)))
                best = entry;
        }
        closedir(d);
        if (best) return join(dir, *best);
    }
    return std::nullopt;
}

std::string running_program_directory() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash == 0 ? 1 : slash);
}

std::optional<std::string> find_program(std::string_view word) {
    std::size_t cut = word.find_last_of("\\/:");
    if (cut != std::string_view::npos) {
        // A DOS path: the directory is resolved as a DOS name, the program found in it.
        std::string dir;
        try {
            dir = host_path(word.substr(0, cut + 1));
        } catch (const run_time_error&) {
            return std::nullopt;
        }
        std::string_view name = word.substr(cut + 1);
        if (name.empty()) return std::nullopt;
        return find_in_directory(dir, candidate_names(name));
    }
    std::vector<std::string> names = candidate_names(word);
    if (auto found = find_in_directory(".", names)) return found;
    std::string beside = running_program_directory();
    if (!beside.empty())
        if (auto found = find_in_directory(beside, names)) return found;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (true) {
            std::size_t colon = rest.find(':');
            std::string dir(rest.substr(0, colon));
            if (!dir.empty())
                if (auto found = find_in_directory(dir, names)) return found;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return std::nullopt;
}

// Puts SIGINT and SIGQUIT aside while a child runs in the terminal's normal mode: Ctrl-C there
// is meant for the child, as on DOS, and must not end the parent.
struct parent_signals_aside {
    struct sigaction saved_int {
    }, saved_quit{};
    parent_signals_aside() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &saved_int);
        sigaction(SIGQUIT, &ignore, &saved_quit);
    }
    ~parent_signals_aside() {
        sigaction(SIGINT, &saved_int, nullptr);
        sigaction(SIGQUIT, &saved_quit, nullptr);
    }
    parent_signals_aside(const parent_signals_aside&) = delete;
    parent_signals_aside& operator=(const parent_signals_aside&) = delete;
};

// The console goes to the child for its run and comes back repainted, whatever way the run ends.
struct console_handed_over {
    console_handed_over() { console::hand_to_child(); }
    ~console_handed_over() { console::take_back(); }
    console_handed_over(const console_handed_over&) = delete;
    console_handed_over& operator=(const console_handed_over&) = delete;
};

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return (signal_exit_base + WTERMSIG(status)) & 0xFF;
    return 0;
}

bool line_on_standard_handles() {
    for (const std::string& c : machine().com)
        if (c == "stdio" || c == "stdio,telnet") return true;
    return false;
}

// Whether a child writing to this standard handle would write to the console, so that its output
// belongs on the page: the handle is a terminal and the console is attached, as for the
// program's own output. With a caller's line on the standard handles they are the line itself,
// which a child driving the port (the sender) must keep as it is: they are left to the child.
bool handle_is_console(int fd) {
    if (line_on_standard_handles()) return false;
    return isatty(fd) && console::attached();
}

// A child's console output, caught on its way to the terminal and put onto the page, where a DOS
// program's output would land and stay when the parent writes on. The child gets a pseudo
// terminal the size of the page: it keeps line buffering and sees a terminal, so it prints as it
// goes and formats for 80 columns. A pipe stands in when no pseudo terminal can be had. While the
// child runs the terminal is in its normal mode and the console draws nothing, so what arrives is
// drawn here, from the page, the same way the console draws it.
class child_console_output {
  public:
    // Opens the pair of ends; false when neither a pseudo terminal nor a pipe can be had.
    bool open() { return open_pseudo_terminal() || open_pipe(); }
    int child_end() const { return child_.fd; }
    int reader() const { return reader_.fd; }
    bool reading() const { return reader_.fd >= 0; }

    // The child has started (or failed to): only the child holds its end now, so the reader
    // sees the end of the output when the child is gone.
    void child_started() {
        if (child_.fd >= 0) ::close(child_.fd);
        child_.fd = -1;
    }

    // The console has just drawn the page and handed the terminal over: drawing continues from
    // that frame on the console's terminal.
    void start_drawing() {
        if (!console::attached()) return;
        const machine_settings& settings = machine();
        const std::string path =
            settings.console.empty() ? std::string(controlling_terminal) : settings.console;
        terminal_.fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        shown_ = current_page();
    }

    // Takes in everything waiting and shows it. After the child has ended, reads to the end.
    void pump() {
        char buffer[4096];
        bool got = false;
        while (reader_.fd >= 0) {
            ssize_t n = ::read(reader_.fd, buffer, sizeof buffer);
            if (n > 0) {
                show_child_output(
                    filter_.feed(std::string_view(buffer, static_cast<std::size_t>(n))));
                got = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN: nothing more for now. End of file, or EIO from a pseudo terminal whose
            // other end every process has closed: the output is over.
            if (n == 0 || errno != EAGAIN) {
                ::close(reader_.fd);
                reader_.fd = -1;
            }
            break;
        }
        if (got) draw();
    }

  private:
    bool open_pseudo_terminal() {
        owned_fd master;
        master.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master.fd < 0) return false;
        if (grantpt(master.fd) != 0 || unlockpt(master.fd) != 0) return false;
        char name[256];
        if (ptsname_r(master.fd, name, sizeof name) != 0) return false;
        int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return false;
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(bios::screen_rows);
        ws.ws_col = static_cast<unsigned short>(bios::screen_columns);
        ::ioctl(slave, TIOCSWINSZ, &ws);
        set_non_blocking(master.fd);
        reader_.fd = master.fd;
        master.fd = -1;
        child_.fd = slave;
        return true;
    }

    bool open_pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        set_non_blocking(ends[0]);
        reader_.fd = ends[0];
        child_.fd = ends[1];
        return true;
    }

    static void set_non_blocking(int fd) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }

    static console::frame current_page() {
        console::frame f;
        std::memcpy(f.cells.data(), memory_at(bios::displayed_segment(), 0), console::frame_bytes);
        bios::get_cursor_position(f.cursor_row, f.cursor_column);
        f.cursor_visible = bios::cursor_visible();
        f.known = true;
        return f;
    }

    // Only on a terminal that shows the whole page; a smaller one shows the console's notice,
    // and the repaint after the child shows the page when the window is large enough again.
    void draw() {
        if (terminal_.fd < 0) return;
        winsize ws{};
        if (::ioctl(terminal_.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
            (ws.ws_row < console::frame_rows || ws.ws_col < console::frame_columns))
            return;
        console::frame next = current_page();
        std::string bytes = console::render(shown_, next);
        shown_ = next;
        write_all(terminal_.fd, bytes);
    }

    owned_fd reader_;
    owned_fd child_;
    owned_fd terminal_;
    child_output_filter filter_;
    console::frame shown_;
};

// Waits for the child, showing its console output as it comes. A hang-up of the parent is passed
// on to the child; one that does not end within the grace time is killed, so no child outlives
// the session.
int wait_for_child(pid_t pid, child_console_output* output) {
    owned_fd pidfd;
#ifdef SYS_pidfd_open
    pidfd.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    bool passed_on = false;
    bool killed = false;
    std::int64_t kill_at = 0;
    for (;;) {
        if (hangup_signalled() && !passed_on) {
            kill(pid, SIGHUP);
            passed_on = true;
            kill_at = clock::monotonic_ns() + hangup_grace_ns;
        }
        int status = 0;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            if (output) output->pump(); // what the child wrote last
            return exit_code_of(status);
        }
        if (w < 0 && errno != EINTR) return 0; // not our child any more
        if (passed_on && !killed && clock::monotonic_ns() >= kill_at) {
            kill(pid, SIGKILL);
            killed = true;
        }
        std::vector<pollfd> fds;
        if (pidfd.fd >= 0) fds.push_back(pollfd{pidfd.fd, POLLIN, 0});
        if (!passed_on && hangup_event_fd() >= 0)
            fds.push_back(pollfd{hangup_event_fd(), POLLIN, 0});
        int timeout = -1;
        if (pidfd.fd < 0) timeout = fallback_poll_ms;
        if (passed_on && !killed) {
            std::int64_t left = kill_at - clock::monotonic_ns();
            int left_ms = static_cast<int>(left / 1'000'000) + 1;
            timeout = timeout < 0 ? left_ms : std::min(timeout, left_ms);
        }
        if (killed && pidfd.fd < 0) timeout = fallback_poll_ms;
        if (output && output->reading()) fds.push_back(pollfd{output->reader(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), timeout);
        if (output && output->reading() && (fds.back().revents & (POLLIN | POLLHUP | POLLERR)))
            output->pump();
    }
}

struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    spawn_setup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // The child starts with the host's default signal handling, whatever the parent set.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGHUP, SIGTERM, SIGPIPE, SIGINT, SIGQUIT})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~spawn_setup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
};

// Starts the program and waits; the spawn's own error number, or 0 with the exit code set.
int spawn_and_wait(const std::string& path, const std::vector<std::string>& arguments,
                   spawn_setup& setup, int& exit_code, child_console_output* output = nullptr) {
    std::vector<char*> argv;
    std::string argv0 = path;
    argv.push_back(argv0.data());
    std::vector<std::string> args = arguments;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    parent_signals_aside aside;
    pid_t pid = 0;
    int err =
        posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (output) output->child_started();
    if (err != 0) return err;
    exit_code = wait_for_child(pid, output);
    return 0;
}

[[noreturn]] void raise_spawn_failure(int err, const std::string& what) {
    if (err == ENOMEM || err == EAGAIN) raise_run_time_error(rte::out_of_memory, what);
    raise_run_time_error(rte::illegal_function_call, what);
}

int run_interactive_shell() {
    const machine_settings& settings = machine();
    // Without a console there is no sysop to use a shell, and the standard handles may be the
    // caller's line: a shell there would be handed to the caller.
    if (settings.headless() || !interactive_shell_possible() || !console::attached()) return -1;
    std::string shell;
    if (const char* s = std::getenv("SHELL"); s && *s && executable_file(s))
        shell = s;
    else if (executable_file(fallback_shell))
        shell = fallback_shell;
    else
        raise_run_time_error(rte::illegal_function_call, "no shell to run");

    // The shell runs on the console's terminal, whatever the program's standard handles are.
    const std::string terminal_path =
        settings.console.empty() ? std::string(controlling_terminal) : settings.console;
    spawn_setup setup;
    owned_fd terminal;
    terminal.fd = ::open(terminal_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.fd < 0) raise_run_time_error(rte::illegal_function_call, terminal_path);
    for (int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_adddup2(&setup.actions, terminal.fd, target);
    console_handed_over handed;
    int code = 0;
    int err = spawn_and_wait(shell, {}, setup, code);
    if (err != 0) raise_spawn_failure(err, shell);
    return code;
}

int open_redirection(std::string_view target, int flags) {
    std::string host = is_null_device(target) ? std::string(null_device) : host_path(target);
    return ::open(host.c_str(), flags | O_CLOEXEC, new_file_permissions);
}

int execute(std::string_view command_line) {
    parsed_command cmd = parse_command_line(command_line);
    if (cmd.program.empty()) {
        if (cmd.input.empty() && cmd.output.empty()) return run_interactive_shell();
        return 0;
    }

    owned_fd in, out;
    if (!cmd.input.empty()) {
        try {
            in.fd = open_redirection(cmd.input, O_RDONLY);
        } catch (const run_time_error&) {
            in.fd = -1;
        }
        if (in.fd < 0) {
            write_stdout(input_missing_message);
            return 1;
        }
    }
    if (!cmd.output.empty()) {
        int flags = O_WRONLY | O_CREAT | (cmd.append_output ? O_APPEND : O_TRUNC);
        try {
            out.fd = open_redirection(cmd.output, flags);
        } catch (const run_time_error&) {
            out.fd = -1;
        }
        if (out.fd < 0) {
            write_stdout(output_refused_message);
            return 1;
        }
    }
    auto report_not_found = [&] {
        if (out.fd >= 0)
            write_all(out.fd, not_found_message);
        else
            write_stdout(not_found_message);
        return 1;
    };

    std::optional<std::string> program = find_program(cmd.program);
    if (!program) return report_not_found();

    spawn_setup setup;
    if (in.fd >= 0) posix_spawn_file_actions_adddup2(&setup.actions, in.fd, STDIN_FILENO);
    if (out.fd >= 0) posix_spawn_file_actions_adddup2(&setup.actions, out.fd, STDOUT_FILENO);
    // Output the command line left to the console goes onto the page; standard input stays the
    // program's own, so the child still reads the keyboard.
    bool catch_output = out.fd < 0 && handle_is_console(STDOUT_FILENO);
    bool catch_errors = handle_is_console(STDERR_FILENO);
    std::optional<child_console_output> output;
    if (catch_output || catch_errors) {
        output.emplace();
        if (output->open()) {
            if (catch_output)
                posix_spawn_file_actions_adddup2(&setup.actions, output->child_end(),
                                                 STDOUT_FILENO);
            if (catch_errors)
                posix_spawn_file_actions_adddup2(&setup.actions, output->child_end(),
                                                 STDERR_FILENO);
        } else {
            output.reset(); // the child writes to the terminal itself, as before
        }
    }
    int code = 0;
    int err;
    {
        console_handed_over handed;
        if (output) output->start_drawing();
        err = spawn_and_wait(*program, cmd.arguments, setup, code, output ? &*output : nullptr);
    }
    if (err == ENOMEM || err == EAGAIN) raise_spawn_failure(err, *program);
    if (err != 0) return report_not_found(); // not a program the host can start
    return code;
}

} // namespace

namespace {
constexpr std::uint8_t byte_nul = 0x00;
constexpr std::uint8_t byte_bel = 0x07;
constexpr std::uint8_t byte_tab = 0x09;
constexpr std::uint8_t byte_lf = 0x0A;
constexpr std::uint8_t byte_cr = 0x0D;
constexpr std::uint8_t byte_can = 0x18;
constexpr std::uint8_t byte_sub = 0x1A;
constexpr std::uint8_t byte_esc = 0x1B;
constexpr std::uint8_t byte_del = 0x7F;
constexpr char unknown_glyph = '?';
constexpr int tab_width = 8;
// The code points of C1 controls: invisible, dropped like the other sequences.
constexpr char32_t first_c1 = 0x80;
constexpr char32_t last_c1 = 0x9F;
constexpr char32_t largest_code_point = 0x10FFFF;
constexpr std::uint8_t continuation_mask = 0xC0;
constexpr std::uint8_t continuation_bits = 0x80;

bool intermediate_byte(std::uint8_t b) {
    return b >= 0x20 && b <= 0x2F;
}
bool final_byte(std::uint8_t b) {
    return b >= 0x30 && b <= 0x7E;
}
bool csi_parameter_byte(std::uint8_t b) {
    return b >= 0x20 && b <= 0x3F;
}
bool csi_final_byte(std::uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}
} // namespace

void child_output_filter::reset() {
    mode_ = mode::text;
    utf8_value_ = 0;
    utf8_left_ = 0;
    utf8_minimum_ = 0;
    after_cr_ = false;
}

// A character left unfinished by the byte that interrupts it shows as one unknown glyph.
void child_output_filter::end_character(std::string& out) {
    if (utf8_left_ == 0) return;
    utf8_left_ = 0;
    out.push_back(unknown_glyph);
    after_cr_ = false;
}

void child_output_filter::text_byte(std::uint8_t b, std::string& out) {
    if (utf8_left_ > 0) {
        if ((b & continuation_mask) == continuation_bits) {
            utf8_value_ = (utf8_value_ << 6) | (b & 0x3F);
            if (--utf8_left_ > 0) return;
            char32_t cp = utf8_value_;
            after_cr_ = false;
            if (cp >= first_c1 && cp <= last_c1) return;
            bool found = false;
            std::uint8_t glyph = 0;
            if (cp >= utf8_minimum_ && cp <= largest_code_point)
                glyph = console::cp437_from_code_point(cp, found);
            out.push_back(found ? static_cast<char>(glyph) : unknown_glyph);
            return;
        }
        end_character(out); // and the byte starts afresh
    }
    if (b == byte_esc) {
        mode_ = mode::escape;
        return;
    }
    if (b == byte_nul || b == byte_del) return;
    if (b == byte_lf) {
        if (!after_cr_) out.push_back(static_cast<char>(byte_cr));
        out.push_back(static_cast<char>(byte_lf));
        after_cr_ = false;
        return;
    }
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
        after_cr_ = b == byte_cr;
        return;
    }
    after_cr_ = false;
    if (b >= 0xC2 && b <= 0xDF) {
        utf8_left_ = 1;
        utf8_value_ = b & 0x1F;
        utf8_minimum_ = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        utf8_left_ = 2;
        utf8_value_ = b & 0x0F;
        utf8_minimum_ = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        utf8_left_ = 3;
        utf8_value_ = b & 0x07;
        utf8_minimum_ = 0x10000;
    } else {
        out.push_back(unknown_glyph); // a stray continuation or a byte UTF-8 never uses
    }
}

std::string child_output_filter::feed(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto b = static_cast<std::uint8_t>(ch);
        switch (mode_) {
        case mode::text:
            text_byte(b, out);
            break;
        case mode::escape:
        case mode::escape_intermediate:
        case mode::csi:
            // As a terminal does: CAN and SUB cancel a sequence, Esc starts a new one, other
            // control bytes act in the middle of it.
            if (b == byte_can || b == byte_sub) {
                mode_ = mode::text;
            } else if (b == byte_esc) {
                mode_ = mode::escape;
            } else if (b < 0x20) {
                text_byte(b, out);
            } else if (mode_ == mode::escape) {
                if (b == '[')
                    mode_ = mode::csi;
                else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_')
                    mode_ = mode::string;
                else if (intermediate_byte(b))
                    mode_ = mode::escape_intermediate;
                else if (final_byte(b))
                    mode_ = mode::text;
                else { // not an escape sequence after all
                    mode_ = mode::text;
                    text_byte(b, out);
                }
            } else if (mode_ == mode::escape_intermediate) {
                if (!intermediate_byte(b)) {
                    mode_ = mode::text;
                    if (!final_byte(b)) text_byte(b, out);
                }
            } else if (!csi_parameter_byte(b)) {
                mode_ = mode::text;
                if (!csi_final_byte(b)) text_byte(b, out);
            }
            break;
        case mode::string:
            // OSC ends at BEL or ST (Esc \); DCS and the others at ST. Everything inside is
            // the terminal's business, never text.
            if (b == byte_bel || b == byte_can || b == byte_sub)
                mode_ = mode::text;
            else if (b == byte_esc)
                mode_ = mode::string_escape;
            break;
        case mode::string_escape:
            if (b == '\\') {
                mode_ = mode::text;
            } else {
                // Esc ended the string and starts a sequence of its own.
                mode_ = mode::escape;
                std::string rest = feed(std::string_view(&ch, 1));
                out += rest;
            }
            break;
        }
    }
    return out;
}

void show_child_output(std::string_view cp437) {
    while (!cp437.empty()) {
        std::size_t tab = cp437.find(static_cast<char>(byte_tab));
        bios::teletype(cp437.substr(0, tab), child_output_attribute);
        if (tab == std::string_view::npos) return;
        int row = 0, column = 0;
        bios::get_cursor_position(row, column);
        int blanks = tab_width - column % tab_width;
        bios::teletype(std::string(static_cast<std::size_t>(blanks), ' '), child_output_attribute);
        cp437.remove_prefix(tab + 1);
    }
}

parsed_command parse_command_line(std::string_view line) {
    parsed_command cmd;
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < line.size() && blank(line[i]))
            ++i;
    };
    auto word = [&] {
        std::size_t start = i;
        while (i < line.size() && !blank(line[i]) && line[i] != '<' && line[i] != '>')
            ++i;
        return std::string(line.substr(start, i - start));
    };
    bool have_program = false;
    for (;;) {
        skip_blanks();
        if (i >= line.size()) break;
        char c = line[i];
        if (c == '<') {
            ++i;
            skip_blanks();
            std::string target = word();
            if (!target.empty()) cmd.input = target;
        } else if (c == '>') {
            ++i;
            bool append = i < line.size() && line[i] == '>';
            if (append) ++i;
            skip_blanks();
            std::string target = word();
            if (!target.empty()) {
                cmd.output = target;
                cmd.append_output = append;
            }
        } else if (!have_program) {
            cmd.program = word();
            have_program = true;
        } else {
            cmd.arguments.push_back(word());
        }
    }
    return cmd;
}

void run_exec_request(exec_request& request) {
    int code = 0;
    try {
        code = runner ? runner(request.command_line) : execute(request.command_line);
    } catch (...) {
        // The child's end is still issued, so a hook counting children stays in step.
        issue_child_end(0);
        throw;
    }
    issue_child_end(code);
    request.exit_code = code;
}

bool interactive_shell_possible() {
    return !machine().console_on_socket();
}

int run_command_line(std::string_view command_line) {
    exec_request request{command_line};
    if (!pc::get_vector(int_dos)) {
        request.exit_code = runner ? runner(command_line) : execute(command_line);
        return request.exit_code;
    }
    struct clear_request {
        ~clear_request() { set_exec_request(nullptr); }
    } clear;
    set_exec_request(&request);
    regs r;
    r.ax = exec_function;
    int86(int_dos, r);
    return request.exit_code;
}

void set_command_runner(command_runner r) {
    runner = r;
}

} // namespace pc::dos
