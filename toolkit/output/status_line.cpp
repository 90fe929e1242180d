// The sysop's two-row status bar in the status window: who is on, at what speed, with which
// terminal, the time left, what the door is doing, the BBS toggles and the clock.
#include "toolkit/output/output.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "toolkit/dropfile/caller_record.hpp"
#include "toolkit/output/local_screen.hpp"
#include "toolkit/setup/startup.hpp"

#include <string>

namespace halyard {

namespace {

constexpr int bar_foreground = 0, bar_background = 7;                // black on light grey
constexpr int node_foreground = 14, node_background = 4;             // yellow on red
constexpr int label_foreground = 1;                                  // blue on the bar
constexpr int sysop_flag_foreground = 23, sysop_flag_background = 0; // blinking light grey
constexpr int top_row = 24, bottom_row = 25;
constexpr int name_column = 3;
constexpr int flags_column = 40, terminal_column = 46, time_left_column = 62;
constexpr int entry_time_column = 68;
constexpr int last_column = 80;
constexpr int status_width = 48;
constexpr std::size_t clock_hh_mm = 5;
constexpr std::string_view product_label = " Halyard 4.0B";

constexpr int graphics_ansi = 1, graphics_avatar = 2;

void bar_colour() {
    set_local_colour(bar_foreground, bar_background);
}

std::string node_field() {
    if (!startup.network_mode) return "  ";
    std::string node = std::to_string(caller.node_number);
    if (node.size() == 1) node += ' ';
    return node;
}

std::string toggle_flags() {
    std::string flags = "(";
    if (caller.printer_on == toggle_on) flags += 'P';
    if (caller.page_bell == toggle_on) flags += 'B';
    if (caller.caller_alarm == toggle_on) flags += 'A';
    return flags + ")";
}

std::string_view terminal_name() {
    if (caller.graphics_mode == graphics_avatar) return "(AVT)";
    if (caller.graphics_mode == graphics_ansi) return "(GR)";
    return "(NGR)";
}

void draw_top_row() {
    locate_local(top_row, 1);
    if (startup.network_mode)
        set_local_colour(node_foreground, node_background);
    else
        bar_colour();
    print_local(node_field(), 0);
    locate_local(top_row, name_column);
    bar_colour();
    const std::string line =
        caller.baud_rate == local_baud ? std::string("Local") : std::to_string(caller.baud_rate);
    print_local(" (" + line + ") " + caller.caller_name, 0);
    tab_local(flags_column);
    print_local(toggle_flags(), 0);
    tab_local(terminal_column);
    print_local(terminal_name(), 0);
    tab_local(time_left_column);
    print_local("Timeleft : " + number_text(caller.minutes_left), 0);
    tab_local(last_column);
}

void draw_bottom_row() {
    locate_local(bottom_row, 1);
    set_local_colour(label_foreground, bar_background);
    print_local(product_label, 0);
    bar_colour();
    const std::string status = output.status_text + " " + output.status_detail;
    const int length = static_cast<int>(status.size());
    const std::size_t centring =
        length < status_width ? static_cast<std::size_t>((status_width - length) / 2) : 0;
    print_local(std::string(centring, ' ') + status, 0);
    tab_local(entry_time_column);
    print_local(caller.entry_time, 0);
    if (caller.sysop_exit == toggle_on || caller.sysop_next == toggle_on) {
        set_local_colour(sysop_flag_foreground, sysop_flag_background);
        if (caller.sysop_exit == toggle_on) print_local("X", 0);
        if (caller.sysop_next == toggle_on) print_local("N", 0);
        bar_colour();
    } else {
        print_local(" ", 0);
    }
    print_local(pc::clock::time_text().substr(0, clock_hh_mm), 0);
    tab_local(last_column);
}

} // namespace

void draw_status_line() {
    const text_window& main = text_window_number(main_window);
    const int row = main.row, column = main.column;
    pc::bios::set_cursor_visible(false);
    startup.active_window = status_window;
    draw_top_row();
    draw_bottom_row();
    pc::bios::set_cursor_visible(true);
    startup.active_window = main_window;
    locate_local(row, column);
}

} // namespace halyard
