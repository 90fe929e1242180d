#include "hw_fixture.hpp"

#include "pc/core/safe_point.hpp"
#include "tests/support/scripted_line.hpp"

#include <memory>
#include <string_view>

namespace {

using namespace hw_test;

constexpr std::uint16_t base = 0x2F8;
constexpr std::uint16_t data = base, ier = base + 1, iir = base + 2, lcr = base + 3, mcr = base + 4,
                        lsr = base + 5, msr = base + 6, scratch = base + 7;

int irq3_count = 0;
void count_irq3(pc::regs&) {
    ++irq3_count;
    pc::out8(pic_master_command, eoi);
}

class uart : public bare_machine {
  protected:
    void SetUp() override {
        bare_machine::SetUp();
        irq3_count = 0;
        line = std::make_unique<pc::test::scripted_line>();
        pc::attach_uart(base, 3, line.get());
    }
    void TearDown() override {
        line.reset();
        bare_machine::TearDown();
    }
    std::unique_ptr<pc::test::scripted_line> line;
};

TEST_F(uart, power_on_registers) {
    EXPECT_EQ(pc::in8(lsr), 0x60);
    EXPECT_EQ(pc::in8(iir), 0x01);
    EXPECT_EQ(pc::in8(ier), 0x00);
    EXPECT_EQ(pc::in8(lcr), 0x03) << "8N1, the format of a line without one of its own";
    pc::out8(lcr, 0x80);
    EXPECT_EQ(pc::in8(data), 12) << "9600 bit/s";
    EXPECT_EQ(pc::in8(ier), 0);
    pc::out8(lcr, 0x03);
    EXPECT_EQ(pc::in8(mcr), 0x03) << "DTR and RTS up, as the BBS handed the line over";
    EXPECT_TRUE(line->dtr());
    EXPECT_TRUE(line->rts());
    EXPECT_EQ(pc::in8(msr), 0xB0) << "carrier, DSR and CTS up, no change reported";
}

TEST_F(uart, a_port_without_a_chip_reads_ffh) {
    EXPECT_EQ(pc::in8(0x3F8 + 5), 0xFF);
    line.reset(); // the backend going away takes its chip with it
    EXPECT_EQ(pc::in8(lsr), 0xFF);
}

TEST_F(uart, scratch_register_keeps_its_value) {
    pc::out8(scratch, 0x5A);
    EXPECT_EQ(pc::in8(scratch), 0x5A);
}

TEST_F(uart, interrupt_identification_reports_by_priority) {
    pc::out8(lcr, 0x03); // 8 data bits
    pc::out8(ier, 0x0F);
    // All four causes at once: a byte with a framing error, a carrier change, THR empty.
    line->inject_line_errors(pc::line_error::framing);
    line->feed("x");
    line->set_carrier(false);
    pc::safe_point();
    EXPECT_EQ(pc::in8(iir), 0x06) << "line status first";
    EXPECT_EQ(pc::in8(lsr) & 0x09, 0x09);
    EXPECT_EQ(pc::in8(iir), 0x04) << "then received data";
    EXPECT_EQ(pc::in8(data), 'x');
    EXPECT_EQ(pc::in8(iir), 0x02) << "then transmitter empty";
    EXPECT_EQ(pc::in8(iir), 0x00) << "reading it cleared the transmitter-empty report";
    EXPECT_EQ(pc::in8(msr) & 0x88, 0x08) << "carrier dropped";
    EXPECT_EQ(pc::in8(iir), 0x01);
}

TEST_F(uart, enabling_the_transmitter_interrupt_reports_thr_empty_again) {
    pc::out8(ier, 0x02);
    EXPECT_EQ(pc::in8(iir), 0x02);
    EXPECT_EQ(pc::in8(iir), 0x01);
    pc::out8(ier, 0x02); // already enabled: no new report
    EXPECT_EQ(pc::in8(iir), 0x01);
    pc::out8(ier, 0x00);
    pc::out8(ier, 0x02);
    EXPECT_EQ(pc::in8(iir), 0x02);
}

TEST_F(uart, the_interrupt_reaches_the_controller_only_with_out2) {
    pc::set_vector(0x0B, count_irq3);
    pc::out8(pic_master_mask, 0x00);
    pc::out8(ier, 0x01);
    line->feed("a");
    pc::safe_point();
    EXPECT_EQ(irq3_count, 0);
    pc::out8(mcr, 0x08);
    EXPECT_EQ(irq3_count, 1);
    pc::in8(data);
    line->feed("b");
    pc::safe_point();
    EXPECT_EQ(irq3_count, 2) << "the line fell when RBR was read and rose with the next byte";
    pc::out8(mcr, 0x18); // loop mode cuts the pin off
    pc::in8(data);
    line->feed("c");
    pc::safe_point();
    EXPECT_EQ(irq3_count, 2);
}

// A driver sending a block with interrupts off writes THR and reads IIR; the controller samples
// the chip's request when interrupts are on again. What is still pending then arrives once; what
// the driver read away arrives never; a request the driver took and that came back within its
// handler arrives again after the end of interrupt.
TEST_F(uart, a_request_reaches_the_controller_only_if_still_pending_when_it_can_be_taken) {
    struct section_case {
        const char* what;
        bool read_iir_at_end; // the driver reads the transmitter-empty report away
        int interrupts;
    };
    const section_case cases[] = {
        {"THR written and the report read away", true, 0},
        {"THR written, the report left pending", false, 1},
    };
    pc::set_vector(0x0B, count_irq3);
    pc::out8(pic_master_mask, 0x00);
    pc::out8(lcr, 0x03);
    pc::out8(mcr, 0x0B);
    pc::out8(ier, 0x02);
    pc::in8(iir); // the report of enabling the interrupt, taken
    for (const section_case& c : cases) {
        irq3_count = 0;
        {
            pc::interrupts_off off;
            for (char byte : std::string_view("abc"))
                pc::out8(data, static_cast<std::uint8_t>(byte));
            if (c.read_iir_at_end) {
                EXPECT_EQ(pc::in8(iir), 0x02) << c.what;
            }
        }
        pc::safe_point();
        EXPECT_EQ(irq3_count, c.interrupts) << c.what;
        pc::in8(iir);
        pc::safe_point();
    }
    EXPECT_EQ(line->take_sent(), "abcabc");

    // A received byte the handler reads, and another one in before the handler ends: the line
    // fell and rose again, so the second one interrupts too.
    pc::out8(ier, 0x01);
    static pc::test::scripted_line* fed = nullptr;
    fed = line.get();
    static int handled = 0;
    handled = 0;
    pc::set_vector(0x0B, [](pc::regs&) {
        ++handled;
        pc::in8(data); // the driver reads the byte; the line falls
        if (handled == 1) {
            fed->feed("z"); // and the next one is in before the handler ends
            pc::safe_point();
        }
        pc::out8(pic_master_command, eoi);
    });
    line->feed("y");
    pc::safe_point();
    pc::safe_point();
    EXPECT_EQ(handled, 2) << "the byte that came within the handler raised the line anew";
}

TEST_F(uart, received_bytes_move_into_rbr_one_at_a_time) {
    pc::out8(lcr, 0x03); // 8 data bits
    line->feed("AB");
    pc::safe_point();
    EXPECT_EQ(pc::in8(lsr) & 0x01, 0x01);
    EXPECT_EQ(pc::in8(data), 'A');
    EXPECT_EQ(pc::in8(lsr) & 0x01, 0x01) << "the next byte moved in as soon as RBR was free";
    EXPECT_EQ(pc::in8(data), 'B');
    EXPECT_EQ(pc::in8(lsr) & 0x01, 0x00);
    EXPECT_EQ(line->pending_input(), 0u);
}

// A line that counts its host work (what the safe points ask of it).
class counting_line final : public pc::test::scripted_line {
  public:
    int polls = 0;
    bool poll_line() override {
        ++polls;
        return scripted_line::poll_line();
    }
};

// The registers show what the line pushed in; reading them never makes the line go to the host.
TEST_F(uart, register_reads_show_what_the_line_pushed_and_never_poll_it) {
    counting_line far;
    pc::attach_uart(0x3220, 10, &far);
    pc::out8(0x3220 + 3, 0x03); // 8 data bits
    pc::interrupts_off off;     // no safe point: only the registers are touched
    const int polls = far.polls;
    far.feed("ab");
    far.set_carrier(false);
    EXPECT_EQ(pc::in8(0x3220 + 5) & 0x01, 0x01);
    EXPECT_EQ(pc::in8(0x3220 + 6) & 0x88, 0x08) << "the carrier's fall, as the line told it";
    EXPECT_EQ(pc::in8(0x3220), 'a');
    EXPECT_EQ(pc::in8(0x3220 + 5) & 0x01, 0x01) << "the line pushed the next byte into RBR";
    EXPECT_EQ(pc::in8(0x3220), 'b');
    for (std::uint16_t r = 0; r < 8; ++r)
        pc::in8(static_cast<std::uint16_t>(0x3220 + r));
    EXPECT_EQ(far.polls, polls);
    EXPECT_EQ(far.pending_input(), 0u);
}

TEST_F(uart, a_ready_line_takes_each_byte_at_once) {
    pc::out8(lcr, 0x03); // 8 data bits
    for (char c : std::string("hello")) {
        pc::out8(data, static_cast<std::uint8_t>(c));
        EXPECT_EQ(pc::in8(lsr) & 0x60, 0x60);
    }
    EXPECT_EQ(line->sent(), "hello");
}

TEST_F(uart, a_busy_line_keeps_the_transmitter_full_until_it_accepts) {
    pc::out8(lcr, 0x03); // 8 data bits
    pc::out8(ier, 0x02);
    EXPECT_EQ(pc::in8(iir), 0x02);
    line->set_accepting(false);
    pc::out8(data, 'Q');
    pc::safe_point();
    EXPECT_EQ(pc::in8(lsr) & 0x60, 0x00);
    EXPECT_EQ(pc::in8(iir), 0x01);
    EXPECT_EQ(line->sent(), "");
    line->set_accepting(true);
    pc::safe_point();
    EXPECT_EQ(line->sent(), "Q");
    EXPECT_EQ(pc::in8(lsr) & 0x60, 0x60);
    EXPECT_EQ(pc::in8(iir), 0x02);
}

struct format_case {
    std::uint8_t line_control;
    std::uint16_t divisor;
    long rate;
    int data_bits;
    char parity;
    int stop_bits;
};

TEST_F(uart, the_line_format_is_handed_over_once_when_the_divisor_latch_closes) {
    const format_case cases[] = {
        {0x03, 48, 2400, 8, 'N', 1}, {0x1A, 12, 9600, 7, 'E', 1}, {0x0F, 1, 115200, 8, 'O', 2},
        {0x38, 3, 38400, 5, 'S', 1}, {0x2B, 2, 57600, 8, 'M', 1},
    };
    int handed = 0;
    for (const format_case& c : cases) {
        pc::out8(lcr, 0x80);
        pc::out8(data, static_cast<std::uint8_t>(c.divisor & 0xFF));
        pc::out8(ier, static_cast<std::uint8_t>(c.divisor >> 8));
        EXPECT_EQ(line->settings_count(), handed);
        pc::out8(lcr, c.line_control);
        ++handed;
        ASSERT_EQ(line->settings_count(), handed);
        const pc::line_settings& s = line->settings();
        EXPECT_EQ(s.divisor, c.divisor);
        EXPECT_EQ(s.rate, c.rate);
        EXPECT_EQ(s.data_bits, c.data_bits);
        EXPECT_EQ(s.parity, c.parity);
        EXPECT_EQ(s.stop_bits, c.stop_bits);
        pc::out8(lcr, c.line_control); // no latch closing: nothing handed over
        EXPECT_EQ(line->settings_count(), handed);
    }
}

TEST_F(uart, the_divisor_latch_reads_back_through_data_and_ier) {
    pc::out8(ier, 0x05);
    pc::out8(lcr, 0x80);
    pc::out8(data, 0x30);
    pc::out8(ier, 0x01);
    EXPECT_EQ(pc::in8(data), 0x30);
    EXPECT_EQ(pc::in8(ier), 0x01);
    pc::out8(lcr, 0x03);
    EXPECT_EQ(pc::in8(ier), 0x05) << "the interrupt enable register was not touched";
}

TEST_F(uart, short_words_lose_their_high_bits_both_ways) {
    pc::out8(lcr, 0x00); // 5 data bits
    pc::out8(data, 0xFF);
    EXPECT_EQ(line->take_sent(), "\x1F");
    pc::out8(lcr, 0x02);
    pc::out8(data, 0xC1);
    line->feed("\xE2");
    pc::safe_point();
    EXPECT_EQ(line->sent(), "\x41");
    EXPECT_EQ(pc::in8(data), 0x62);
}

TEST_F(uart, modem_status_reports_changes_once) {
    line->set_carrier(false);
    line->set_cts(false);
    EXPECT_EQ(pc::in8(msr), 0x20 | 0x08 | 0x01);
    EXPECT_EQ(pc::in8(msr), 0x20);
    line->set_ring(true);
    EXPECT_EQ(pc::in8(msr), 0x60) << "a rising ring is not reported";
    line->set_ring(false);
    EXPECT_EQ(pc::in8(msr), 0x24) << "its trailing edge is";
    line->set_carrier(true);
    EXPECT_EQ(pc::in8(msr), 0xA8);
}

TEST_F(uart, dtr_and_rts_reach_the_line) {
    pc::out8(mcr, 0x01);
    EXPECT_TRUE(line->dtr());
    EXPECT_FALSE(line->rts());
    pc::out8(mcr, 0x0B);
    EXPECT_TRUE(line->dtr());
    EXPECT_TRUE(line->rts());
    pc::out8(mcr, 0x00);
    EXPECT_FALSE(line->dtr());
    EXPECT_EQ(pc::in8(mcr), 0x00);
}

TEST_F(uart, loop_mode_keeps_everything_inside_the_chip) {
    pc::out8(lcr, 0x03); // 8 data bits
    pc::out8(mcr, 0x13); // loop, DTR, RTS
    EXPECT_FALSE(line->dtr()) << "the outputs are cut off from the line";
    EXPECT_EQ(pc::in8(msr) & 0xF0, 0x30) << "RTS reads as CTS, DTR as DSR";
    pc::out8(data, 'L');
    EXPECT_EQ(line->sent(), "");
    EXPECT_EQ(pc::in8(lsr) & 0x01, 0x01);
    EXPECT_EQ(pc::in8(data), 'L');
    pc::out8(mcr, 0x03);
    EXPECT_TRUE(line->dtr());
    EXPECT_EQ(pc::in8(msr) & 0xF0, 0xB0);
}

TEST_F(uart, reading_line_status_clears_its_errors) {
    line->inject_line_errors(pc::line_error::parity | pc::line_error::overrun);
    line->feed("p");
    pc::safe_point();
    EXPECT_EQ(pc::in8(lsr), 0x60 | 0x04 | 0x02 | 0x01);
    EXPECT_EQ(pc::in8(lsr), 0x61);
}

TEST_F(uart, a_chip_may_sit_at_any_base_on_a_slave_line) {
    pc::test::scripted_line far;
    static int irq10_count = 0;
    irq10_count = 0;
    pc::attach_uart(0x3220, 10, &far);
    pc::set_vector(0x72, [](pc::regs&) {
        ++irq10_count;
        pc::in8(0x3220);
        pc::out8(pic_slave_command, eoi);
        pc::out8(pic_master_command, eoi);
    });
    pc::out8(pic_slave_mask, 0xFB);
    pc::out8(0x3220 + 1, 0x01);
    pc::out8(0x3220 + 4, 0x08);
    far.feed("z");
    pc::safe_point();
    EXPECT_EQ(irq10_count, 1);
}

TEST_F(uart, a_com_port_chip_answers_at_its_standard_base) {
    pc::test::scripted_line com1;
    EXPECT_FALSE(pc::com_chip_present(0));
    pc::attach_com_port(0, &com1);
    EXPECT_TRUE(pc::com_chip_present(0));
    EXPECT_FALSE(pc::com_chip_present(3));
    EXPECT_EQ(pc::in8(0x3F8 + 5), 0x60);
}

} // namespace

// A chip that owns its line destroys it when the chip goes; the line then detaches itself from
// the list of chips being changed. Every way a chip goes away must survive that.
TEST_F(uart, a_chip_owning_its_line_can_go_away_every_way) {
    const std::uint16_t line_status_port = pc::com_port_base[0] + 5;
    pc::attach_com_port(0, std::make_unique<pc::test::scripted_line>());
    pc::detach_uart(pc::com_port_base[0]);
    EXPECT_EQ(pc::in8(line_status_port), 0xFF);

    pc::attach_com_port(0, std::make_unique<pc::test::scripted_line>());
    pc::attach_com_port(0, std::make_unique<pc::test::scripted_line>()); // replaces the first chip
    EXPECT_NE(pc::in8(line_status_port), 0xFF);
    pc::install_hardware();
    EXPECT_EQ(pc::in8(line_status_port), 0xFF);
}
