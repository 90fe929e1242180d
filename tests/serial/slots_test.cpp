/*
 * Checks how the driver hands its two slots to ports, which refusal code a call answers with, and
 * where a port's base address and IRQ come from. A slot is taken by port_open, survives port_close
 * and comes free with port_release, so the slot test follows that order. An address comes from a
 * built-in table, from the BIOS data area for ports 1 to 4, or from port_set_hardware, and
 * port_get_hardware reads the result back. The PS/2 tests plant an INT 15h handler or ask for the
 * table outright.
 */
#include "serial_fixture.hpp"

#include "pc/core/memory.hpp"

#include <functional>

namespace {

using namespace serial_test;
using namespace halyard;

TEST_F(driver, a_third_port_while_two_hold_slots_gets_no_slot) {
    pc::test::scripted_line line3;
    pc::attach_uart(com3, 4, &line3);
    ASSERT_EQ(port_open(1, 2400, 0, 1, 8), 0);
    ASSERT_EQ(port_open(2, 2400, 0, 1, 8), 0);
    EXPECT_EQ(port_open(3, 2400, 0, 1, 8), -26);
    int count = 0;
    // Port 3 has a chip but no slot, and with both slots held even a query answers -26, not the -7
    // of a port that is merely not open.
    EXPECT_EQ(port_rx_count(3, count), -26);
    // A closed port keeps its slot until released.
    ASSERT_EQ(port_close(2), 0);
    EXPECT_EQ(port_open(3, 2400, 0, 1, 8), -26);
    EXPECT_EQ(port_release(1), -27) << "port 1 is still open";
    ASSERT_EQ(port_release(2), 0);
    EXPECT_EQ(port_open(3, 2400, 0, 1, 8), 0);
}

TEST_F(driver, a_port_without_a_chip_is_refused) {
    // COM4's base (2E8h) has no chip and the BIOS lists none.
    EXPECT_EQ(port_open(4, 2400, 0, 1, 8), -9);
    EXPECT_EQ(port_release(4), -9);
    // The failed check took no slot.
    pc::test::scripted_line line3;
    pc::attach_uart(com3, 4, &line3);
    // Both opens need a slot of their own: had the refused port 4 kept one, port 3 would answer
    // -26.
    EXPECT_EQ(port_open(1, 2400, 0, 1, 8), 0);
    EXPECT_EQ(port_open(3, 2400, 0, 1, 8), 0);
}

TEST_F(driver, operations_on_a_port_that_is_not_open) {
    int a = 0, b = 0, c = 0, d = 0;
    std::string text;
    std::array<int, 8> flags{};
    const std::pair<const char*, std::function<int(int)>> operations[] = {
        {"close", [](int p) { return port_close(p); }},
        {"get_settings", [&](int p) { return port_get_settings(p, a, b, c, d); }},
        {"modem_status", [&](int p) { return port_modem_status(p, flags); }},
        {"rx_count", [&](int p) { return port_rx_count(p, a); }},
        {"read", [&](int p) { return port_read(p, 10, text); }},
        {"tx_status", [&](int p) { return port_tx_status(p, a, b); }},
        {"write", [](int p) { return port_write(p, "x"); }},
        {"suspend", [](int p) { return port_suspend(p); }},
        {"resume", [](int p) { return port_resume(p); }},
    };
    for (const auto& [name, op] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(op(0), -1);
        EXPECT_EQ(op(17), -1);
        // Port 2 has a chip but was not opened, giving -7; port 4 has no chip, giving -9 for the
        // same call.
        EXPECT_EQ(op(2), -7);
        EXPECT_EQ(op(4), -9);
    }
    EXPECT_EQ(line2->sent(), "");
}

TEST_F(driver, the_port_table_can_be_changed_and_read_back) {
    std::uint16_t base = 0;
    int irq = 0;
    ASSERT_EQ(port_get_hardware(7, base, irq), 0);
    EXPECT_EQ(base, 0x3E8);
    EXPECT_EQ(irq, 4);
    ASSERT_EQ(port_set_hardware(7, 0x2E8, 15), 0);
    ASSERT_EQ(port_get_hardware(7, base, irq), 0);
    EXPECT_EQ(base, 0x2E8);
    EXPECT_EQ(irq, 15);
    // IRQ 15 passed above; 16 is past the last line of the two controllers and gives -14.
    EXPECT_EQ(port_set_hardware(7, 0x3F8, 16), -14);
    EXPECT_EQ(port_set_hardware(0, 0x3F8, 4), -1);
    EXPECT_EQ(port_set_hardware(17, 0x3F8, 4), -1);
    EXPECT_EQ(port_get_hardware(17, base, irq), -1);
    ASSERT_EQ(port_get_hardware(7, base, irq), 0);
    EXPECT_EQ(base, 0x2E8) << "a refused change leaves the entry alone";
    EXPECT_EQ(irq, 15);
}

TEST_F(driver, a_port_given_another_address_is_served_there) {
    // Port 2 moved to 2E8h on IRQ 5 although the BIOS lists COM2 at 2F8h.
    pc::test::scripted_line moved;
    pc::attach_uart(0x2E8, 5, &moved);
    ASSERT_EQ(port_set_hardware(2, 0x2E8, 5), 0);
    ASSERT_EQ(port_open(2, 2400, 0, 1, 8), 0);
    ASSERT_EQ(port_write(2, "here"), 0);
    EXPECT_EQ(moved.sent(), "here");
    EXPECT_EQ(line2->sent(), "");
    // Bit 5 of the master mask, 20h, stands for IRQ 5, and a clear bit lets the interrupt through.
    EXPECT_EQ(pc::in8(master_mask) & 0x20, 0x00);
}

TEST_F(driver, ports_1_to_4_take_the_bios_com_addresses) {
    pc::poke16(0x40, 4, 0x2E8); // COM3 listed at 2E8h
    std::uint16_t base = 0;
    int irq = 0;
    ASSERT_EQ(port_get_hardware(3, base, irq), 0);
    EXPECT_EQ(base, 0x2E8);
    ASSERT_EQ(port_get_hardware(4, base, irq), 0);
    EXPECT_EQ(base, 0x2E8) << "COM4 is not listed: the table's own address stays";
}

// A BIOS whose system configuration reports the given model and submodel.
std::uint8_t config_model = 0, config_submodel = 0;
// INT 15h, AH=C0h, returns ES:BX pointing at a table: here a length word at F000:E6F5, the model
// byte at E6F7 and the submodel at E6F8. Clear carry and AH=0 report success; for other functions
// the handler leaves the registers untouched.
void configuration_service(pc::regs& r) {
    if (r.ah() != 0xC0) return;
    pc::poke16(0xF000, 0xE6F5, 8);
    pc::poke(0xF000, 0xE6F7, config_model);
    pc::poke(0xF000, 0xE6F8, config_submodel);
    r.es = 0xF000;
    r.bx = 0xE6F5;
    r.set_ah(0);
    r.carry = false;
}

struct model_case {
    std::uint8_t model, submodel;
    bool ps2;
};

TEST_F(driver, a_ps2_gets_the_ps2_table_at_first_use) {
    const model_case cases[] = {
        {0xFA, 0x00, true}, {0xF8, 0x00, true},  {0xFC, 0x04, true},  {0xFC, 0x05, true},
        {0xFC, 0x09, true}, {0xFC, 0x01, false}, {0xFE, 0x00, false},
    };
    for (const model_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.model) << " " << int(c.submodel));
        // The reset, the handler and the model bytes must be in place before the first
        // port_get_hardware, since the table is chosen at first use. Model FCh alone does not
        // decide: submodels 4, 5 and 9 count as PS/2, submodel 1 does not.
        reset_serial_driver_for_test();
        pc::set_vector(0x15, configuration_service);
        config_model = c.model;
        config_submodel = c.submodel;
        pc::poke16(0x40, 4, 0); // COM3 and COM4 unlisted, so the table shows through
        pc::poke16(0x40, 6, 0);
        std::uint16_t base = 0;
        int irq = 0;
        ASSERT_EQ(port_get_hardware(5, base, irq), 0);
        EXPECT_EQ(base, c.ps2 ? 0x4220 : 0x3F8);
        EXPECT_EQ(irq, c.ps2 ? 3 : 4);
        ASSERT_EQ(port_get_hardware(1, base, irq), 0);
        EXPECT_EQ(irq, 4) << "port 1 keeps IRQ 4";
        ASSERT_EQ(port_get_hardware(3, base, irq), 0);
        EXPECT_EQ(base, c.ps2 ? 0x3220 : 0x3E8);
    }
}

TEST_F(driver, the_ps2_table_on_request) {
    port_use_ps2_table();
    const std::uint16_t bases[] = {0x3F8,  0x2F8,  0x3220, 0x3228, 0x4220,
                                   0x4228, 0x5220, 0x5228, 0x3F8};
    pc::poke16(0x40, 4, 0);
    pc::poke16(0x40, 6, 0);
    for (int port = 1; port <= 9; ++port) {
        std::uint16_t base = 0;
        int irq = 0;
        ASSERT_EQ(port_get_hardware(port, base, irq), 0);
        EXPECT_EQ(base, bases[port - 1]) << "port " << port;
        // Port 9 is back at 3F8h but, unlike port 1, on IRQ 3.
        EXPECT_EQ(irq, port == 1 ? 4 : 3) << "port " << port;
    }
}

} // namespace
