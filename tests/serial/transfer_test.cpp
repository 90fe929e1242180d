/*
 * Sends and receives through the driver's rings on scripted lines: port_write fills the transmit
 * ring, which interrupts empty into the chip, and fed bytes pass through the receive ring to
 * port_read. A test can stop the line with set_accepting(false) to make bytes pile up, then let
 * pending interrupts run with pc::safe_point or timer ticks with advance_ticks. The last tests use
 * IRQs on the second controller or one shared by two ports, and check that closing the ports puts
 * the controller masks back and, for the shared line, the vector.
 */
#include "serial_fixture.hpp"

namespace {

using namespace serial_test;
using halyard::port_read;
using halyard::port_rx_count;
using halyard::port_tx_status;
using halyard::port_write;

// All 256 values, so a zero byte or a control character such as XOFF that the driver swallowed
// would show.
std::string every_byte() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s.push_back(static_cast<char>(i));
    return s;
}

TEST_F(driver, written_bytes_reach_the_line_in_order) {
    open_port2();
    const std::string text = "Welcome to the music door\r\n" + every_byte();
    ASSERT_EQ(port_write(2, text), 0);
    EXPECT_EQ(line2->take_sent(), text);
    ASSERT_EQ(port_write(2, "more"), 0);
    ASSERT_EQ(port_write(2, ""), 0);
    EXPECT_EQ(line2->take_sent(), "more");
    int sent = 0, queued = -1;
    ASSERT_EQ(port_tx_status(2, sent, queued), 0);
    // The greeting's 27 characters and the 256 byte values make 283, and "more" adds 4: 287. The
    // empty write adds nothing.
    EXPECT_EQ(sent, static_cast<int>(text.size()) + 4);
    EXPECT_EQ(queued, 0);
    ASSERT_EQ(port_tx_status(2, sent, queued), 0);
    EXPECT_EQ(sent, 0) << "the sent counter restarts at each query";
}

TEST_F(driver, a_text_that_runs_over_the_end_of_the_transmit_ring_arrives_in_order) {
    // Where the ring's write position stands when the text comes, and the text's length.
    struct row {
        int position, length;
    };
    // The transmit ring holds 8192 bytes, so the first row starts at 8182: 10 bytes go to the end
    // and 20 to the start.
    const row rows[] = {
        {halyard::ring_size - 10, 30},                // wraps in its middle
        {halyard::ring_size - 30, 30},                // ends at the ring's last byte
        {halyard::ring_size - 1, halyard::ring_size}, // the whole ring, wrapping after one byte
        {0, halyard::ring_size},                      // the whole ring from its start
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.position);
        open_port2();
        const std::string before(static_cast<std::size_t>(r.position), '.');
        ASSERT_EQ(port_write(2, before), 0);
        pc::safe_point();
        int sent = 0, queued = -1;
        ASSERT_EQ(port_tx_status(2, sent, queued), 0);
        // The ring must be empty here, or a text as long as the ring would be refused with -8.
        ASSERT_EQ(queued, 0);
        std::string text;
        for (int i = 0; i < r.length; ++i)
            text.push_back(static_cast<char>('A' + i % 26));
        // With the line stopped, the text lies in the ring across its end instead of draining
        // while it is written.
        line2->set_accepting(false);
        ASSERT_EQ(port_write(2, text), 0);
        line2->set_accepting(true);
        pc::safe_point();
        EXPECT_EQ(line2->take_sent(), before + text);
        ASSERT_EQ(halyard::port_close(2), 0);
    }
}

TEST_F(driver, received_bytes_come_out_of_port_read_in_order) {
    open_port2();
    const std::string text = every_byte() + every_byte() + every_byte() + every_byte() + "end";
    line2->feed(text);
    pc::safe_point();
    int count = 0;
    ASSERT_EQ(port_rx_count(2, count), 0);
    EXPECT_EQ(count, static_cast<int>(text.size()));
    std::string part;
    ASSERT_EQ(port_read(2, 5000, part), 0);
    // 1027 bytes wait; the request for 5000 is capped at port_read_max, 1024, leaving the 3 bytes
    // of "end".
    EXPECT_EQ(part.size(), static_cast<std::size_t>(halyard::port_read_max));
    ASSERT_EQ(port_read(2, 3, part), 0);
    EXPECT_EQ(part, "end");
    // An empty ring is no error: the call returns 0 and empties part, which is what ends the loop
    // in read_all.
    ASSERT_EQ(port_read(2, 10, part), 0);
    EXPECT_EQ(part, "");
}

TEST_F(driver, a_text_that_does_not_fit_is_refused_whole) {
    open_port2();
    line2->set_accepting(false);
    // One byte goes into the chip; 8100 stay queued.
    ASSERT_EQ(port_write(2, std::string(8101, 'a')), 0);
    int sent = 0, queued = 0;
    ASSERT_EQ(port_tx_status(2, sent, queued), 0);
    ASSERT_EQ(queued, 8100);
    // Only 92 of 8192 bytes are free. The 100-byte text is refused entirely rather than cut, and
    // 92 bytes then fit exactly.
    EXPECT_EQ(port_write(2, std::string(100, 'b')), -8);
    ASSERT_EQ(port_tx_status(2, sent, queued), 0);
    EXPECT_EQ(queued, 8100) << "nothing was queued";
    EXPECT_EQ(port_write(2, std::string(92, 'c')), 0) << "exactly filling the ring is allowed";
    EXPECT_EQ(port_write(2, "d"), -8);
    line2->set_accepting(true);
    pc::safe_point();
    EXPECT_EQ(line2->sent(), std::string(8101, 'a') + std::string(92, 'c'));
}

TEST_F(driver, a_transmitter_whose_interrupt_was_lost_is_restarted_by_the_tick) {
    open_port2();
    line2->set_accepting(false);
    ASSERT_EQ(port_write(2, "HELLO"), 0);
    {
        // The line takes the byte, but the interrupt it raises never reaches the handler.
        pc::interrupts_off off;
        // The chip holds H and the ring ELLO. While interrupts are off the line takes H and the
        // chip requests IRQ 3; cancelling the request before the block ends loses it, so no
        // interrupt will fetch the E.
        line2->set_accepting(true);
        pc::safe_point();
        pc::cancel_irq_request(3);
    }
    EXPECT_EQ(line2->sent(), "H");
    advance_ticks(3);
    EXPECT_EQ(line2->sent(), "HELLO");
    ASSERT_EQ(port_write(2, "!"), 0);
    EXPECT_EQ(line2->sent(), "HELLO!") << "the transmitter runs on interrupts again";
}

TEST_F(driver, a_full_receive_ring_drops_and_counts_further_bytes) {
    open_port2();
    std::string text;
    for (int i = 0; i < halyard::ring_size + 10; ++i)
        text.push_back(static_cast<char>('A' + i % 26));
    line2->feed(text);
    pc::safe_point();
    int count = 0;
    ASSERT_EQ(port_rx_count(2, count), 0);
    EXPECT_EQ(count, halyard::ring_size);
    halyard::port_errors errors;
    ASSERT_EQ(halyard::port_error_counts(2, errors), 0);
    // Bytes the full ring turned away count as overflows; overruns, tested below, are losses the
    // chip itself reports. The first 8192 bytes stay and the last 10 are dropped.
    EXPECT_EQ(errors.overflows, 10);
    EXPECT_EQ(read_all(2), text.substr(0, halyard::ring_size));
}

TEST_F(driver, line_errors_are_counted_by_kind) {
    open_port2();
    const std::uint8_t kinds[] = {pc::line_error::break_signal, pc::line_error::framing,
                                  pc::line_error::framing, pc::line_error::parity,
                                  pc::line_error::overrun};
    for (std::uint8_t kind : kinds) {
        // The error is set before its byte is fed, and the byte is served at once, so one byte
        // carries one error.
        line2->inject_line_errors(kind);
        line2->feed("x");
        pc::safe_point();
    }
    halyard::port_errors errors;
    ASSERT_EQ(halyard::port_error_counts(2, errors), 0);
    EXPECT_EQ(errors.breaks, 1);
    EXPECT_EQ(errors.framing, 2);
    EXPECT_EQ(errors.parity, 1);
    EXPECT_EQ(errors.overruns, 1);
    EXPECT_EQ(read_all(2), "xxxxx") << "a byte with an error is still received";
}

TEST_F(driver, modem_status_follows_the_carrier) {
    open_port2();
    std::array<int, 8> flags{};
    ASSERT_EQ(halyard::port_modem_status(2, flags), 0);
    // The index is the bit number in the chip's modem status register: 7 carrier, 5 DSR, 4 CTS,
    // and 3 a change of carrier since the last read.
    EXPECT_EQ(flags[7], 1);
    EXPECT_EQ(flags[5], 1);
    EXPECT_EQ(flags[4], 1);
    line2->set_carrier(false);
    pc::safe_point();
    ASSERT_EQ(halyard::port_modem_status(2, flags), 0);
    EXPECT_EQ(flags[7], 0);
    EXPECT_EQ(flags[3], 1) << "the carrier change is reported";
    line2->set_carrier(true);
    pc::safe_point();
    ASSERT_EQ(halyard::port_modem_status(2, flags), 0);
    EXPECT_EQ(flags[7], 1);
}

TEST_F(driver, a_suspended_port_is_left_alone_until_resumed) {
    open_port2();
    ASSERT_EQ(halyard::port_suspend(2), 0);
    line2->feed("in");
    ASSERT_EQ(port_write(2, "out"), 0);
    // The ticks that restart an idle transmitter must pass a suspended port by; bytes in both
    // directions wait until port_resume.
    advance_ticks(5);
    int count = -1;
    ASSERT_EQ(port_rx_count(2, count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(line2->sent(), "");
    ASSERT_EQ(halyard::port_resume(2), 0);
    advance_ticks(1);
    EXPECT_EQ(line2->sent(), "out");
    EXPECT_EQ(read_all(2), "in");
}

TEST_F(driver, a_port_on_irq_10_sends_and_receives) {
    pc::test::scripted_line far;
    pc::attach_uart(0x3220, 10, &far);
    pc::out8(master_mask, pc::in8(master_mask) | 0x04); // cascade closed, as some BIOSes leave it
    std::uint8_t master = pc::in8(master_mask), slave = pc::in8(slave_mask);
    ASSERT_EQ(halyard::port_set_hardware(5, 0x3220, 10), 0);
    ASSERT_EQ(halyard::port_open(5, 9600, 0, 1, 8), 0);
    EXPECT_EQ(pc::in8(slave_mask) & 0x04, 0x00);
    EXPECT_EQ(pc::in8(master_mask) & 0x04, 0x00);
    ASSERT_EQ(port_write(5, "ten"), 0);
    EXPECT_EQ(far.sent(), "ten");
    // One round would pass without an acknowledgement; an 8259 still holding the line in service
    // lets no further interrupt from it through.
    for (int round = 0; round < 3; ++round) {
        far.feed("abc");
        pc::safe_point();
        EXPECT_EQ(read_all(5), "abc") << "every interrupt is acknowledged on both controllers";
    }
    ASSERT_EQ(halyard::port_close(5), 0);
    EXPECT_EQ(pc::in8(master_mask), master);
    EXPECT_EQ(pc::in8(slave_mask), slave);
}

TEST_F(driver, two_ports_on_the_second_controller_close_independently) {
    // Both lines reach the processor through the master's cascade line: closing the port that
    // opened it first must not close it under the other.
    pc::test::scripted_line ten, eleven;
    pc::attach_uart(0x3220, 10, &ten);
    pc::attach_uart(0x3228, 11, &eleven);
    pc::out8(master_mask, pc::in8(master_mask) | 0x04); // cascade closed, as some BIOSes leave it
    const std::uint8_t master = pc::in8(master_mask), slave = pc::in8(slave_mask);
    ASSERT_EQ(halyard::port_set_hardware(5, 0x3220, 10), 0);
    ASSERT_EQ(halyard::port_set_hardware(6, 0x3228, 11), 0);
    ASSERT_EQ(halyard::port_open(5, 9600, 0, 1, 8), 0);
    ASSERT_EQ(halyard::port_open(6, 9600, 0, 1, 8), 0);
    ASSERT_EQ(halyard::port_close(5), 0);
    EXPECT_EQ(pc::in8(master_mask) & 0x04, 0x00) << "the cascade stays open for IRQ 11";
    eleven.feed("still");
    pc::safe_point();
    EXPECT_EQ(read_all(6), "still");
    ASSERT_EQ(halyard::port_close(6), 0);
    EXPECT_EQ(pc::in8(master_mask), master);
    EXPECT_EQ(pc::in8(slave_mask), slave);
}

TEST_F(driver, two_ports_on_one_line_are_both_served_and_close_independently) {
    pc::test::scripted_line line3;
    pc::attach_uart(com3, 4, &line3);
    pc::interrupt_handler vector_before = pc::get_vector(0x0C);
    std::uint8_t mask_before = pc::in8(master_mask);
    ASSERT_EQ(halyard::port_open(1, 2400, 0, 1, 8), 0);
    ASSERT_EQ(halyard::port_open(3, 2400, 0, 1, 8), 0);
    // Both chips raise IRQ 4 before either is served, so the handler has to look at both ports, or
    // the bytes of one would stay behind.
    line1->feed("one");
    line3.feed("three");
    pc::safe_point();
    EXPECT_EQ(read_all(1), "one");
    EXPECT_EQ(read_all(3), "three");
    ASSERT_EQ(halyard::port_close(1), 0);
    line3.feed("still");
    pc::safe_point();
    EXPECT_EQ(read_all(3), "still") << "closing the other port kept this one's line open";
    ASSERT_EQ(halyard::port_close(3), 0);
    EXPECT_EQ(pc::get_vector(0x0C), vector_before);
    EXPECT_EQ(pc::in8(master_mask), mask_before);
}

} // namespace
