#include "pc/bios/bios.hpp"

#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/hw/hardware.hpp"

#include <array>
#include <cstddef>

namespace pc::bios {

namespace {

// Keyboard buffer. The PC's own holds 15 keys; pasted text into the console would overflow that,
// so this one is much larger. A key that does not fit is dropped, as the PC does.
constexpr std::size_t keyboard_buffer_size = 256;

constexpr std::uint8_t blank = 0x20;
constexpr std::uint8_t ascii_bel = 0x07;
constexpr std::uint8_t ascii_bs = 0x08;
constexpr std::uint8_t ascii_lf = 0x0A;
constexpr std::uint8_t ascii_cr = 0x0D;

// Cursor shape: bit 5 of the start line turns the cursor off.
constexpr std::uint8_t cursor_hidden_bit = 0x20;
constexpr std::uint8_t cursor_start_line = 0x06;
constexpr std::uint8_t cursor_end_line = 0x07;

constexpr std::uint8_t video_mode_colour_text = 0x03;
constexpr std::uint8_t video_mode_mono_text = 0x07;

// BIOS data area bytes besides those the header names.
constexpr std::uint16_t video_mode_offset = 0x0049;
constexpr std::uint16_t video_columns_offset = 0x004A;
constexpr std::uint16_t cursor_position_offset = 0x0050; // page 0: column byte, row byte
constexpr std::uint16_t cursor_shape_offset = 0x0060;    // end line byte, start line byte

// Equipment word bits that are always set here: a diskette drive and the 80x25 colour default.
constexpr std::uint8_t equipment_diskette = 0x01;
constexpr std::uint8_t equipment_colour_80 = 0x20;

// System configuration table (INT 15h function C0h) in the BIOS segment, where the AT keeps it.
constexpr std::uint16_t rom_segment = 0xF000;
constexpr std::uint16_t config_table_offset = 0xE6F5;
constexpr std::uint16_t config_table_length = 8; // bytes after the length word
constexpr std::uint8_t submodel_default = 0x00;
constexpr std::uint8_t bios_revision = 0x01;
// Feature byte 1: second 8259 present, real-time clock present, keyboard intercept.
constexpr std::uint8_t config_features = 0x70;

constexpr std::uint8_t int_video = 0x10;
constexpr std::uint8_t int_system = 0x15;
constexpr std::uint8_t int_keyboard = 0x16;

constexpr std::uint8_t video_fn_cursor_shape = 0x01;
constexpr std::uint8_t video_fn_set_cursor = 0x02;
constexpr std::uint8_t video_fn_get_cursor = 0x03;
constexpr std::uint8_t video_fn_teletype = 0x0E;
constexpr std::uint8_t video_fn_get_mode = 0x0F;
constexpr std::uint8_t system_fn_configuration = 0xC0;
constexpr std::uint8_t keyboard_fn_read = 0x00;
constexpr std::uint8_t keyboard_fn_status = 0x01;
constexpr std::uint8_t keyboard_fn_shift_flags = 0x02;
constexpr std::uint8_t keyboard_fn_read_extended = 0x10;
constexpr std::uint8_t keyboard_fn_status_extended = 0x11;
constexpr std::uint8_t status_unsupported = 0x86;

constexpr std::uint8_t default_attribute = 0x07;

struct bios_state {
    std::uint16_t displayed = colour_video_segment;
    int cursor_row = 0;
    int cursor_column = 0;
    bool cursor_shown = true;
    std::array<std::uint16_t, keyboard_buffer_size> keys{};
    std::size_t key_head = 0;
    std::size_t key_count = 0;
    void (*bell)() = nullptr;
    std::int64_t ticks_stored_at = -1; // the safe points' time the data area's count is of

    void reset() { *this = bios_state{}; }
};

bios_state state;

void store_cursor_in_data_area() {
    poke(data_segment, cursor_position_offset, static_cast<std::uint8_t>(state.cursor_column));
    poke(data_segment, cursor_position_offset + 1, static_cast<std::uint8_t>(state.cursor_row));
    std::uint8_t start = cursor_start_line;
    if (!state.cursor_shown) start |= cursor_hidden_bit;
    poke(data_segment, cursor_shape_offset, cursor_end_line);
    poke(data_segment, cursor_shape_offset + 1, start);
}

// The tick count follows the PC's clock at the safe points' time; it can only have moved when the
// safe points read the clock again. Reading the clock here would count each keyboard poll as a
// clock poll, and the stand-in could then block for the next second with a key already in the
// buffer.
void store_tick_count() {
    const std::int64_t at = pc::safe_point_time();
    if (at == state.ticks_stored_at) return;
    state.ticks_stored_at = at;
    const std::uint32_t ticks = pc::clock::ticks_now();
    poke16(data_segment, tick_count_offset, static_cast<std::uint16_t>(ticks & 0xFFFF));
    poke16(data_segment, tick_count_offset + 2, static_cast<std::uint16_t>(ticks >> 16));
}

std::uint16_t pop_key() {
    std::uint16_t key = state.keys[state.key_head];
    state.key_head = (state.key_head + 1) % keyboard_buffer_size;
    --state.key_count;
    return key;
}

std::uint8_t* page() {
    return memory_at(state.displayed, 0);
}

std::uint8_t* cell(int row, int column) {
    return page() + (row * screen_columns + column) * 2;
}

void scroll_up_one(std::uint8_t attribute) {
    std::uint8_t* p = page();
    constexpr int row_bytes = screen_columns * 2;
    for (int i = 0; i < (screen_rows - 1) * row_bytes; ++i)
        p[i] = p[i + row_bytes];
    for (int c = 0; c < screen_columns; ++c) {
        std::uint8_t* last = cell(screen_rows - 1, c);
        last[0] = blank;
        last[1] = attribute;
    }
}

void line_feed(std::uint8_t attribute) {
    if (state.cursor_row == screen_rows - 1)
        scroll_up_one(attribute);
    else
        ++state.cursor_row;
}

void video_interrupt(regs& r) {
    switch (r.ah()) {
    case video_fn_cursor_shape: {
        std::uint8_t start = static_cast<std::uint8_t>(r.cx >> 8);
        set_cursor_visible((start & cursor_hidden_bit) == 0);
        break;
    }
    case video_fn_set_cursor:
        set_cursor_position(r.dh(), r.dl());
        break;
    case video_fn_get_cursor: {
        r.dx = static_cast<std::uint16_t>((state.cursor_row << 8) | state.cursor_column);
        std::uint8_t start = cursor_start_line;
        if (!state.cursor_shown) start |= cursor_hidden_bit;
        r.cx = static_cast<std::uint16_t>((start << 8) | cursor_end_line);
        break;
    }
    case video_fn_teletype: {
        char c = static_cast<char>(r.al());
        std::uint8_t attribute = cell(state.cursor_row, state.cursor_column)[1];
        teletype(std::string_view(&c, 1), attribute);
        break;
    }
    case video_fn_get_mode:
        r.set_al(adapter_segment() == mono_video_segment ? video_mode_mono_text
                                                         : video_mode_colour_text);
        r.set_ah(static_cast<std::uint8_t>(screen_columns));
        r.bx &= 0x00FF; // active page 0 in BH
        break;
    default:
        break;
    }
}

void system_interrupt(regs& r) {
    if (r.ah() == system_fn_configuration) {
        r.es = rom_segment;
        r.bx = config_table_offset;
        r.set_ah(0);
        r.carry = false;
        return;
    }
    r.set_ah(status_unsupported);
    r.carry = true;
}

// INT 16h. Function 01h reports "no key" with the carry flag set and AX = 0 (the PC uses the zero
// flag, which these registers do not carry); with a key waiting, carry is clear and AX holds the
// key, which stays in the buffer.
void keyboard_interrupt(regs& r) {
    switch (r.ah()) {
    case keyboard_fn_read:
    case keyboard_fn_read_extended:
        r.ax = read_key();
        r.carry = false;
        break;
    case keyboard_fn_status:
    case keyboard_fn_status_extended:
        if (key_waiting()) {
            r.ax = state.keys[state.key_head];
            r.carry = false;
        } else {
            r.ax = 0;
            r.carry = true;
        }
        break;
    case keyboard_fn_shift_flags:
        r.set_al(0);
        break;
    default:
        break;
    }
}

void write_configuration_table(bool ps2) {
    poke16(rom_segment, config_table_offset, config_table_length);
    poke(rom_segment, config_table_offset + 2, ps2 ? model_ps2 : model_at);
    poke(rom_segment, config_table_offset + 3, submodel_default);
    poke(rom_segment, config_table_offset + 4, bios_revision);
    poke(rom_segment, config_table_offset + 5, config_features);
    for (std::uint16_t i = 6; i < 2 + config_table_length; ++i)
        poke(rom_segment, config_table_offset + i, 0);
}

} // namespace

void install_bios() {
    void (*bell)() = state.bell; // the console's bell survives a power-on
    state.reset();
    state.bell = bell;
    const machine_settings& m = machine();
    list_com_ports();
    std::uint8_t equipment = equipment_diskette;
    equipment |= m.video_mono ? equipment_video_mask : equipment_colour_80;
    poke16(data_segment, equipment_offset, equipment);
    poke(data_segment, video_mode_offset,
         m.video_mono ? video_mode_mono_text : video_mode_colour_text);
    poke16(data_segment, video_columns_offset, static_cast<std::uint16_t>(screen_columns));
    state.displayed = adapter_segment();
    write_configuration_table(m.model_ps2);
    store_cursor_in_data_area();
    pc::safe_point();
    store_tick_count();
    // The text page as the adapter leaves it at power-on: blanks in light grey.
    std::uint8_t* p = page();
    for (int i = 0; i < screen_bytes; i += 2) {
        p[i] = blank;
        p[i + 1] = default_attribute;
    }
    pc::set_vector(int_video, video_interrupt);
    pc::set_vector(int_system, system_interrupt);
    pc::set_vector(int_keyboard, keyboard_interrupt);
}

void list_com_ports() {
    for (int c = 0; c < com_port_count; ++c)
        set_com_base(c, com_chip_present(c) ? com_port_base[c] : 0);
}

void set_com_base(int com_index, std::uint16_t base) {
    if (com_index < 0 || com_index > 3) return;
    poke16(data_segment, static_cast<std::uint16_t>(com_base_offset + com_index * 2), base);
}

std::uint16_t adapter_segment() {
    std::uint8_t equipment = peek(data_segment, equipment_offset);
    return (equipment & equipment_video_mask) == equipment_video_mask ? mono_video_segment
                                                                      : colour_video_segment;
}

std::uint16_t displayed_segment() {
    return state.displayed;
}

void set_cursor_position(int row, int column) {
    if (row < 0) row = 0;
    if (row >= screen_rows) row = screen_rows - 1;
    if (column < 0) column = 0;
    if (column >= screen_columns) column = screen_columns - 1;
    state.cursor_row = row;
    state.cursor_column = column;
    store_cursor_in_data_area();
}

void get_cursor_position(int& row, int& column) {
    row = state.cursor_row;
    column = state.cursor_column;
}

void set_cursor_visible(bool visible) {
    state.cursor_shown = visible;
    store_cursor_in_data_area();
}

bool cursor_visible() {
    return state.cursor_shown;
}

bool key_waiting() {
    pc::safe_point();
    store_tick_count();
    if (state.key_count == 0) {
        pc::note_idle_poll();
        return false;
    }
    pc::note_progress();
    return true;
}

std::uint16_t read_key() {
    while (!key_waiting()) {
    }
    return pop_key();
}

std::string inkey() {
    if (!key_waiting()) return {};
    std::uint16_t key = pop_key();
    char character = static_cast<char>(key & 0xFF);
    if (character != 0) return std::string(1, character);
    return std::string{'\0', static_cast<char>(key >> 8)};
}

void push_key(std::uint16_t key) {
    if (state.key_count == keyboard_buffer_size) return;
    state.keys[(state.key_head + state.key_count) % keyboard_buffer_size] = key;
    ++state.key_count;
}

void clear_keyboard() {
    state.key_head = 0;
    state.key_count = 0;
}

void teletype(std::string_view text, std::uint8_t attribute) {
    for (char ch : text) {
        auto c = static_cast<std::uint8_t>(ch);
        switch (c) {
        case ascii_cr:
            state.cursor_column = 0;
            break;
        case ascii_lf:
            line_feed(attribute);
            break;
        case ascii_bs:
            if (state.cursor_column > 0) --state.cursor_column;
            break;
        case ascii_bel:
            beep();
            break;
        default: {
            std::uint8_t* at = cell(state.cursor_row, state.cursor_column);
            at[0] = c;
            at[1] = attribute;
            if (++state.cursor_column == screen_columns) {
                state.cursor_column = 0;
                line_feed(attribute);
            }
            break;
        }
        }
    }
    store_cursor_in_data_area();
}

void clear_screen(std::uint8_t attribute) {
    std::uint8_t* p = page();
    for (int i = 0; i < screen_bytes; i += 2) {
        p[i] = blank;
        p[i + 1] = attribute;
    }
    set_cursor_position(0, 0);
}

void beep() {
    if (state.bell) state.bell();
}

void tone(int frequency_hz, int milliseconds) {
    // The console has only a bell: every tone sounds as one ring, and takes no time.
    (void)frequency_hz;
    (void)milliseconds;
    beep();
}

void set_bell(void (*ring)()) {
    state.bell = ring;
}

void reset_bios_state() {
    state.reset();
}

} // namespace pc::bios
