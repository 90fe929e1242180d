#include "pc/dos/command.hpp"

#include "pc/console/console.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/program.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/dos.hpp"
#include "pc/dos/dos_internal.hpp"
#include "pc/dos/files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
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

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool is_null_device(std::string_view name) {
    return same_name(name, "NUL") || same_name(name, "NUL:");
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
        if (word.size() > e.size() && same_name(word.substr(word.size() - e.size()), e))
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
            if (same_name(entry, name) && (!best || entry < *best) &&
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

// Waits for the child. A hang-up of the parent is passed on to the child; one that does not end
// within the grace time is killed, so no child outlives the session.
int wait_for_child(pid_t pid) {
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
        if (w == pid) return exit_code_of(status);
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
        ::poll(fds.data(), fds.size(), timeout);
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
                   spawn_setup& setup, int& exit_code) {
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
    if (err != 0) return err;
    exit_code = wait_for_child(pid);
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
    if (settings.headless() || !console::attached()) return -1;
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
    int code = 0;
    int err;
    {
        console_handed_over handed;
        err = spawn_and_wait(*program, cmd.arguments, setup, code);
    }
    if (err == ENOMEM || err == EAGAIN) raise_spawn_failure(err, *program);
    if (err != 0) return report_not_found(); // not a program the host can start
    return code;
}

} // namespace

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
