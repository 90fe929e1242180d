/*
 * Opens and closes ports and compares COM2's UART registers, interrupt masks and vectors with what
 * they were before. A snapshot taken ahead of the open is the yardstick: a refused open must leave
 * it unchanged, and a close must bring the chip, masks and line vector back. System vectors such
 * as the timer tick are returned only when the program ends, so those tests let a child process
 * end and judge it by its exit code and what an exit procedure prints.
 */
#include "serial_fixture.hpp"

#include "pc/core/program.hpp"

#include <cstdio>

namespace {

using namespace serial_test;
using halyard::port_close;
using halyard::port_open;

// A positive rate code is the rate itself and a negative one is the rate in hundreds, so -384 is
// 38400. The divisor is 115200 over the rate: 48 for 2400, 3 for 38400.
struct format_case {
    int rate_code, parity, stop_bits, data_bits;
    std::uint16_t divisor;
    std::uint8_t line_control;
};

TEST_F(driver, open_programs_divisor_and_line_control) {
    // In the line control byte, bits 0-1 are the data bits less 5, bit 2 is set for two stop bits
    // and bits 3-5 hold the parity. Seven data bits, one stop bit and parity 2 give 02h + 18h =
    // 1Ah.
    const format_case cases[] = {
        {2400, 0, 1, 8, 48, 0x03}, {2400, 2, 1, 7, 48, 0x1A}, {-384, 0, 1, 8, 3, 0x03},
        {-576, 0, 1, 8, 2, 0x03},  {-1152, 0, 1, 8, 1, 0x03}, {19200, 1, 2, 5, 6, 0x0C},
        {50, 3, 1, 6, 2304, 0x29}, {300, 4, 2, 8, 384, 0x3F},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.rate_code);
        ASSERT_EQ(port_open(2, c.rate_code, c.parity, c.stop_bits, c.data_bits), 0);
        EXPECT_EQ(line2->settings().divisor, c.divisor);
        chip_snapshot chip = read_chip(com2);
        EXPECT_EQ(chip.lcr, c.line_control);
        EXPECT_EQ(chip.divisor_low, c.divisor & 0xFF);
        EXPECT_EQ(chip.divisor_high, c.divisor >> 8);
        // All four interrupt sources are on, and 0Bh in the modem control register raises DTR, RTS
        // and OUT2, which on a PC lets the chip's interrupt reach the controller.
        EXPECT_EQ(chip.ier, 0x0F);
        EXPECT_EQ(chip.mcr, 0x0B);
        int rate = 0, parity = 0, stop = 0, data = 0;
        ASSERT_EQ(halyard::port_get_settings(2, rate, parity, stop, data), 0);
        EXPECT_EQ(rate, c.rate_code);
        EXPECT_EQ(parity, c.parity);
        EXPECT_EQ(stop, c.stop_bits);
        EXPECT_EQ(data, c.data_bits);
        ASSERT_EQ(port_close(2), 0);
    }
}

TEST_F(driver, open_unmasks_the_line_and_points_its_vector_at_the_driver) {
    pc::interrupt_handler before = pc::get_vector(0x0B);
    // COM2 uses IRQ 3: bit 3 of the mask and vector 0Bh. A set bit means masked.
    EXPECT_EQ(pc::in8(master_mask) & 0x08, 0x08);
    open_port2();
    EXPECT_EQ(pc::in8(master_mask) & 0x08, 0x00);
    EXPECT_NE(pc::get_vector(0x0B), before);
    EXPECT_TRUE(line2->dtr());
    EXPECT_TRUE(line2->rts());
}

struct refused_case {
    int port, rate_code, parity, stop_bits, data_bits, status;
};

TEST_F(driver, refused_opens_give_their_status_and_change_nothing) {
    // Each row has one bad argument, and the status tells which: -1 port, -2 rate, -3 parity, -4
    // stop bits, -5 data bits. 38400 is refused as it stands because its code is -384.
    const refused_case cases[] = {
        {0, 2400, 0, 1, 8, -1},  {17, 2400, 0, 1, 8, -1}, {2, 0, 0, 1, 8, -2},
        {2, 2401, 0, 1, 8, -2},  {2, 38400, 0, 1, 8, -2}, {2, 2400, 5, 1, 8, -3},
        {2, 2400, -1, 1, 8, -3}, {2, 2400, 0, 0, 8, -4},  {2, 2400, 0, 3, 8, -4},
        {2, 2400, 0, 1, 4, -5},  {2, 2400, 0, 1, 9, -5},
    };
    program_chip_as_bbs_left_it(com2);
    machine_snapshot before = read_machine(com2);
    int handed = line2->settings_count();
    for (const refused_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << c.port << " rate " << c.rate_code);
        EXPECT_EQ(port_open(c.port, c.rate_code, c.parity, c.stop_bits, c.data_bits), c.status);
        EXPECT_EQ(line2->settings_count(), handed);
    }
    EXPECT_EQ(read_machine(com2), before);
    // No slot was kept by the refusals: two other ports still get both.
    pc::test::scripted_line line3;
    pc::attach_uart(com3, 4, &line3);
    EXPECT_EQ(port_open(1, 2400, 0, 1, 8), 0);
    EXPECT_EQ(port_open(3, 2400, 0, 1, 8), 0);
}

TEST_F(driver, close_puts_back_chip_masks_and_line_vector) {
    program_chip_as_bbs_left_it(com2);
    machine_snapshot before = read_machine(com2);
    pc::interrupt_handler tick_before = pc::get_vector(0x1C);
    open_port2();
    ASSERT_EQ(port_close(2), 0);
    machine_snapshot after = read_machine(com2);
    EXPECT_EQ(after.chip, before.chip);
    EXPECT_EQ(after.master, before.master);
    EXPECT_EQ(after.slave, before.slave);
    EXPECT_EQ(pc::get_vector(0x0B), before.vectors[0]);
    EXPECT_TRUE(line2->dtr()) << "the carrier the BBS holds with DTR stays up";
    EXPECT_FALSE(line2->rts());
    EXPECT_NE(pc::get_vector(0x1C), tick_before) << "system vectors stay taken until the end";
    int count = 0;
    EXPECT_EQ(halyard::port_rx_count(2, count), -7);
}

// The second open must not take the driver's own settings for the original ones, or the close
// would bring back those of the first open instead of what the BBS left.
TEST_F(driver, opening_an_open_port_again_still_closes_to_the_original_chip) {
    program_chip_as_bbs_left_it(com2);
    chip_snapshot before = read_chip(com2);
    open_port2();
    ASSERT_EQ(port_open(2, 9600, 2, 1, 7), 0);
    EXPECT_EQ(read_chip(com2).lcr, 0x1A);
    ASSERT_EQ(port_close(2), 0);
    EXPECT_EQ(read_chip(com2), before);
}

// Program end without a close: the driver's clean-up must put everything back whichever way the
// program ends. A check registered before the driver's first use runs after its clean-up.
machine_snapshot expected_at_end;

// Writes to standard error because EXPECT_EXIT matches its pattern against what the child process
// prints there.
void check_restored_at_end() {
    machine_snapshot now = read_machine(com2);
    std::fprintf(stderr, now == expected_at_end ? "all restored\n" : "not restored\n");
}

enum class way_out { dos_exit, dos_terminate, program_end_interrupt, exit_procedures };

void end_the_program(way_out how) {
    pc::regs r;
    switch (how) {
    case way_out::dos_exit:
        pc::dos::end_program(0);
    case way_out::dos_terminate:
        r.ax = 0x0000;
        pc::int86(pc::dos::int_dos, r);
        break;
    case way_out::program_end_interrupt:
        pc::int86(pc::dos::int_program_end, r);
        break;
    case way_out::exit_procedures:
        pc::terminate_program(0);
    }
    // Reached only if the chosen way out returned.
    std::fprintf(stderr, "program did not end\n");
}

TEST_F(driver, every_way_out_restores_chip_masks_and_all_vectors) {
    for (way_out how : {way_out::dos_exit, way_out::dos_terminate, way_out::program_end_interrupt,
                        way_out::exit_procedures}) {
        SCOPED_TRACE(static_cast<int>(how));
        EXPECT_EXIT(
            {
                program_chip_as_bbs_left_it(com2);
                expected_at_end = read_machine(com2);
                pc::add_exit_procedure(check_restored_at_end);
                open_port2();
                ASSERT_EQ(halyard::port_write(2, "bye"), 0);
                end_the_program(how);
            },
            testing::ExitedWithCode(0), "all restored");
    }
}

// The close leaves the system vectors taken, so the end must return them even with no port open.
TEST_F(driver, the_end_after_a_close_and_release_restores_the_system_vectors) {
    machine_snapshot before = read_machine(com2);
    EXPECT_EXIT(
        {
            expected_at_end = before;
            pc::add_exit_procedure(check_restored_at_end);
            open_port2();
            port_close(2);
            halyard::port_release(2);
            pc::dos::end_program(0);
        },
        testing::ExitedWithCode(0), "all restored");
}

} // namespace
