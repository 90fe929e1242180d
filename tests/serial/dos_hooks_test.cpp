/*
 * Checks what the driver does with DOS calls while it holds a port open. Its hold on the timer
 * tick, vector 1Ch, is lifted only while a child program runs, and functions set as the command
 * runner play that child. The remaining tests look at the idle call and at servicing from the
 * tick.
 */
#include "serial_fixture.hpp"

#include "pc/core/run_time_error.hpp"
#include "pc/dos/command.hpp"

namespace {

using namespace serial_test;
using namespace halyard;

void child_tick(pc::regs&) {}

int child_that_hooks_the_tick(std::string_view) {
    pc::dos::set_vector(0x1C, child_tick);
    return 0;
}

int child_that_cannot_start(std::string_view) {
    throw pc::run_time_error(7);
}

TEST_F(driver, the_tick_vector_stays_with_the_driver_while_no_child_runs) {
    open_port2();
    pc::interrupt_handler driver_tick = pc::get_vector(0x1C);
    pc::dos::set_vector(0x1C, child_tick);
    EXPECT_EQ(pc::get_vector(0x1C), driver_tick);
    // A child program may set it.
    pc::dos::set_command_runner(child_that_hooks_the_tick);
    pc::dos::run_command_line("PORTSEND 2 SONG.ORB");
    EXPECT_EQ(pc::get_vector(0x1C), child_tick);
}

TEST_F(driver, a_child_programs_end_is_not_the_doors_end) {
    open_port2();
    pc::dos::run_command_line("PORTSEND 2 SONG.ORB >nul");
    ASSERT_EQ(machine->commands().size(), 1u);
    ASSERT_EQ(port_write(2, "still here"), 0);
    EXPECT_EQ(line2->sent(), "still here");
    // And afterwards the tick vector is protected again: no child is counted as running.
    pc::interrupt_handler driver_tick = pc::get_vector(0x1C);
    pc::dos::set_vector(0x1C, child_tick);
    EXPECT_EQ(pc::get_vector(0x1C), driver_tick);
}

// The runner throws instead of returning, so the count of running children must come down on that
// path too, or the next write to 1Ch would get through.
TEST_F(driver, a_child_that_fails_to_start_leaves_the_count_in_step) {
    open_port2();
    pc::dos::set_command_runner(child_that_cannot_start);
    EXPECT_THROW(pc::dos::run_command_line("MISSING"), pc::run_time_error);
    pc::interrupt_handler driver_tick = pc::get_vector(0x1C);
    pc::dos::set_vector(0x1C, child_tick);
    EXPECT_EQ(pc::get_vector(0x1C), driver_tick);
}

int idle_calls = 0;
void count_idle(pc::regs&) {
    ++idle_calls;
}

TEST_F(driver, the_idle_call_is_passed_on) {
    // Installed before the open so that the driver finds it as the earlier handler to pass the
    // call to.
    pc::set_vector(pc::dos::int_idle, count_idle);
    open_port2();
    idle_calls = 0;
    pc::dos::idle();
    EXPECT_EQ(idle_calls, 1);
}

TEST_F(driver, an_idle_open_port_is_serviced_from_the_tick) {
    open_port2();
    // A byte whose interrupt was lost is still fetched within two ticks.
    {
        // The request for the byte is withdrawn while interrupts are still off, so the byte sits
        // in the chip and the count stays 0 until the tick fetches it.
        pc::interrupts_off off;
        line2->feed("k");
        pc::safe_point();
        pc::cancel_irq_request(3);
    }
    int count = 0;
    ASSERT_EQ(port_rx_count(2, count), 0);
    EXPECT_EQ(count, 0);
    advance_ticks(2);
    ASSERT_EQ(port_rx_count(2, count), 0);
    EXPECT_EQ(count, 1);
}

} // namespace
