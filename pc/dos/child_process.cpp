#include "pc/dos/child_process.hpp"

#include "pc/bios/bios.hpp"
#include "pc/console/console.hpp"
#include "pc/console/render.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/child_output.hpp"
#include "pc/dos/dos_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pc::dos {

namespace {

constexpr const char* controlling_terminal = "/dev/tty";
// A child still running after a hang-up gets this long to end before it is killed.
constexpr std::int64_t hangup_grace_ns = 2'000'000'000;
constexpr int fallback_poll_ms = 100;
constexpr int signal_exit_base = 128;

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
                   spawn_setup& setup, int& exit_code, child_console_output* output) {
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

} // namespace

int run_child(const child_program& child, int& exit_code) {
    // The child inherits the host lines: what the program sent on them goes out before the
    // child's own bytes.
    flush_sources_to_host();
    spawn_setup setup;
    if (child.input >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, child.input, STDIN_FILENO);
    if (child.output >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, child.output, STDOUT_FILENO);
    if (child.errors >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, child.errors, STDERR_FILENO);
    std::optional<child_console_output> caught;
    if (child.page_output || child.page_errors) {
        caught.emplace();
        if (caught->open()) {
            if (child.page_output)
                posix_spawn_file_actions_adddup2(&setup.actions, caught->child_end(),
                                                 STDOUT_FILENO);
            if (child.page_errors)
                posix_spawn_file_actions_adddup2(&setup.actions, caught->child_end(),
                                                 STDERR_FILENO);
        } else {
            caught.reset(); // the child writes to the terminal itself
        }
    }
    console_handed_over handed;
    if (caught) caught->start_drawing();
    return spawn_and_wait(child.path, child.arguments, setup, exit_code,
                          caught ? &*caught : nullptr);
}

} // namespace pc::dos
