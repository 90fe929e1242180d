#include "pc/hw/pic.hpp"

#include "pc/core/safe_point.hpp"
#include "pc/hw/io_bus.hpp"

#include <array>

namespace pc::hw {

namespace {

// Command port bits.
constexpr std::uint8_t icw1_flag = 0x10; // a write with bit 4 starts initialisation
constexpr std::uint8_t icw1_needs_icw4 = 0x01;
constexpr std::uint8_t ocw3_flag = 0x08; // bit 3 (with bit 4 clear) marks OCW3
constexpr std::uint8_t ocw3_read_register = 0x02;
constexpr std::uint8_t ocw3_select_isr = 0x01;
constexpr std::uint8_t ocw2_eoi = 0x20;
constexpr std::uint8_t ocw2_specific = 0x40;
constexpr std::uint8_t ocw2_level_mask = 0x07;

struct pic_chip final : io_device {
    std::uint16_t command_port = 0;
    std::uint8_t vector_base = 0;
    std::uint8_t power_on_mask = 0xFF;

    std::uint8_t irr = 0;   // latched requests
    std::uint8_t isr = 0;   // in service
    std::uint8_t imr = 0;   // masked lines
    std::uint8_t lines = 0; // current level of each request line, for edge detection
    bool read_isr = false;  // OCW3: the command port reads ISR instead of IRR
    int init_step = 0;      // 0 = running; 2..4 = the next initialisation word expected
    bool expect_icw4 = false;
    bool single = false;

    void reset() {
        irr = isr = lines = 0;
        imr = power_on_mask;
        read_isr = false;
        init_step = 0;
    }

    // Highest-priority (lowest-numbered) unmasked request above everything in service; -1 none.
    int pending_level() const {
        std::uint8_t ready = irr & static_cast<std::uint8_t>(~imr);
        if (ready == 0) return -1;
        for (int level = 0; level < 8; ++level) {
            std::uint8_t bit = static_cast<std::uint8_t>(1u << level);
            if (isr & bit) return -1; // fully nested: nothing of lower priority interrupts
            if (ready & bit) return level;
        }
        return -1;
    }

    void set_line(int level, bool high) {
        std::uint8_t bit = static_cast<std::uint8_t>(1u << level);
        bool was_high = (lines & bit) != 0;
        if (high && !was_high) {
            irr |= bit; // edge triggered
            ask_for_delivery();
        }
        if (high)
            lines |= bit;
        else
            lines &= static_cast<std::uint8_t>(~bit);
    }

    void end_of_interrupt_highest() {
        for (int level = 0; level < 8; ++level) {
            std::uint8_t bit = static_cast<std::uint8_t>(1u << level);
            if (isr & bit) {
                isr &= static_cast<std::uint8_t>(~bit);
                return;
            }
        }
    }

    // A request the mask lets through makes the next safe point deliver (or find it may not yet).
    void ask_for_delivery() const {
        if (irr & static_cast<std::uint8_t>(~imr)) request_attention();
    }

    std::uint8_t io_read(std::uint16_t port) override {
        if (port == command_port) return read_isr ? isr : irr;
        return imr;
    }

    void io_write(std::uint16_t port, std::uint8_t value) override;
};

pic_chip master;
pic_chip slave;
bool attached = false;

// The slave's INT output is the master's IRQ 2 line: high while it has a request to offer.
void update_cascade() {
    master.set_line(cascade_irq, slave.pending_level() >= 0);
}

void pic_chip::io_write(std::uint16_t port, std::uint8_t value) {
    if (port == command_port) {
        if (value & icw1_flag) {
            // Initialisation: requests, in-service and masks cleared, then ICW2.. on the data port.
            irr = isr = imr = 0;
            read_isr = false;
            expect_icw4 = (value & icw1_needs_icw4) != 0;
            single = (value & 0x02) != 0;
            init_step = 2;
        } else if (value & ocw3_flag) {
            if (value & ocw3_read_register) read_isr = (value & ocw3_select_isr) != 0;
        } else if (value & ocw2_eoi) {
            if (value & ocw2_specific)
                isr &= static_cast<std::uint8_t>(~(1u << (value & ocw2_level_mask)));
            else
                end_of_interrupt_highest();
        }
    } else if (init_step == 2) {
        vector_base = static_cast<std::uint8_t>(value & 0xF8);
        init_step = single ? (expect_icw4 ? 4 : 0) : 3;
    } else if (init_step == 3) {
        init_step = expect_icw4 ? 4 : 0;
    } else if (init_step == 4) {
        init_step = 0;
    } else {
        imr = value;
    }
    update_cascade();
    ask_for_delivery(); // an unmasked line, or one an end of interrupt let through
}

} // namespace

void reset_pics() {
    master.command_port = master_command_port;
    master.vector_base = master_vector_base;
    master.power_on_mask = master_power_on_mask;
    slave.command_port = slave_command_port;
    slave.vector_base = slave_vector_base;
    slave.power_on_mask = slave_power_on_mask;
    master.reset();
    slave.reset();
    if (!attached) {
        attach_io_device(master_command_port, 2, &master);
        attach_io_device(slave_command_port, 2, &slave);
        attached = true;
    }
}

void set_irq(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    if (irq < 8) {
        master.set_line(irq, level);
    } else {
        slave.set_line(irq - 8, level);
        update_cascade();
    }
}

void cancel_request(int irq) {
    if (irq < 0 || irq > 15) return;
    if (irq < 8) {
        master.irr &= static_cast<std::uint8_t>(~(1u << irq));
    } else {
        slave.irr &= static_cast<std::uint8_t>(~(1u << (irq - 8)));
        update_cascade();
    }
}

bool request_pending() {
    return (master.irr & static_cast<std::uint8_t>(~master.imr)) != 0;
}

bool request_latched(int irq) {
    if (irq < 0 || irq > 15) return false;
    if (irq < 8) return (master.irr >> irq) & 1;
    return (slave.irr >> (irq - 8)) & 1;
}

int acknowledge() {
    int level = master.pending_level();
    if (level < 0) return -1;
    std::uint8_t bit = static_cast<std::uint8_t>(1u << level);
    master.irr &= static_cast<std::uint8_t>(~bit);
    master.isr |= bit;
    if (level != cascade_irq) return master.vector_base + level;

    int slave_level = slave.pending_level();
    if (slave_level < 0) {
        // The slave withdrew its request: a spurious interrupt, reported as its lowest line.
        master.set_line(cascade_irq, false);
        update_cascade();
        return slave.vector_base + 7;
    }
    std::uint8_t slave_bit = static_cast<std::uint8_t>(1u << slave_level);
    slave.irr &= static_cast<std::uint8_t>(~slave_bit);
    slave.isr |= slave_bit;
    // The slave's INT output drops during the acknowledge; a later request raises it again.
    master.set_line(cascade_irq, false);
    update_cascade();
    return slave.vector_base + slave_level;
}

} // namespace pc::hw
