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
#include <sys/ioctl.h>
#include <sys/prctl.h>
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
// What a child is sent when its parent ends: the hang-up it would get from the line.
constexpr int parent_death_signal = SIGHUP;
// A child that could not become the program (its exec failed, or its parent was already gone).
constexpr int child_failed_code = 127;
// Signals a child starts with in their default handling, whatever the parent set.
constexpr int defaulted_signals[] = {SIGHUP,  SIGTERM, SIGPIPE, SIGINT,
                                     SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

// Puts SIGINT and SIGQUIT aside while a child runs in the terminal's normal mode: Ctrl-C there
// is meant for the child, as on DOS, and must not end the parent. SIGTTOU too: while the child's
// group holds the terminal's foreground the parent is in the background, and handing the
// foreground back (or drawing the child's output) must not stop it.
struct parent_signals_aside {
    struct sigaction saved_int {
    }, saved_quit{}, saved_ttou{};
    parent_signals_aside() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &saved_int);
        sigaction(SIGQUIT, &ignore, &saved_quit);
        sigaction(SIGTTOU, &ignore, &saved_ttou);
    }
    ~parent_signals_aside() {
        sigaction(SIGINT, &saved_int, nullptr);
        sigaction(SIGQUIT, &saved_quit, nullptr);
        sigaction(SIGTTOU, &saved_ttou, nullptr);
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
        // Non-blocking, as the console writes: a sysop terminal that stops reading (Scroll Lock,
        // a stopped ssh client) must not stop the program, and with it the child, whose output
        // it would no longer take in.
        terminal_.fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        shown_ = console::current_page();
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

    // Only on a terminal that shows the whole page; a smaller one shows the console's notice,
    // and the repaint after the child shows the page when the window is large enough again.
    void draw() {
        if (terminal_.fd < 0) return;
        winsize ws{};
        if (::ioctl(terminal_.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
            (ws.ws_row < console::frame_rows || ws.ws_col < console::frame_columns))
            return;
        console::frame next = console::current_page();
        const std::string bytes = console::render(shown_, next);
        shown_ = next;
        // What the terminal shows is unknown after a write it did not take whole: the next draw
        // is of the whole page, the latest one, as the console draws for a terminal that lags.
        if (!write_all(terminal_.fd, bytes)) shown_.known = false;
    }

    owned_fd reader_;
    owned_fd child_;
    owned_fd terminal_;
    child_output_filter filter_;
    console::frame shown_;
};

// The child's process group, or the child alone should it lead none.
void signal_group(pid_t pid, int sig) {
    if (kill(-pid, sig) != 0) kill(pid, sig);
}

// Waits for the child, showing its console output as it comes. A hang-up of the parent is passed
// on to the child's whole process group (a converter's own children too); when the child has ended
// or the grace time is over, whatever is left of the group is killed, so nothing the child started
// outlives the session. The child is reaped only after that: until then its process group cannot
// be another's.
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
            signal_group(pid, SIGHUP);
            passed_on = true;
            kill_at = clock::monotonic_ns() + hangup_grace_ns;
        }
        siginfo_t info{};
        int w = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (w == 0 && info.si_pid == pid) {
            if (passed_on) signal_group(pid, SIGKILL);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (output) output->pump(); // what the child wrote last
            return exit_code_of(status);
        }
        if (w < 0 && errno != EINTR) return 0; // not our child any more
        if (passed_on && !killed && clock::monotonic_ns() >= kill_at) {
            signal_group(pid, SIGKILL);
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

// What the child gets besides its program: the descriptors that become its standard handles (-1
// keeps the parent's), and the controlling terminal whose foreground its process group takes for
// its run (-1: none).
struct start_plan {
    int handles[3] = {-1, -1, -1};
    int terminal = -1;
};

// The child's side, between fork and exec: only calls that are safe there. The child leads a
// process group of its own, so a hang-up reaches everything it starts; it is sent the hang-up
// signal when the parent ends, however the parent ends (killed too), so no sender goes on sending
// for a door that is gone; and it starts with the host's default signal handling, whatever the
// parent set. An exec that fails reports its error number on error_fd.
[[noreturn]] void become_child(const char* path, char* const argv[], const start_plan& plan,
                               pid_t parent, int error_fd) {
    setpgid(0, 0);
    if (prctl(PR_SET_PDEATHSIG, parent_death_signal) != 0 || getppid() != parent)
        _exit(child_failed_code);                               // the parent is already gone
    if (plan.terminal >= 0) tcsetpgrp(plan.terminal, getpid()); // SIGTTOU is ignored here
    for (int handle = 0; handle < 3; ++handle) {
        const int fd = plan.handles[handle];
        if (fd < 0) continue;
        if (fd == handle)
            fcntl(fd, F_SETFD, 0); // kept across exec
        else
            dup2(fd, handle);
    }
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig : defaulted_signals)
        sigaction(sig, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, environ);
    int err = errno;
    [[maybe_unused]] ssize_t n = write(error_fd, &err, sizeof err);
    _exit(child_failed_code);
}

// Starts the child; 0 with pid set, or the error number of the fork or of the exec.
int start_child(const std::string& path, char* const argv[], const start_plan& plan, pid_t& pid) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    // No handler of the parent's may run in the child before its dispositions are reset.
    sigset_t all, saved;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &saved);
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        ::close(report[0]);
        become_child(path.c_str(), argv, plan, parent, report[1]);
    }
    const int fork_error = errno;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return fork_error;
    }
    // Done on both sides, so the group and the terminal are the child's whichever runs first.
    setpgid(pid, pid);
    if (plan.terminal >= 0) tcsetpgrp(plan.terminal, pid);
    int err = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n != static_cast<ssize_t>(sizeof err)) return 0;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err != 0 ? err : ENOEXEC;
}

// The controlling terminal, when this program's process group holds its foreground: the child's
// group takes it over for its run, as a shell hands the terminal to a job. -1 otherwise.
int foreground_terminal() {
    int fd = ::open(controlling_terminal, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (tcgetpgrp(fd) != getpgrp()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Starts the program and waits; the start's own error number, or 0 with the exit code set.
int start_and_wait(const std::string& path, const std::vector<std::string>& arguments,
                   start_plan& plan, int& exit_code, child_console_output* output) {
    std::vector<char*> argv;
    std::string argv0 = path;
    argv.push_back(argv0.data());
    std::vector<std::string> args = arguments;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    parent_signals_aside aside;
    owned_fd terminal;
    terminal.fd = foreground_terminal();
    plan.terminal = terminal.fd;
    pid_t pid = 0;
    int err = start_child(path, argv.data(), plan, pid);
    if (output) output->child_started();
    if (err == 0) exit_code = wait_for_child(pid, output);
    // The terminal's foreground comes back before the console takes the terminal back.
    if (terminal.fd >= 0) tcsetpgrp(terminal.fd, getpgrp());
    return err;
}

} // namespace

int run_child(const child_program& child, int& exit_code) {
    // The child inherits the host lines: what the program sent on them goes out before the
    // child's own bytes.
    flush_sources_to_host();
    start_plan plan;
    plan.handles[STDIN_FILENO] = child.input;
    plan.handles[STDOUT_FILENO] = child.output;
    plan.handles[STDERR_FILENO] = child.errors;
    std::optional<child_console_output> caught;
    if (child.page_output || child.page_errors) {
        caught.emplace();
        if (caught->open()) {
            if (child.page_output) plan.handles[STDOUT_FILENO] = caught->child_end();
            if (child.page_errors) plan.handles[STDERR_FILENO] = caught->child_end();
        } else {
            caught.reset(); // the child writes to the terminal itself
        }
    }
    console_handed_over handed;
    if (caught) caught->start_drawing();
    return start_and_wait(child.path, child.arguments, plan, exit_code,
                          caught ? &*caught : nullptr);
}

} // namespace pc::dos
