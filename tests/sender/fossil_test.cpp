// The FOSSIL driver over scripted lines: its status, the transmit buffer going to the line in
// batches, waits, the other functions, and ports it does not serve.
#include "pc/fossil/fossil.hpp"

#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/safe_point.hpp"
#include "tests/sender/sender_fixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>

namespace {

using namespace sender_test;
namespace fossil = pc::fossil;

// Raises the driver's interrupt with the function number in AH, its argument in AL and the port in
// DX, counted from 0: com1_ is port 0 and com2_ port 1. The registers come back as the driver left
// them, so a test reads its answer from the result.
pc::regs call(std::uint8_t function, std::uint16_t port, std::uint8_t al = 0) {
    pc::regs r;
    r.ax = static_cast<std::uint16_t>((function << 8) | al);
    r.dx = port;
    pc::int86(fossil::int_fossil, r);
    return r;
}

using fossil_driver = sender_machine;

TEST_F(fossil_driver, ports_without_a_chip_report_no_port_for_every_function) {
    for (std::uint16_t port : {2, 3, 4, 9, 0xFF}) {
        for (std::uint8_t f :
             {fossil::fn::init, fossil::fn::transmit, fossil::fn::status, fossil::fn::activate,
              fossil::fn::flush_output, fossil::fn::transmit_no_wait, fossil::fn::write_block}) {
            SCOPED_TRACE(testing::Message() << "port " << port << " function " << int(f));
            EXPECT_EQ(call(f, port, 'x').ax, fossil::no_port);
        }
    }
    // Joining the two lines' output catches an 'x' that was sent to either real port instead of
    // being refused.
    EXPECT_EQ(com1_.sent() + com2_.sent(), "");
}

TEST_F(fossil_driver, status_shows_room_an_empty_buffer_and_the_modem_lines) {
    pc::regs r = call(fossil::fn::status, 0);
    EXPECT_EQ(r.ah(), fossil::line_status::room | fossil::line_status::output_empty);
    EXPECT_EQ(r.al(), fossil::modem_status::carrier | fossil::modem_status::dsr |
                          fossil::modem_status::cts);
    com1_.set_carrier(false);
    com1_.set_cts(false);
    com1_.set_ring(true);
    r = call(fossil::fn::transmit, 0, 'a');
    // Transmit answers with the same status word as the status function. The 'a' is still queued,
    // so output_empty is gone while room stays.
    EXPECT_EQ(r.ah(), fossil::line_status::room);
    EXPECT_EQ(r.al(), fossil::modem_status::dsr | fossil::modem_status::ring);
}

TEST_F(fossil_driver, bytes_wait_in_the_buffer_and_go_out_as_one_batch_when_it_fills) {
    const std::string bytes = pattern(fossil::transmit_buffer_size + 10);
    // One byte short of full: nothing may reach the line yet. The next byte fills the buffer and
    // sends it whole, and the last 10 of the pattern start a new batch.
    for (std::size_t i = 0; i < fossil::transmit_buffer_size - 1; ++i)
        call(fossil::fn::transmit, 0, static_cast<std::uint8_t>(bytes[i]));
    EXPECT_EQ(com1_.sent(), "");
    EXPECT_EQ(fossil::queued(0), fossil::transmit_buffer_size - 1);
    for (std::size_t i = fossil::transmit_buffer_size - 1; i < bytes.size(); ++i)
        call(fossil::fn::transmit, 0, static_cast<std::uint8_t>(bytes[i]));
    EXPECT_EQ(com1_.sent(), bytes.substr(0, fossil::transmit_buffer_size));
    EXPECT_EQ(fossil::queued(0), 10u);
    EXPECT_EQ(line_bytes(com1_, 0), bytes);
    EXPECT_EQ(call(fossil::fn::status, 0).ah() & fossil::line_status::output_empty,
              fossil::line_status::output_empty);
}

TEST_F(fossil_driver, a_few_bytes_go_out_at_a_safe_point_after_the_flush_delay) {
    call(fossil::fn::transmit, 0, 'h');
    call(fossil::fn::transmit, 1, 'i');
    // This safe point comes before the delay has passed on the scripted clock, so it must leave
    // both bytes queued. After the clock moves on, one safe point serves both ports.
    pc::safe_point();
    EXPECT_EQ(com1_.sent(), "");
    pc::clock::advance_scripted_clock(fossil::flush_delay_ns);
    pc::safe_point();
    EXPECT_EQ(com1_.sent(), "h");
    EXPECT_EQ(com2_.sent(), "i");
}

TEST_F(fossil_driver, a_full_buffer_on_a_stalled_line_has_no_room_until_the_line_takes_bytes) {
    com1_.set_accepting(false);
    for (std::size_t i = 0; i < fossil::transmit_buffer_size; ++i)
        EXPECT_EQ(call(fossil::fn::transmit_no_wait, 0, 'z').ax, 1);
    // With the buffer full and the line stalled, the call returns 0 in AX at once and the byte is
    // not queued; 1 meant it was taken.
    EXPECT_EQ(call(fossil::fn::transmit_no_wait, 0, 'z').ax, 0);
    EXPECT_EQ(call(fossil::fn::status, 0).ah() & fossil::line_status::room, 0);
    EXPECT_EQ(fossil::queued(0), fossil::transmit_buffer_size);
    com1_.set_accepting(true);
    // No safe point is passed after the line accepts again, yet status already reports room and
    // the whole buffer has gone out.
    EXPECT_EQ(call(fossil::fn::status, 0).ah() & fossil::line_status::room,
              fossil::line_status::room);
    EXPECT_EQ(com1_.sent(), std::string(fossil::transmit_buffer_size, 'z'));
}

TEST_F(fossil_driver, purge_output_drops_what_is_queued) {
    call(fossil::fn::transmit, 0, 'x');
    call(fossil::fn::purge_output, 0);
    EXPECT_EQ(fossil::queued(0), 0u);
    // An empty queue alone could also mean the byte was sent; the empty line shows it was dropped.
    EXPECT_EQ(line_bytes(com1_, 0), "");
}

TEST_F(fossil_driver, write_block_queues_bytes_from_memory) {
    const std::string bytes = "\xFF\x00\x01block\xFF";
    for (std::size_t i = 0; i < bytes.size(); ++i)
        pc::poke(0x2000, static_cast<std::uint16_t>(0x10 + i), static_cast<std::uint8_t>(bytes[i]));
    pc::regs r;
    r.ax = static_cast<std::uint16_t>(fossil::fn::write_block << 8);
    r.dx = 1;
    // ES:DI must point at the bytes poked above, 2000:0010, and CX holds their count. AX returns
    // how many were queued.
    r.es = 0x2000;
    r.di = 0x10;
    r.cx = static_cast<std::uint16_t>(bytes.size());
    pc::int86(fossil::int_fossil, r);
    EXPECT_EQ(r.ax, bytes.size());
    EXPECT_EQ(line_bytes(com2_, 1), bytes);
}

TEST_F(fossil_driver, received_bytes_come_through_the_chip_and_purge_input_drops_them) {
    call(fossil::fn::init, 0, 0xE3); // 9600 bit/s, 8 data bits, no parity, 1 stop bit
    com1_.feed("AB");
    // Fed bytes are taken in at a safe point, so one must pass before status can show data_ready.
    pc::safe_point();
    EXPECT_EQ(call(fossil::fn::status, 0).ah() & fossil::line_status::data_ready,
              fossil::line_status::data_ready);
    pc::regs r = call(fossil::fn::receive, 0);
    EXPECT_EQ(r.ax, 'A');
    EXPECT_EQ(call(fossil::fn::receive, 0).ax, 'B');
    pc::safe_point();
    EXPECT_EQ(call(fossil::fn::status, 0).ah() & fossil::line_status::data_ready, 0);
    com1_.feed("xyz");
    pc::safe_point();
    call(fossil::fn::purge_input, 0);
    pc::safe_point();
    EXPECT_EQ(call(fossil::fn::status, 0).ah() & fossil::line_status::data_ready, 0);
    // The purge must leave nothing behind on the line either, or the old bytes would turn up at a
    // later safe point.
    EXPECT_EQ(com1_.pending_input(), 0u);
}

TEST_F(fossil_driver, activate_answers_the_signature) {
    pc::regs r = call(fossil::fn::activate, 0);
    EXPECT_EQ(r.ax, fossil::signature);
    // BH carries the revision, and BL the function number of write_block.
    EXPECT_EQ(r.bx >> 8, fossil::revision);
    EXPECT_EQ(r.bx & 0xFF, fossil::fn::write_block);
}

TEST_F(fossil_driver, init_sets_the_line_format) {
    struct format_case {
        std::uint8_t parameters;
        long rate;
        int data_bits;
        char parity;
        int stop_bits;
    };
    // The top three bits choose the rate, the next two the parity, then one bit the stop bits and
    // two the data bits. 0x1A is 000 11 0 10: 19200, even, 1 stop bit, 7 data bits. 0x27 is 001 00
    // 1 11: 38400, none, 2 stop bits, 8 data bits.
    for (format_case c : {format_case{0xE3, 9600, 8, 'N', 1}, format_case{0xA3, 2400, 8, 'N', 1},
                          format_case{0x1A, 19200, 7, 'E', 1}, format_case{0x27, 38400, 8, 'N', 2},
                          format_case{0x4B, 300, 8, 'O', 1}}) {
        SCOPED_TRACE(int(c.parameters));
        pc::regs r = call(fossil::fn::init, 0, c.parameters);
        EXPECT_EQ(r.ah() & fossil::line_status::room, fossil::line_status::room);
        EXPECT_EQ(com1_.settings().rate, c.rate);
        EXPECT_EQ(com1_.settings().data_bits, c.data_bits);
        EXPECT_EQ(com1_.settings().parity, c.parity);
        EXPECT_EQ(com1_.settings().stop_bits, c.stop_bits);
    }
}

// A line on a pipe, so the bytes a program sends on its way out can be read after it has gone.
struct pipe_line final : pc::line_backend {
    // Borrowed: the test closes the descriptor, not this line.
    int fd;
    explicit pipe_line(int f) : fd(f) {}
    std::size_t send(const std::uint8_t* bytes, std::size_t count) override {
        ssize_t n = ::write(fd, bytes, count);
        // A failed write returns -1, which must become 0 bytes taken; cast directly, it would be a
        // huge count.
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    pc::modem_inputs inputs() const override { return {true, true, true, false}; }
};

TEST_F(fossil_driver, queued_bytes_reach_the_line_when_the_program_ends) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The count must stay below transmit_buffer_size, so that all of it is still queued when the
    // program ends; otherwise the child leaves with code 3 and the test fails. It must also fit in
    // the pipe, as nobody reads until the child has gone.
    const std::string bytes = pattern(3000);
    EXPECT_EXIT(
        {
            pipe_line line(fds[1]);
            pc::attach_com_port(2, &line);
            for (char c : bytes)
                call(fossil::fn::transmit, 2, static_cast<std::uint8_t>(c));
            if (fossil::queued(2) != bytes.size()) _exit(3);
            pc::terminate_program(0);
        },
        testing::ExitedWithCode(0), "");
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    // The loop ends when read returns 0, which takes every write end being closed: the child's
    // went with its exit, the parent's just above. With one left open, read would wait forever.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(got, bytes);
}

} // namespace
