// The sysop's extended keys of the local keyboard: the BBS's toggles, the return to the BBS and
// the DOS shell. F10 (the chat) is taken by the input wait before it gets here.
#include "toolkit/input/input.hpp"
#include "toolkit/input/key_codes.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/startup_settings.hpp"

#include "pc/dos/command.hpp"

namespace halyard {

namespace {

constexpr int with_bell = 1;
constexpr int no_bell = 0;

// -1 and 0 swap; any other value was not set by the BBS as a toggle and is left alone.
bool toggle(int& field) {
    if (field == toggle_on) {
        field = toggle_off;
    } else if (field == toggle_off) {
        field = toggle_on;
    } else {
        return false;
    }
    return true;
}

void toggle_and_redraw(int& field) {
    if (toggle(field)) draw_status_line();
}

// What the BBS does after this caller: exit or next caller, never both. The other choice goes
// off even when the chosen one holds a value that is no toggle; the bar is redrawn whenever
// either changed, so it never shows a stale flag.
void choose_after_caller(int& chosen, int& other) {
    const bool toggled = toggle(chosen);
    const bool other_changed = other != toggle_off;
    other = toggle_off;
    if (toggled || other_changed) draw_status_line();
}

[[noreturn]] void return_to_bbs() {
    new_lines(3);
    print_text("Sysop requested you return to " + startup.bbs_name + "...", with_bell, 1,
               colour::light_red);
    caller.carrier_lost = 1;
    end_session();
}

// The sysop alone is told, on the local screen, in light red; the caller sees nothing of it and
// the session goes on.
void no_shell_here() {
    set_local_colour(colour::light_red, output.current_background);
    print_local("\r\nNo DOS shell: this console is a socket, not a terminal.", 1);
    set_local_colour(output.current_foreground, output.current_background);
}

void dos_shell(std::int64_t& inactivity_deadline) {
    if (!pc::dos::interactive_shell_possible()) {
        no_shell_here();
        return;
    }
    new_lines(2);
    print_text("Sysop has exited to DOS, please wait...", no_bell, 1, colour::light_cyan);
    save_screen();
    // The port stays open with the modem's lines as they are; the driver only stops serving it,
    // so the caller's line is kept while the sysop is away. A local session's port 0 is refused.
    const int port = static_cast<int>(caller.comm_port);
    port_suspend(port);
    // A shell that cannot start raises its run-time error from here to the program's error
    // handler: the port stays suspended and the screen saved, as the door is closing anyway.
    pc::dos::run_command_line("");
    port_resume(port);
    restore_screen();
    new_lines(2);
    print_text("Thank you for waiting!", no_bell, 1, colour::light_cyan);
    // The time in DOS counts against the caller's minutes, not as keyboard inactivity.
    inactivity_deadline = session_second() + input.inactivity_seconds;
}

} // namespace

void sysop_key(std::string_view key, std::int64_t& inactivity_deadline) {
    if (!key_code::is_extended(key)) return;
    switch (static_cast<unsigned char>(key[1])) {
    case key_code::scan_f3:
        toggle_and_redraw(caller.printer_on);
        break;
    case key_code::scan_f4:
        toggle_and_redraw(caller.page_bell);
        break;
    case key_code::scan_f7:
        toggle_and_redraw(caller.caller_alarm);
        break;
    case key_code::scan_alt_x:
        choose_after_caller(caller.sysop_exit, caller.sysop_next);
        break;
    case key_code::scan_alt_n:
        choose_after_caller(caller.sysop_next, caller.sysop_exit);
        break;
    case key_code::scan_f8:
        return_to_bbs();
    case key_code::scan_f5:
        dos_shell(inactivity_deadline);
        break;
    default:
        break;
    }
}

} // namespace halyard
