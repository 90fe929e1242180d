#include "pc/dos/command.hpp"

#include "pc/console/console.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/child_process.hpp"
#include "pc/dos/command_line.hpp"
#include "pc/dos/dos.hpp"
#include "pc/dos/dos_internal.hpp"
#include "pc/dos/files.hpp"
#include "pc/dos/program_search.hpp"
#include "pc/hw/cpu.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace pc::dos {

namespace {

constexpr std::uint16_t exec_function = 0x4B00;
constexpr const char* not_found_message = "Bad command or file name\r\n";
constexpr const char* input_missing_message = "File not found\r\n";
constexpr const char* output_refused_message = "File creation error\r\n";
constexpr const char* null_device = "/dev/null";
constexpr const char* fallback_shell = "/bin/sh";
constexpr const char* controlling_terminal = "/dev/tty";
constexpr mode_t new_file_permissions = 0666;

command_runner runner = nullptr;

bool is_null_device(std::string_view name) {
    return same_dos_name(name, "NUL") || same_dos_name(name, "NUL:");
}

// Whether a child writing to this standard handle would write to the console, so that its output
// belongs on the page: the handle is a terminal and the console is attached, as for the
// program's own output. With a caller's line on the standard handles they are the line itself,
// which a child driving the port (the sender) must keep as it is: they are left to the child.
bool handle_is_console(int fd) {
    if (line_on_standard_handles()) return false;
    return isatty(fd) && console::attached();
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
    owned_fd terminal;
    terminal.fd = ::open(terminal_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.fd < 0) raise_run_time_error(rte::illegal_function_call, terminal_path);
    child_program child;
    child.path = shell;
    child.input = child.output = child.errors = terminal.fd;
    int code = 0;
    int err = run_child(child, code);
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

    // Output the command line left to the console goes onto the page; standard input stays the
    // program's own, so the child still reads the keyboard.
    child_program child;
    child.path = *program;
    child.arguments = cmd.arguments;
    child.input = in.fd;
    child.output = out.fd;
    child.page_output = out.fd < 0 && handle_is_console(STDOUT_FILENO);
    child.page_errors = handle_is_console(STDERR_FILENO);
    int code = 0;
    int err = run_child(child, code);
    if (err == ENOMEM || err == EAGAIN) raise_spawn_failure(err, *program);
    if (err != 0) return report_not_found(); // not a program the host can start
    return code;
}

} // namespace

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false; // gone, or (non-blocking) full for now: what is left is not sent
    }
    return true;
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
