#include "pc/dos/dos.hpp"

#include "pc/bios/bios.hpp"
#include "pc/console/console.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/program.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/command.hpp"
#include "pc/dos/dos_internal.hpp"
#include "pc/dos/log.hpp"
#include "pc/dos/scratch.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace pc::dos {

namespace {

constexpr int reported_major = 6;
constexpr int reported_minor = 22;
constexpr int default_retries = 3;
constexpr int default_delay = 1;

// Subfunctions and register values of the services below.
constexpr std::uint8_t fn_get_time = 0x2C;
constexpr std::uint8_t fn_get_return_code = 0x4D;
constexpr std::uint8_t ioctl_set_sharing_retry = 0x0B;
constexpr std::uint8_t exec_load_and_run = 0x00;
constexpr std::uint8_t desqview_get_version = 0x01;
constexpr std::uint8_t desqview_get_video_buffer = 0x04;
constexpr std::uint16_t desqview_cx = 0x4445; // "DE"
constexpr std::uint16_t desqview_dx = 0x5351; // "SQ"
constexpr std::uint8_t desqview_major = 2;
constexpr std::uint8_t desqview_minor = 0x26;
constexpr std::uint16_t multiplex_share_check = 0x1000;
constexpr std::uint8_t installed = 0xFF;
constexpr std::uint8_t refused = 0xFF;
constexpr std::uint16_t error_invalid_function = 0x01;
constexpr std::uint8_t video_attribute = 0x07;

struct dos_state {
    int retries = default_retries;
    int delay = default_delay;
    int busy = 0;
    int last_child_code = 0;
    bool child_ending = false;
    int pending_scan = -1; // second byte of an extended key for function 07h
    bool break_checking = false;
    // Side structures: what the 16-bit registers cannot carry.
    interrupt_handler vector_in = nullptr;
    interrupt_handler vector_out = nullptr;
    exec_request* exec = nullptr;
};

dos_state state;
std::string tail;

// The DOS busy flag is up while a DOS function of ours runs.
struct in_dos {
    in_dos() { ++state.busy; }
    ~in_dos() { --state.busy; }
    in_dos(const in_dos&) = delete;
    in_dos& operator=(const in_dos&) = delete;
};

void fail(regs& r, std::uint16_t error) {
    r.ax = error;
    r.carry = true;
}

void program_end(std::uint8_t code) {
    if (state.child_ending) {
        // The child program's end, issued on its behalf: DOS returns to the parent.
        state.child_ending = false;
        state.last_child_code = code;
        return;
    }
    terminate_program(code);
}

void dos_handler(regs& r) {
    in_dos busy;
    r.carry = false;
    switch (r.ah()) {
    case fn_terminate:
        program_end(0);
        break;
    case fn_set_vector:
        pc::set_vector(r.al(), state.vector_in);
        state.vector_in = nullptr;
        break;
    case fn_get_date: {
        int y = clock::year(), m = clock::month(), d = clock::day();
        // Day of the week, Sunday 0 (Zeller's congruence on the Gregorian calendar).
        int yy = m < 3 ? y - 1 : y, mm = m < 3 ? m + 12 : m;
        int h = (d + 13 * (mm + 1) / 5 + yy + yy / 4 - yy / 100 + yy / 400) % 7; // 0 = Saturday
        r.set_al(static_cast<std::uint8_t>((h + 6) % 7));
        r.cx = static_cast<std::uint16_t>(y);
        r.dx = static_cast<std::uint16_t>((m << 8) | d);
        break;
    }
    case fn_desqview:
        // Function 2Bh is "set date"; DESQview answers its own signature in CX:DX. The PC's date
        // comes from the host and is not set by programs: a plain set date is refused (AL FFh).
        if (r.cx == desqview_cx && r.dx == desqview_dx && machine().desqview) {
            if (r.al() == desqview_get_version) {
                r.bx = static_cast<std::uint16_t>((desqview_major << 8) | desqview_minor);
                r.set_al(0);
                break;
            }
            if (r.al() == desqview_get_video_buffer) {
                // DESQview's window buffer is the adapter's own page: the console shows what
                // programs write there, so no separate buffer is needed.
                r.dx = bios::adapter_segment();
                r.set_al(0);
                break;
            }
        }
        r.set_al(refused);
        break;
    case fn_get_time: {
        int s = clock::clock_second();
        r.cx = static_cast<std::uint16_t>(((s / 3600) << 8) | (s / 60 % 60));
        r.dx = static_cast<std::uint16_t>((s % 60) << 8);
        break;
    }
    case fn_version:
        r.ax = static_cast<std::uint16_t>((reported_minor << 8) | reported_major);
        r.bx = 0;
        r.cx = 0;
        break;
    case fn_break_check:
        if (r.al() == 0)
            r.dx = static_cast<std::uint16_t>((r.dx & 0xFF00) | (state.break_checking ? 1 : 0));
        else if (r.al() == 1)
            state.break_checking = (r.dl() & 1) != 0;
        else
            fail(r, error_invalid_function);
        break;
    case fn_get_vector:
        state.vector_out = pc::get_vector(r.al());
        break;
    case fn_ioctl:
        if (r.al() == ioctl_set_sharing_retry) {
            state.retries = r.dx;
            state.delay = r.cx;
        } else {
            fail(r, error_invalid_function);
        }
        break;
    case fn_exec:
        if (r.al() != exec_load_and_run || state.exec == nullptr) {
            fail(r, error_invalid_function);
            break;
        }
        run_exec_request(*state.exec);
        break;
    case fn_exit:
        program_end(r.al());
        break;
    case fn_get_return_code:
        r.ax = static_cast<std::uint16_t>(state.last_child_code & 0xFF);
        break;
    default:
        fail(r, error_invalid_function);
        break;
    }
}

void program_end_handler(regs&) {
    program_end(0);
}

void idle_handler(regs&) {
    safe_point();
}

void multiplex_handler(regs& r) {
    if (r.ax == multiplex_share_check) r.set_al(machine().share ? installed : 0);
}

// What a hang-up does while nothing else has taken the event over: the program ends.
void end_on_hangup() {
    end_program(0);
}

} // namespace

void issue_child_end(int exit_code) {
    regs r;
    r.ax = static_cast<std::uint16_t>((fn_exit << 8) | (exit_code & 0xFF));
    state.child_ending = true;
    int86(int_dos, r);
    // A hook that swallowed the call leaves the mark; it must not make the program's own end a
    // child's.
    state.child_ending = false;
}

void set_exec_request(exec_request* request) {
    state.exec = request;
}

void install_dos() {
    pc::set_vector(int_program_end, program_end_handler);
    pc::set_vector(int_dos, dos_handler);
    pc::set_vector(int_idle, idle_handler);
    pc::set_vector(int_multiplex, multiplex_handler);
    if (!hangup_handler()) set_hangup_handler(end_on_hangup);
}

void reset_dos() {
    state = dos_state{};
    tail.clear();
    reset_files();
    reset_scratch_directory();
    set_sysop_console_for_test(std::nullopt);
    set_command_runner(nullptr);
}

const std::string& command_tail() {
    return tail;
}

void set_command_tail(std::string text) {
    tail = std::move(text);
}

void end_program(int exit_code) {
    regs r;
    r.ax = static_cast<std::uint16_t>((fn_exit << 8) | (exit_code & 0xFF));
    int86(int_dos, r);
    // Nobody ended the program (an empty vector, or a hook that did not pass the call on).
    terminate_program(exit_code);
}

void set_vector(std::uint8_t number, interrupt_handler handler) {
    if (!pc::get_vector(int_dos)) {
        pc::set_vector(number, handler);
        return;
    }
    regs r;
    r.ax = static_cast<std::uint16_t>((fn_set_vector << 8) | number);
    state.vector_in = handler;
    int86(int_dos, r);
    state.vector_in = nullptr;
}

interrupt_handler get_vector(std::uint8_t number) {
    if (!pc::get_vector(int_dos)) return pc::get_vector(number);
    regs r;
    r.ax = static_cast<std::uint16_t>((fn_get_vector << 8) | number);
    state.vector_out = nullptr;
    int86(int_dos, r);
    return state.vector_out;
}

int version_major() {
    return reported_major;
}
int version_minor() {
    return reported_minor;
}

// The programs ask as on DOS, through the interrupts, so a program that hooked them is asked too.
bool share_installed() {
    regs r;
    r.ax = multiplex_share_check;
    int86(int_multiplex, r);
    return r.al() == installed;
}

void set_sharing_retry(int retries, int delay) {
    regs r;
    r.ax = static_cast<std::uint16_t>((fn_ioctl << 8) | ioctl_set_sharing_retry);
    r.dx = static_cast<std::uint16_t>(retries);
    r.cx = static_cast<std::uint16_t>(delay);
    int86(int_dos, r);
}

int sharing_retries() {
    return state.retries;
}
int sharing_delay() {
    return state.delay;
}

namespace {
regs desqview_call(std::uint8_t function) {
    regs r;
    r.ax = static_cast<std::uint16_t>((fn_desqview << 8) | function);
    r.cx = desqview_cx;
    r.dx = desqview_dx;
    int86(int_dos, r);
    return r;
}
} // namespace

bool desqview_present() {
    return desqview_call(desqview_get_version).al() != refused;
}

std::uint16_t desqview_video_segment() {
    return desqview_call(desqview_get_video_buffer).dx;
}

bool dos_busy() {
    return state.busy != 0;
}

void idle() {
    regs r;
    int86(int_idle, r);
}

bool line_on_standard_handles() {
    for (const std::string& c : machine().com)
        if (c == "stdio" || c == "stdio,telnet") return true;
    return false;
}

namespace {
// Standard output is the console device (as DOS's CON, written through the BIOS teletype onto
// the page) when it is the terminal the console shows, or when a caller's line holds the
// standard handles and output was not redirected to a file or the null device: the caller must
// never receive the program's own messages. Otherwise it goes to the file or pipe.
bool stdout_is_console() {
    if (line_on_standard_handles()) {
        struct stat st {};
        if (fstat(STDOUT_FILENO, &st) != 0) return true;
        bool redirected = S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(STDOUT_FILENO));
        return !redirected;
    }
    return isatty(STDOUT_FILENO) && console::attached();
}
} // namespace

void write_stdout(std::string_view bytes) {
    safe_point();
    note_progress();
    if (stdout_is_console()) {
        bios::teletype(bytes, video_attribute);
        return;
    }
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            raise_run_time_error(rte::device_io_error, "standard output");
        }
    }
}

int read_key_no_echo() {
    if (state.pending_scan >= 0) {
        int scan = state.pending_scan;
        state.pending_scan = -1;
        return scan;
    }
    std::uint16_t key = bios::read_key();
    int character = key & 0xFF;
    if (character == 0) state.pending_scan = key >> 8;
    return character;
}

std::string read_console_line(int max_length, std::uint8_t attribute) {
    constexpr int enter = 0x0D;
    constexpr int backspace = 0x08;
    constexpr int first_printable = 0x20;
    std::string line;
    for (;;) {
        std::uint16_t key = bios::read_key();
        int character = key & 0xFF;
        if (character == 0) continue; // extended keys have no place in a typed line
        if (character == enter) {
            bios::teletype("\r\n", attribute);
            return line;
        }
        if (character == backspace) {
            if (!line.empty()) {
                line.pop_back();
                bios::teletype("\b \b", attribute);
            }
            continue;
        }
        if (character < first_printable) continue;
        if (static_cast<int>(line.size()) >= max_length) {
            bios::beep();
            continue;
        }
        line.push_back(static_cast<char>(character));
        bios::teletype(std::string_view(&line.back(), 1), attribute);
    }
}

} // namespace pc::dos
