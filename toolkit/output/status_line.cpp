// The sysop's two-row status bar in the status window: who is on, at what speed, with which
// terminal, the time left, what the door is doing, the BBS toggles and the clock.
#include "toolkit/output/output.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/memory.hpp"
#include "toolkit/output/local_screen.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace halyard {

namespace {

constexpr int bar_foreground = colour::black, bar_background = colour::light_grey;
constexpr int node_foreground = colour::yellow, node_background = colour::red;
constexpr int label_foreground = colour::blue; // on the bar's background
constexpr int sysop_flag_foreground = colour::light_grey + colour::blinking,
              sysop_flag_background = colour::black;
constexpr int top_row = 24, bottom_row = 25;
constexpr int name_column = 3;
constexpr int flags_column = 40, terminal_column = 46, time_left_column = 62;
constexpr int entry_time_column = 68;
constexpr int last_column = 80;
constexpr int status_width = 48;
constexpr std::string_view product_label = " Halyard 4.0B";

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
    if (caller.graphics_mode == graphics::avatar) return "(AVT)";
    if (caller.graphics_mode == graphics::ansi) return "(GR)";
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

// Everything of the bar but the clock: the bottom row up to where the clock goes.
void draw_bottom_row_fields() {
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
}

// The clock as "hh:mm", read like every clock read (a safe point).
void draw_clock() {
    print_local(clock_text(), 0);
    tab_local(last_column);
}

// What the bar's fields (all but the clock) are drawn from, listed once. Two draws from equal
// inputs write the same cells with the same values and leave the status window alike.
struct bar_inputs {
    bool network_mode = false;
    long node_number = 0;
    std::int32_t baud_rate = 0;
    std::string caller_name;
    int printer_on = 0, page_bell = 0, caller_alarm = 0;
    graphics graphics_mode = graphics::plain;
    long minutes_left = 0;
    std::string status_text, status_detail, entry_time;
    int sysop_exit = 0, sysop_next = 0;
    std::uint16_t video_segment = 0;
    int top = 0, bottom = 0, left = 0, right = 0;

    bool operator==(const bar_inputs&) const = default;

    // Takes the inputs from the state as it is now. Assigned field by field into a copy that is
    // kept, so its texts reuse their storage and a redraw allocates nothing.
    void take_current() {
        const text_window& w = text_window_number(status_window);
        network_mode = startup.network_mode;
        node_number = caller.node_number;
        baud_rate = caller.baud_rate;
        caller_name = caller.caller_name;
        printer_on = caller.printer_on;
        page_bell = caller.page_bell;
        caller_alarm = caller.caller_alarm;
        graphics_mode = caller.graphics_mode;
        minutes_left = caller.minutes_left;
        status_text = output.status_text;
        status_detail = output.status_detail;
        entry_time = caller.entry_time;
        sysop_exit = caller.sysop_exit;
        sysop_next = caller.sysop_next;
        video_segment = startup.video_segment;
        top = w.top;
        bottom = w.bottom;
        left = w.left;
        right = w.right;
    }
};

// A run of written cells of the page and the bytes the draw left in them.
struct cell_span {
    std::uint16_t offset; // byte offset in the video page
    std::string bytes;
};

// The last draw of the fields, when it was made of plain cell writes only: redrawing from the
// same inputs copies its cells back instead of composing the texts again.
struct bar_cache {
    bool valid = false;
    bar_inputs inputs;  // what the cells were drawn from
    bar_inputs current; // the inputs of the draw being made
    std::vector<cell_span> spans;
    text_window window{}; // the status window as the draw left it
};

bar_cache cache;

constexpr int bytes_per_cell = 2;

void remember_fields() {
    cache.valid = false;
    cache.spans.clear();
    const auto& written = local_screen.recording.written;
    const std::uint8_t* page = pc::memory_at(startup.video_segment, 0);
    for (int first = 0; first < page_cells;) {
        if (!written.test(static_cast<std::size_t>(first))) {
            ++first;
            continue;
        }
        int end = first;
        while (end < page_cells && written.test(static_cast<std::size_t>(end)))
            ++end;
        const std::size_t offset = static_cast<std::size_t>(first) * bytes_per_cell;
        const std::size_t length = static_cast<std::size_t>(end - first) * bytes_per_cell;
        cache.spans.push_back({static_cast<std::uint16_t>(offset),
                               std::string(reinterpret_cast<const char*>(page + offset), length)});
        first = end;
    }
    cache.inputs = cache.current;
    cache.window = text_window_number(status_window);
    cache.valid = true;
}

void replay_fields() {
    for (const cell_span& span : cache.spans)
        std::memcpy(pc::memory_at(startup.video_segment, span.offset), span.bytes.data(),
                    span.bytes.size());
    text_window_number(status_window) = cache.window;
}

void draw_fields() {
    cache.current.take_current();
    if (cache.valid && cache.current == cache.inputs) {
        replay_fields();
        return;
    }
    start_draw_recording();
    draw_top_row();
    draw_bottom_row_fields();
    if (end_draw_recording())
        remember_fields();
    else
        cache.valid = false;
}

} // namespace

void forget_status_line() {
    cache = bar_cache{};
}

void draw_status_line() {
    const text_window& main = text_window_number(main_window);
    const int row = main.row, column = main.column;
    pc::bios::set_cursor_visible(false);
    startup.active_window = status_window;
    draw_fields();
    draw_clock();
    pc::bios::set_cursor_visible(true);
    startup.active_window = main_window;
    locate_local(row, column);
}

} // namespace halyard
