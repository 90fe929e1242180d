// The serial port driver. It owns the serial port table, programs 8250-family chips, moves bytes
// between the chips and two 8192-byte rings per port from its interrupt handler, and puts back the
// chip registers, the controller masks and every interrupt vector it took when a port closes or
// the program ends, however it ends.
#include "toolkit/serial/serial_driver.hpp"

#include "toolkit/session/state_reset.hpp"

#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/dos/dos.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/hw/io_bus.hpp"

#include <algorithm>
#include <cstring>

namespace halyard {

namespace {

// Chip registers, as offsets from the base address.
constexpr std::uint16_t reg_data = 0;
constexpr std::uint16_t reg_interrupt_enable = 1;
constexpr std::uint16_t reg_interrupt_id = 2;
constexpr std::uint16_t reg_line_control = 3;
constexpr std::uint16_t reg_modem_control = 4;
constexpr std::uint16_t reg_line_status = 5;
constexpr std::uint16_t reg_modem_status = 6;

constexpr std::uint8_t lcr_divisor_latch = 0x80;
constexpr std::uint8_t lcr_two_stop_bits = 0x04;
constexpr std::uint8_t ier_all_interrupts = 0x0F; // received data, THR empty, line and modem status
constexpr std::uint8_t mcr_dtr_rts_out2 = 0x0B;   // OUT2 lets the chip's interrupt reach the PIC
constexpr std::uint8_t iir_none_pending = 0x01;
constexpr std::uint8_t lsr_data_ready = 0x01;
constexpr std::uint8_t lsr_overrun = 0x02;
constexpr std::uint8_t lsr_parity_error = 0x04;
constexpr std::uint8_t lsr_framing_error = 0x08;
constexpr std::uint8_t lsr_break = 0x10;
constexpr std::uint8_t lsr_thr_empty = 0x20;
constexpr std::uint8_t lsr_no_chip = 0x80; // a floating bus reads FFh

// Interrupt controllers.
constexpr std::uint16_t pic_master_command = 0x20;
constexpr std::uint16_t pic_master_mask = 0x21;
constexpr std::uint16_t pic_slave_command = 0xA0;
constexpr std::uint16_t pic_slave_mask = 0xA1;
constexpr std::uint8_t pic_eoi = 0x20;
constexpr int pic_cascade_irq = 2;
constexpr std::uint8_t master_irq_vector = 0x08;
constexpr std::uint8_t slave_irq_vector = 0x68; // + IRQ 8..15 gives 70h..77h
constexpr int irq_count = 16;

// System vectors the driver takes at the first open.
constexpr std::uint8_t int_tick = 0x1C;
constexpr std::uint8_t int_system_config = 0x15;
constexpr std::uint8_t fn_system_config = 0xC0;
constexpr std::uint16_t fn_exec_program = 0x4B00;
constexpr std::uint16_t fn_set_tick_vector = 0x251C;

// System configuration table: model byte at offset 2, submodel at 3.
constexpr std::uint16_t config_model_offset = 2;
constexpr std::uint16_t config_submodel_offset = 3;
constexpr std::uint8_t model_ps2_30 = 0xFA;
constexpr std::uint8_t model_ps2_80 = 0xF8;
constexpr std::uint8_t model_at = 0xFC;
constexpr std::uint8_t ps2_at_submodels[] = {0x04, 0x05, 0x09};

constexpr std::uint16_t bios_data_segment = 0x0040;
constexpr std::uint16_t bios_com_base_offset = 0x0000;
constexpr int bios_com_ports = 4;

constexpr long divisor_clock = 115200;
constexpr int ticks_without_service_limit = 2; // a lost transmitter-empty interrupt is restarted
constexpr int no_slot = -1;
constexpr int slot_count = 2;

struct table_entry {
    std::uint16_t base;
    int irq;
};

// The standard table for ports 1 to 16.
constexpr std::array<table_entry, port_count> standard_table = {{
    {0x3F8, 4},
    {0x2F8, 3},
    {0x3E8, 4},
    {0x2E8, 3},
    {0x3F8, 4},
    {0x2F8, 4},
    {0x3E8, 4},
    {0x2E8, 4},
    {0x3F8, 4},
    {0x3F8, 4},
    {0x3F8, 4},
    {0x3F8, 4},
    {0x3F8, 4},
    {0x3F8, 4},
    {0x3F8, 4},
    {0x3F8, 4},
}};
// The PS/2 variant: ports 3 to 8 move to these bases; ports 2 to 16 use IRQ 3.
constexpr std::array<std::uint16_t, 6> ps2_bases = {0x3220, 0x3228, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr int ps2_first_moved_port = 3;
constexpr int ps2_irq = 3;

struct ring {
    static_assert((ring_size & (ring_size - 1)) == 0, "positions wrap with a mask");
    static constexpr int wrap = ring_size - 1;

    std::array<std::uint8_t, ring_size> bytes{};
    int write = 0;
    int read = 0;
    int count = 0;

    void clear() { write = read = count = 0; }
    void push(std::uint8_t b) {
        bytes[write] = b;
        write = (write + 1) & wrap;
        ++count;
    }
    std::uint8_t pop() {
        std::uint8_t b = bytes[read];
        read = (read + 1) & wrap;
        --count;
        return b;
    }
    // Appends a text the ring has room for: at most two copies, before and after the wrap.
    void push_text(std::string_view text) {
        const std::size_t n = text.size();
        const std::size_t first = std::min(n, static_cast<std::size_t>(ring_size - write));
        std::memcpy(bytes.data() + write, text.data(), first);
        std::memcpy(bytes.data(), text.data() + first, n - first);
        write = static_cast<int>((static_cast<std::size_t>(write) + n) & wrap);
        count += static_cast<int>(n);
    }
};

struct port_block {
    int port = 0; // 1..16 while the slot is given
    int irq = 0;
    std::uint16_t base = 0;
    std::uint16_t interrupt_enable = 0, interrupt_id = 0, line_control = 0, modem_control = 0,
                  line_status = 0, modem_status = 0;
    bool open = false;
    bool active = false;
    int rate_code = 0, parity = 0, data_bits = 0, stop_bits = 0;
    std::uint8_t saved_divisor_low = 0, saved_divisor_high = 0, saved_interrupt_enable = 0,
                 saved_line_control = 0, saved_modem_control = 0;
    ring rx;
    ring tx;
    std::uint8_t last_line_status = 0;
    std::uint8_t last_modem_status = 0;
    int sent = 0;
    bool suspended = false;
    bool in_service = false;
    int ticks_since_service = 0;
    int restart_countdown = 0;
    std::uint8_t breaks = 0, framing_errors = 0, parity_errors = 0, overruns = 0, overflows = 0;
};

// The interrupt line a slot's port uses: the vector and mask as the driver found them.
struct irq_hook {
    std::array<int, slot_count> slots{};
    int slot_total = 0;
    bool taken = false;
    pc::interrupt_handler saved_vector = nullptr;
    bool was_masked = true; // the line's own mask bit before the driver unmasked it
};

constexpr std::array<int, port_count> no_slots() {
    std::array<int, port_count> slots{};
    slots.fill(no_slot);
    return slots;
}

struct serial_driver_state {
    std::array<int, port_count> port_slot = no_slots();
    std::array<bool, slot_count> slot_used{};
    std::array<table_entry, port_count> table = standard_table;
    std::array<irq_hook, irq_count> irqs{};
    // Master IRQ 2 carries every slave line: its mask bit as found before the first slave line was
    // taken, put back when the last one is released.
    bool cascade_was_masked = true;
    std::array<port_block, slot_count> blocks{};
    bool system_vectors_taken = false;
    pc::interrupt_handler saved_tick = nullptr, saved_program_end = nullptr, saved_dos = nullptr,
                          saved_idle = nullptr;
    int child_programs = 0;
    bool first_use_done = false;
    bool in_handler = false;
    bool in_tick = false;
    bool clean_up_done = false;
};

serial_driver_state state;

bool valid_port(int port) {
    return port >= 1 && port <= port_count;
}

std::uint8_t vector_of_irq(int irq) {
    return static_cast<std::uint8_t>(irq < 8 ? master_irq_vector + irq : slave_irq_vector + irq);
}

void chain(pc::interrupt_handler previous, pc::regs& r) {
    if (previous) previous(r);
}

// ---- Service -----------------------------------------------------------------------------------

void count_line_errors(port_block& b, std::uint8_t line_status) {
    if (line_status & lsr_break) ++b.breaks;
    if (line_status & lsr_framing_error) ++b.framing_errors;
    if (line_status & lsr_parity_error) ++b.parity_errors;
    if (line_status & lsr_overrun) ++b.overruns;
}

// The common case of the service step below, a transmitter that reports itself empty and nothing
// else (no received byte, no line error): the next queued byte goes to the data register and the
// line status is read again, for as long as that lasts and bytes are queued. These are the moves
// the step makes in that case; the ring's positions are kept in locals meanwhile, as the chip's
// registers may live in memory the compiler cannot tell from the ring's. Returns the line status
// read last.
std::uint8_t transmit_burst(port_block& b, std::uint8_t line_status) {
    constexpr std::uint8_t only_empty_mask = lsr_thr_empty | lsr_data_ready | lsr_overrun |
                                             lsr_parity_error | lsr_framing_error | lsr_break;
    const std::uint16_t data = b.base + reg_data, status = b.line_status;
    int read = b.tx.read, count = b.tx.count, sent = b.sent;
    while (count > 0 && (line_status & only_empty_mask) == lsr_thr_empty) {
        const std::uint8_t byte = b.tx.bytes[static_cast<std::size_t>(read)];
        read = (read + 1) & ring::wrap;
        --count;
        ++sent;
        pc::out8(data, byte);
        line_status = pc::in8(status);
    }
    b.tx.read = read;
    b.tx.count = count;
    b.sent = sent;
    return line_status;
}

// Goes round while the chip reports more pending. Each round reads the modem and line status,
// then moves bytes for as long as the line status allows: a byte to the transmitter whenever it is
// empty, a received byte whenever one is ready, the line status read again after each move. A
// transmitter that takes each byte at once thus empties the ring without the modem status and
// interrupt identification being read per byte; the round then ends as before, with the
// identification read that decides whether to go round again (which clears the transmitter-empty
// report of the last byte). A flag keeps it from being entered twice for one port (hardware
// interrupt, tick, port_write).
void service(port_block& b) {
    if (b.suspended || b.in_service) return;
    b.in_service = true;
    b.ticks_since_service = 0;
    for (;;) {
        b.last_modem_status = pc::in8(b.modem_status);
        b.last_line_status = pc::in8(b.line_status);
        for (;;) {
            b.last_line_status = transmit_burst(b, b.last_line_status);
            bool moved = false;
            if ((b.last_line_status & lsr_thr_empty) && b.tx.count > 0) {
                pc::out8(b.base + reg_data, b.tx.pop());
                ++b.sent;
                moved = true;
            }
            if (b.last_line_status & lsr_data_ready) {
                std::uint8_t byte = pc::in8(b.base + reg_data);
                if (b.rx.count >= ring_size)
                    ++b.overflows;
                else
                    b.rx.push(byte);
                moved = true;
            }
            count_line_errors(b, b.last_line_status);
            if (!moved) break;
            b.last_line_status = pc::in8(b.line_status);
        }
        if (pc::in8(b.interrupt_id) & iir_none_pending) break;
    }
    b.in_service = false;
}

void acknowledge_irq(int irq) {
    if (irq >= 8) pc::out8(pic_slave_command, pic_eoi);
    pc::out8(pic_master_command, pic_eoi);
}

template <int irq> void irq_handler(pc::regs&) {
    state.in_handler = true;
    irq_hook& hook = state.irqs[irq];
    for (int i = 0; i < hook.slot_total; ++i) {
        port_block& b = state.blocks[hook.slots[i]];
        if (b.active) service(b);
    }
    acknowledge_irq(irq);
    state.in_handler = false;
}

template <int... irqs>
constexpr std::array<pc::interrupt_handler, irq_count>
make_irq_handlers(std::integer_sequence<int, irqs...>) {
    return {irq_handler<irqs>...};
}
constexpr std::array<pc::interrupt_handler, irq_count> irq_handlers =
    make_irq_handlers(std::make_integer_sequence<int, irq_count>{});

void tick_handler(pc::regs& r) {
    if (state.in_handler || state.in_tick) {
        chain(state.saved_tick, r);
        return;
    }
    state.in_tick = true;
    pc::out8(pic_master_command, pic_eoi);
    pc::enable_interrupts();
    chain(state.saved_tick, r);
    for (port_block& b : state.blocks) {
        if (!b.active) continue;
        ++b.ticks_since_service;
        bool run = false;
        if (b.restart_countdown > 0) run = --b.restart_countdown == 0;
        if (b.ticks_since_service >= ticks_without_service_limit) run = true;
        if (run) {
            pc::interrupts_off guard;
            service(b);
        }
    }
    state.in_tick = false;
}

// ---- Clean-up and the DOS hooks ----------------------------------------------------------------

void restore_chip(const port_block& b) {
    pc::out8(b.line_control, b.saved_line_control | lcr_divisor_latch);
    pc::out8(b.base + reg_data, b.saved_divisor_low);
    pc::out8(b.interrupt_enable, b.saved_divisor_high);
    pc::out8(b.line_control, b.saved_line_control & ~lcr_divisor_latch);
    pc::out8(b.interrupt_enable, b.saved_interrupt_enable);
    pc::out8(b.line_control, b.saved_line_control);
    pc::out8(b.modem_control, b.saved_modem_control);
}

void set_mask_bit(std::uint16_t mask_port, int bit, bool masked) {
    std::uint8_t mask = pc::in8(mask_port);
    std::uint8_t flag = static_cast<std::uint8_t>(1u << bit);
    mask =
        masked ? static_cast<std::uint8_t>(mask | flag) : static_cast<std::uint8_t>(mask & ~flag);
    pc::out8(mask_port, mask);
}

bool mask_bit(std::uint16_t mask_port, int bit) {
    return (pc::in8(mask_port) >> bit) & 1;
}

bool slave_line_taken() {
    for (int irq = 8; irq < irq_count; ++irq)
        if (state.irqs[irq].taken) return true;
    return false;
}

// The line's mask bits and vector back as they were before the driver took the line.
void release_irq(int irq) {
    irq_hook& hook = state.irqs[irq];
    if (!hook.taken) return;
    if (irq < 8) {
        set_mask_bit(pic_master_mask, irq, hook.was_masked);
    } else {
        set_mask_bit(pic_slave_mask, irq - 8, hook.was_masked);
    }
    pc::set_vector(vector_of_irq(irq), hook.saved_vector);
    hook = irq_hook{};
    if (irq >= 8 && !slave_line_taken())
        set_mask_bit(pic_master_mask, pic_cascade_irq, state.cascade_was_masked);
}

void remove_slot_from_irq(int slot, int irq) {
    irq_hook& hook = state.irqs[irq];
    auto end = std::remove(hook.slots.begin(), hook.slots.begin() + hook.slot_total, slot);
    hook.slot_total = static_cast<int>(end - hook.slots.begin());
    if (hook.slot_total == 0) release_irq(irq);
}

void close_block(int slot) {
    port_block& b = state.blocks[slot];
    restore_chip(b);
    b.open = false;
    b.active = false;
    remove_slot_from_irq(slot, b.irq);
}

void clean_up() {
    if (state.clean_up_done) return;
    state.clean_up_done = true;
    pc::interrupts_off guard;
    for (int slot = 0; slot < slot_count; ++slot)
        if (state.blocks[slot].open) close_block(slot);
    for (int irq = 0; irq < irq_count; ++irq)
        release_irq(irq);
    if (state.system_vectors_taken) {
        // INT 21h last: the others are set through it and must pass its hook.
        pc::dos::set_vector(int_tick, state.saved_tick);
        pc::dos::set_vector(pc::dos::int_program_end, state.saved_program_end);
        pc::dos::set_vector(pc::dos::int_idle, state.saved_idle);
        pc::dos::set_vector(pc::dos::int_dos, state.saved_dos);
        state.system_vectors_taken = false;
    }
    for (port_block& b : state.blocks)
        b = port_block{};
    state.slot_used.fill(false);
    state.port_slot.fill(no_slot);
}

void program_ending() {
    if (state.child_programs == 0)
        clean_up(); // the door itself is ending
    else
        --state.child_programs;
}

void dos_hook(pc::regs& r) {
    std::uint8_t function = r.ah();
    if (r.ax == fn_exec_program) {
        int before = state.child_programs++;
        chain(state.saved_dos, r);
        // The child has ended when DOS returns; if it never started no end was seen for it.
        if (state.child_programs > before) state.child_programs = before;
        return;
    }
    if (function == pc::dos::fn_exit || function == pc::dos::fn_terminate) {
        pc::interrupt_handler previous = state.saved_dos;
        program_ending();
        chain(previous, r);
        return;
    }
    if (r.ax == fn_set_tick_vector && state.child_programs == 0 && !state.clean_up_done) {
        r.carry = false; // the driver's tick handler stays in place
        return;
    }
    chain(state.saved_dos, r);
}

void program_end_hook(pc::regs& r) {
    pc::interrupt_handler previous = state.saved_program_end;
    program_ending();
    chain(previous, r);
}

void idle_hook(pc::regs& r) {
    // DOS is idle: an open port has nothing to do at this moment in this system (its service runs
    // from the port's interrupt and the tick), so the call is only passed on.
    chain(state.saved_idle, r);
}

void take_system_vectors() {
    if (state.system_vectors_taken) return;
    state.saved_tick = pc::dos::get_vector(int_tick);
    state.saved_program_end = pc::dos::get_vector(pc::dos::int_program_end);
    state.saved_dos = pc::dos::get_vector(pc::dos::int_dos);
    state.saved_idle = pc::dos::get_vector(pc::dos::int_idle);
    // INT 21h last: once hooked, it would refuse the tick vector.
    pc::dos::set_vector(int_tick, tick_handler);
    pc::dos::set_vector(pc::dos::int_program_end, program_end_hook);
    pc::dos::set_vector(pc::dos::int_idle, idle_hook);
    pc::dos::set_vector(pc::dos::int_dos, dos_hook);
    state.system_vectors_taken = true;
}

// ---- First use and slots -----------------------------------------------------------------------

bool machine_is_ps2() {
    pc::regs r;
    r.set_ah(fn_system_config);
    r.carry = true; // a BIOS without the service leaves carry set
    pc::int86(int_system_config, r);
    if (r.carry || r.ah() != 0) return false;
    std::uint8_t model = pc::peek(r.es, static_cast<std::uint16_t>(r.bx + config_model_offset));
    std::uint8_t submodel =
        pc::peek(r.es, static_cast<std::uint16_t>(r.bx + config_submodel_offset));
    if (model == model_ps2_30 || model == model_ps2_80) return true;
    return model == model_at && std::find(std::begin(ps2_at_submodels), std::end(ps2_at_submodels),
                                          submodel) != std::end(ps2_at_submodels);
}

void apply_ps2_table() {
    for (std::size_t i = 0; i < ps2_bases.size(); ++i)
        state.table[ps2_first_moved_port - 1 + i].base = ps2_bases[i];
    for (int port = 2; port <= port_count; ++port)
        state.table[port - 1].irq = ps2_irq;
}

void first_use() {
    if (state.first_use_done) return;
    state.first_use_done = true;
    pc::add_exit_procedure(clean_up);
    if (machine_is_ps2()) apply_ps2_table();
    for (int i = 0; i < bios_com_ports; ++i) {
        std::uint16_t base =
            pc::peek16(bios_data_segment, static_cast<std::uint16_t>(bios_com_base_offset + 2 * i));
        if (base != 0) state.table[i].base = base;
    }
    state.blocks[1] = port_block{};
}

// The port's slot, giving it one if it has none: status 0, -26 or -9. assigned tells whether this
// call gave it, so a refusal further on can take it back.
int give_slot(int port, bool* assigned);

int assign_slot(int port, bool* assigned = nullptr) {
    if (assigned) *assigned = false;
    // Every operation comes here: a port that has its slot is the case to make cheap.
    if (state.first_use_done && state.port_slot[port - 1] != no_slot) return port_status::ok;
    return give_slot(port, assigned);
}

int give_slot(int port, bool* assigned) {
    first_use();
    if (state.port_slot[port - 1] != no_slot) return port_status::ok;
    int slot = no_slot;
    for (int i = 0; i < slot_count; ++i)
        if (!state.slot_used[i]) {
            slot = i;
            break;
        }
    if (slot == no_slot) return port_status::no_slot;
    if (pc::in8(state.table[port - 1].base + reg_line_status) & lsr_no_chip)
        return port_status::no_chip;
    state.slot_used[slot] = true;
    state.port_slot[port - 1] = slot;
    state.blocks[slot] = port_block{};
    state.blocks[slot].port = port;
    if (assigned) *assigned = true;
    return port_status::ok;
}

void free_slot(int port) {
    int slot = state.port_slot[port - 1];
    if (slot == no_slot) return;
    state.slot_used[slot] = false;
    state.port_slot[port - 1] = no_slot;
}

// Port number, slot and open checks shared by the operations that need an open port.
port_block* open_port(int port, int& status) {
    if (!valid_port(port)) {
        status = port_status::bad_port;
        return nullptr;
    }
    status = assign_slot(port);
    if (status != port_status::ok) return nullptr;
    port_block& b = state.blocks[state.port_slot[port - 1]];
    if (!b.open) {
        status = port_status::not_open;
        return nullptr;
    }
    return &b;
}

bool valid_rate(int rate_code) {
    static constexpr int rates[] = {50,   75,   110,  134,  150,   300,   600,  1200, 1800,
                                    2000, 2400, 4800, 9600, 14400, 19200, -384, -576, -1152};
    return std::find(std::begin(rates), std::end(rates), rate_code) != std::end(rates);
}

std::uint16_t divisor_for(int rate_code) {
    switch (rate_code) {
    case -384:
        return 3;
    case -576:
        return 2;
    case -1152:
        return 1;
    default:
        return static_cast<std::uint16_t>(divisor_clock / rate_code);
    }
}

std::uint8_t parity_bits(int parity) {
    static constexpr std::uint8_t bits[] = {0x00, 0x08, 0x18, 0x28, 0x38};
    return bits[parity];
}

} // namespace

// ---- Operations --------------------------------------------------------------------------------

int port_open(int port, int rate_code, int parity, int stop_bits, int data_bits) {
    if (!valid_port(port)) return port_status::bad_port;
    bool assigned = false;
    int status = assign_slot(port, &assigned);
    if (status != port_status::ok) return status;
    if (!valid_rate(rate_code))
        status = port_status::bad_rate;
    else if (parity < parity_code::none || parity > parity_code::space)
        status = port_status::bad_parity;
    else if (stop_bits < 1 || stop_bits > 2)
        status = port_status::bad_stop_bits;
    else if (data_bits < 5 || data_bits > 8)
        status = port_status::bad_data_bits;
    if (status != port_status::ok) {
        if (assigned) free_slot(port);
        return status;
    }

    int slot = state.port_slot[port - 1];
    // Opening an open port again starts from the chip as it was found, so close puts that back.
    if (state.blocks[slot].open) {
        pc::interrupts_off guard;
        close_block(slot);
    }
    port_block& b = state.blocks[slot];
    pc::interrupts_off guard;

    b.irq = state.table[port - 1].irq;
    b.base = state.table[port - 1].base;
    b.interrupt_enable = b.base + reg_interrupt_enable;
    b.interrupt_id = b.base + reg_interrupt_id;
    b.line_control = b.base + reg_line_control;
    b.modem_control = b.base + reg_modem_control;
    b.line_status = b.base + reg_line_status;
    b.modem_status = b.base + reg_modem_status;

    std::uint16_t divisor = divisor_for(rate_code);
    std::uint8_t line_control = static_cast<std::uint8_t>(
        parity_bits(parity) | (stop_bits == 2 ? lcr_two_stop_bits : 0) | (data_bits - 5));

    b.saved_modem_control = pc::in8(b.modem_control);
    b.saved_interrupt_enable = pc::in8(b.interrupt_enable);
    b.saved_line_control = pc::in8(b.line_control);
    pc::out8(b.line_control, b.saved_line_control | lcr_divisor_latch);
    b.saved_divisor_low = pc::in8(b.base + reg_data);
    b.saved_divisor_high = pc::in8(b.interrupt_enable);

    pc::out8(b.line_control, line_control);
    pc::out8(b.line_control, line_control | lcr_divisor_latch);
    pc::out8(b.base + reg_data, static_cast<std::uint8_t>(divisor & 0xFF));
    pc::out8(b.interrupt_enable, static_cast<std::uint8_t>(divisor >> 8));
    pc::out8(b.line_control, line_control);

    irq_hook& hook = state.irqs[b.irq];
    std::uint8_t vector = vector_of_irq(b.irq);
    if (!hook.taken) {
        if (b.irq >= 8 && !slave_line_taken())
            state.cascade_was_masked = mask_bit(pic_master_mask, pic_cascade_irq);
        hook.taken = true;
        hook.saved_vector = pc::get_vector(vector);
        if (b.irq < 8)
            hook.was_masked = mask_bit(pic_master_mask, b.irq);
        else
            hook.was_masked = mask_bit(pic_slave_mask, b.irq - 8);
    }
    hook.slots[hook.slot_total++] = slot;
    pc::set_vector(vector, irq_handlers[b.irq]);

    take_system_vectors();

    pc::out8(b.interrupt_enable, ier_all_interrupts);
    pc::in8(b.modem_control);
    pc::out8(b.modem_control, mcr_dtr_rts_out2);
    // Drain what the chip holds so its interrupt line starts low and the first edge is seen.
    do {
        b.last_line_status = pc::in8(b.line_status);
        b.last_modem_status = pc::in8(b.modem_status);
        pc::in8(b.base + reg_data);
    } while (!(pc::in8(b.interrupt_id) & iir_none_pending));

    b.open = true;
    b.rate_code = rate_code;
    b.parity = parity;
    b.stop_bits = stop_bits;
    b.data_bits = data_bits;
    b.sent = 0;
    b.suspended = false;
    b.breaks = b.framing_errors = b.parity_errors = b.overruns = b.overflows = 0;
    b.ticks_since_service = 0;
    b.restart_countdown = 0;
    b.rx.clear();
    b.tx.clear();

    if (b.irq < 8) {
        set_mask_bit(pic_master_mask, b.irq, false);
    } else {
        // A line on the slave needs the cascade open on the master as well.
        set_mask_bit(pic_slave_mask, b.irq - 8, false);
        set_mask_bit(pic_master_mask, pic_cascade_irq, false);
    }
    b.active = true;
    return port_status::ok;
}

int port_close(int port) {
    int status = 0;
    if (!open_port(port, status)) return status;
    pc::interrupts_off guard;
    close_block(state.port_slot[port - 1]);
    return port_status::ok;
}

int port_release(int port) {
    if (!valid_port(port)) return port_status::bad_port;
    int status = assign_slot(port);
    if (status != port_status::ok) return status;
    if (state.blocks[state.port_slot[port - 1]].open) return port_status::still_open;
    free_slot(port);
    return port_status::ok;
}

int port_set_hardware(int port, std::uint16_t base_address, int irq) {
    if (!valid_port(port)) return port_status::bad_port;
    if (irq < 0 || irq >= irq_count) return port_status::bad_irq;
    // The table is settled first, so the BIOS's COM addresses never override an explicit choice.
    first_use();
    state.table[port - 1] = {base_address, irq};
    return port_status::ok;
}

int port_get_hardware(int port, std::uint16_t& base_address, int& irq) {
    if (!valid_port(port)) return port_status::bad_port;
    first_use();
    base_address = state.table[port - 1].base;
    irq = state.table[port - 1].irq;
    return port_status::ok;
}

int port_get_settings(int port, int& rate_code, int& parity, int& stop_bits, int& data_bits) {
    int status = 0;
    port_block* b = open_port(port, status);
    if (!b) return status;
    rate_code = b->rate_code;
    parity = b->parity;
    stop_bits = b->stop_bits;
    data_bits = b->data_bits;
    return port_status::ok;
}

void port_use_ps2_table() {
    apply_ps2_table();
}

int port_modem_status(int port, std::array<int, 8>& flags) {
    int status = 0;
    port_block* b = open_port(port, status);
    if (!b) return status;
    for (int bit = 0; bit < 8; ++bit)
        flags[bit] = (b->last_modem_status >> bit) & 1;
    return port_status::ok;
}

int port_rx_count(int port, int& count) {
    int status = 0;
    port_block* b = open_port(port, status);
    if (!b) return status;
    count = b->rx.count;
    return port_status::ok;
}

int port_read(int port, int max_count, std::string& text) {
    int status = 0;
    port_block* b = open_port(port, status);
    if (!b) return status;
    text.clear();
    int n = std::min({std::max(max_count, 0), port_read_max, b->rx.count});
    text.reserve(n);
    for (int i = 0; i < n; ++i)
        text.push_back(static_cast<char>(b->rx.pop()));
    // Bytes taken in are progress: a program working through typed-ahead input never idles.
    if (n > 0) pc::note_progress();
    return port_status::ok;
}

int port_tx_status(int port, int& sent, int& queued) {
    int status = 0;
    port_block* b = open_port(port, status);
    if (!b) return status;
    sent = b->sent;
    b->sent = 0;
    queued = b->tx.count;
    return port_status::ok;
}

int port_write(int port, std::string_view text) {
    int status = 0;
    port_block* b = open_port(port, status);
    if (!b) return status;
    if (static_cast<std::size_t>(b->tx.count) + text.size() > static_cast<std::size_t>(ring_size))
        return port_status::no_room;
    if (text.empty()) return port_status::ok;
    bool was_empty = b->tx.count == 0;
    b->tx.push_text(text);
    if (was_empty && !b->in_service) {
        pc::interrupts_off guard;
        service(*b);
    }
    return port_status::ok;
}

int port_suspend(int port) {
    int status = 0;
    port_block* b = open_port(port, status);
    if (!b) return status;
    b->suspended = true;
    return port_status::ok;
}

int port_resume(int port) {
    int status = 0;
    port_block* b = open_port(port, status);
    if (!b) return status;
    b->suspended = false;
    b->restart_countdown = 1;
    return port_status::ok;
}

int port_error_counts(int port, port_errors& errors) {
    int status = 0;
    port_block* b = open_port(port, status);
    if (!b) return status;
    errors = {b->breaks, b->framing_errors, b->parity_errors, b->overruns, b->overflows};
    return port_status::ok;
}

void reset_serial_driver_for_test() {
    state = serial_driver_state{};
}

namespace {
[[maybe_unused]] const bool state_reset_registered = add_state_reset(reset_serial_driver_for_test);
} // namespace

} // namespace halyard
