/*
 * Drives the pair of interrupt controllers through their ports and IRQ lines and checks which
 * handlers run and in what order. A test sets a vector and raises a line; the request is taken at
 * a safe point, or at once when a mask write, an end of interrupt or the end of an interrupts-off
 * section makes way for it. Handlers append their IRQ to one shared list, and the in-service
 * registers show which levels still block others. IRQ n uses vector 0x08 + n on the master and
 * 0x70 + n - 8 on the slave: IRQ 4 is 0x0C, IRQ 10 is 0x72.
 */
#include "hw_fixture.hpp"

#include "pc/core/safe_point.hpp"

namespace {

using namespace hw_test;

// At namespace scope because the handlers are plain functions without a context argument; SetUp
// empties it so no test sees another's deliveries.
std::vector<int> delivered;

// Handlers that record their IRQ; the "_eoi" ones acknowledge, the others stay in service.
template <int irq> void record(pc::regs&) {
    delivered.push_back(irq);
}
template <int irq> void record_eoi(pc::regs&) {
    delivered.push_back(irq);
    // A slave interrupt is in service in both chips, so it takes two acknowledgements.
    if (irq >= 8) pc::out8(pic_slave_command, eoi);
    pc::out8(pic_master_command, eoi);
}

class pic : public bare_machine {
  protected:
    void SetUp() override {
        bare_machine::SetUp();
        delivered.clear();
        pc::out8(pic_master_mask, 0x00);
        pc::out8(pic_slave_mask, 0x00);
    }
};

TEST_F(pic, power_on_masks_leave_only_timer_keyboard_and_cascade_open) {
    // SetUp has opened both masks, so the power-on values have to be put back before they are
    // read.
    pc::install_hardware();
    EXPECT_EQ(pc::in8(pic_master_mask), 0xF8);
    EXPECT_EQ(pc::in8(pic_slave_mask), 0xFF);
}

TEST_F(pic, a_line_held_high_interrupts_once_and_again_only_after_a_new_edge) {
    pc::set_vector(0x0C, record_eoi<4>);
    pc::set_irq_line(4, true);
    pc::safe_point();
    pc::set_irq_line(4, true); // driven high again while high: no new edge
    pc::safe_point();
    EXPECT_EQ(delivered, std::vector<int>({4}));
    pc::set_irq_line(4, false);
    pc::safe_point();
    pc::set_irq_line(4, true);
    pc::safe_point();
    EXPECT_EQ(delivered, std::vector<int>({4, 4}));
}

TEST_F(pic, a_masked_request_stays_latched_until_unmasked) {
    pc::set_vector(0x0B, record_eoi<3>);
    pc::out8(pic_master_mask, 0x08);
    pc::set_irq_line(3, true);
    // The line is low again before the request can be taken, so only the latched edge can deliver
    // it later.
    pc::set_irq_line(3, false);
    pc::safe_point();
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(master_irr() & 0x08, 0x08);
    // The write itself delivers the request; no safe point follows it.
    pc::out8(pic_master_mask, 0x00);
    EXPECT_EQ(delivered, std::vector<int>({3}));
}

TEST_F(pic, in_service_holds_off_lower_priorities_until_end_of_interrupt) {
    pc::set_vector(0x0C, record<4>); // stays in service
    pc::set_vector(0x0B, record_eoi<3>);
    pc::set_vector(0x0D, record_eoi<5>);
    pc::set_irq_line(4, true);
    pc::safe_point();
    EXPECT_EQ(master_isr(), 0x10);
    pc::set_irq_line(5, true);
    pc::safe_point();
    EXPECT_EQ(delivered, std::vector<int>({4})) << "IRQ 5 ranks below IRQ 4 in service";
    pc::set_irq_line(3, true);
    pc::safe_point();
    EXPECT_EQ(delivered, std::vector<int>({4, 3})) << "IRQ 3 ranks above IRQ 4";
    EXPECT_EQ(master_isr(), 0x10) << "IRQ 3's end of interrupt cleared only its own level";
    // Level 4 is the only one in service, so this clears it, and the waiting IRQ 5 runs within the
    // write.
    pc::out8(pic_master_command, eoi);
    EXPECT_EQ(delivered, std::vector<int>({4, 3, 5}));
    EXPECT_EQ(master_isr(), 0x00);
}

TEST_F(pic, specific_end_of_interrupt_clears_the_named_level) {
    pc::set_vector(0x0B, record<3>);
    pc::set_vector(0x0C, record<4>);
    pc::set_irq_line(4, true);
    pc::safe_point();
    pc::set_irq_line(3, true);
    pc::safe_point();
    EXPECT_EQ(master_isr(), 0x18);
    // 0x60 plus the level. A plain end of interrupt would clear level 3, the higher priority, and
    // leave 0x10 instead of 0x08.
    pc::out8(pic_master_command, 0x64); // specific EOI, level 4
    EXPECT_EQ(master_isr(), 0x08);
}

TEST_F(pic, slave_lines_arrive_through_the_cascade_and_need_both_acknowledged) {
    pc::set_vector(0x72, record<10>); // acknowledges nothing
    pc::set_vector(0x0B, record_eoi<3>);
    pc::set_irq_line(10, true);
    pc::safe_point();
    EXPECT_EQ(delivered, std::vector<int>({10}));
    // Bit 2 is the cascade input here; in the slave the same bit means IRQ 10.
    EXPECT_EQ(master_isr(), 0x04);
    EXPECT_EQ(slave_isr(), 0x04);
    pc::out8(pic_slave_command, eoi);
    pc::set_irq_line(3, true);
    pc::safe_point();
    EXPECT_EQ(delivered, std::vector<int>({10})) << "the master still has IRQ 2 in service";
    pc::out8(pic_master_command, eoi);
    EXPECT_EQ(delivered, std::vector<int>({10, 3}));
}

TEST_F(pic, a_slave_line_is_held_off_by_the_masked_cascade) {
    pc::set_vector(0x72, record_eoi<10>);
    pc::out8(pic_master_mask, 0x04);
    pc::set_irq_line(10, true);
    pc::safe_point();
    EXPECT_TRUE(delivered.empty());
    pc::out8(pic_master_mask, 0x00);
    EXPECT_EQ(delivered, std::vector<int>({10}));
}

TEST_F(pic, nothing_arrives_while_interrupts_are_off) {
    pc::set_vector(0x0C, record_eoi<4>);
    {
        pc::interrupts_off off;
        pc::set_irq_line(4, true);
        pc::safe_point();
        EXPECT_TRUE(delivered.empty());
    }
    EXPECT_EQ(delivered, std::vector<int>({4}));
}

TEST_F(pic, the_handler_runs_with_the_flag_cleared_and_returns_it_set) {
    // Static so that the lambda can reach it without a capture; it starts true so that a handler
    // that never runs fails the test.
    static bool flag_in_handler = true;
    pc::set_vector(0x0C, [](pc::regs&) {
        flag_in_handler = pc::interrupts_enabled();
        pc::out8(pic_master_command, eoi);
    });
    pc::set_irq_line(4, true);
    pc::safe_point();
    EXPECT_FALSE(flag_in_handler);
    EXPECT_TRUE(pc::interrupts_enabled());
}

TEST_F(pic, an_unclaimed_interrupt_is_acknowledged_and_blocks_nothing) {
    pc::set_vector(0x0D, nullptr);
    pc::set_vector(0x0E, record_eoi<6>);
    pc::set_irq_line(5, true);
    pc::safe_point();
    EXPECT_EQ(master_isr(), 0x00);
    // IRQ 6 ranks below IRQ 5, so it would be held off had the unclaimed interrupt stayed in
    // service.
    pc::set_irq_line(6, true);
    pc::safe_point();
    EXPECT_EQ(delivered, std::vector<int>({6}));
}

TEST_F(pic, a_cancelled_request_is_lost) {
    pc::set_vector(0x0C, record_eoi<4>);
    pc::out8(pic_master_mask, 0x10);
    pc::set_irq_line(4, true);
    // The line stays high, so opening the mask brings no new edge to replace the dropped request.
    pc::cancel_irq_request(4);
    pc::out8(pic_master_mask, 0x00);
    EXPECT_TRUE(delivered.empty());
}

} // namespace
