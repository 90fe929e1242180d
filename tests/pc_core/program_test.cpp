/*
 * Ends a program in different ways and compares the exit code and what was written to stderr.
 * Ending exits the process, so the tests that end a program do it inside EXPECT_EXIT, in a child.
 * The small procedures each write a marker, and the patterns are anchored at both ends, so they
 * fix the order of the steps and show that none ran twice. The last test stays in the test
 * process, because its handler lets the program go on.
 */
#include "pc/core/program.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/dos/dos.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/machine/reset.hpp"
#include "tests/support/scripted_machine.hpp"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

void say_first() {
    std::fputs("first registered;", stderr);
}
void say_second() {
    std::fputs("second registered;", stderr);
}
void say_restore() {
    std::fputs("console restored;", stderr);
}
// Registered last, so it runs first, while the program is already ending with code 3. The nested
// call goes on with the procedures still left, and its code 9 replaces the 3.
void end_again() {
    std::fputs("ending again;", stderr);
    pc::terminate_program(9);
}

TEST(program_end, exit_procedures_run_last_first_then_restore_hooks) {
    EXPECT_EXIT(
        {
            pc::reset_machine();
            pc::add_restore_hook(say_restore);
            pc::add_exit_procedure(say_first);
            pc::add_exit_procedure(say_second);
            pc::terminate_program(3);
        },
        testing::ExitedWithCode(3), "^second registered;first registered;console restored;$");
}

TEST(program_end, an_exit_procedure_that_ends_again_does_not_run_twice) {
    EXPECT_EXIT(
        {
            pc::reset_machine();
            pc::add_restore_hook(say_restore);
            pc::add_exit_procedure(say_first);
            pc::add_exit_procedure(end_again);
            pc::terminate_program(3);
        },
        testing::ExitedWithCode(9), "^ending again;first registered;console restored;$");
}

// Must be read from the vector before watching_dos is installed. Read afterwards it would hold
// watching_dos itself, and the chained call would recurse without end.
pc::interrupt_handler previous_dos = nullptr;
void watching_dos(pc::regs& r) {
    if (r.ah() == pc::dos::fn_exit) std::fprintf(stderr, "saw end with %d;", r.al());
    previous_dos(r);
}

TEST(program_end, end_program_passes_through_a_hook_on_int_21h) {
    EXPECT_EXIT(
        {
            pc::test::scripted_machine m;
            pc::add_exit_procedure(say_first);
            previous_dos = pc::dos::get_vector(pc::dos::int_dos);
            pc::dos::set_vector(pc::dos::int_dos, watching_dos);
            pc::dos::end_program(4);
        },
        testing::ExitedWithCode(4), "^saw end with 4;first registered;$");
}

TEST(program_end, int_20h_ends_with_code_0) {
    EXPECT_EXIT(
        {
            pc::test::scripted_machine m;
            pc::add_exit_procedure(say_first);
            pc::regs r;
            pc::int86(pc::dos::int_program_end, r);
        },
        testing::ExitedWithCode(0), "^first registered;$");
}

// Raising the signal only notes it: "signal noted;" comes before any exit procedure. The safe
// point then does not return, so "still running;" must be absent.
TEST(program_end, hangup_signal_ends_the_program_at_the_next_safe_point) {
    EXPECT_EXIT(
        {
            pc::test::scripted_machine m;
            pc::install_signal_events();
            pc::add_exit_procedure(say_first);
            pc::add_restore_hook(say_restore);
            std::raise(SIGHUP);
            std::fputs("signal noted;", stderr);
            pc::safe_point();
            std::fputs("still running;", stderr);
        },
        testing::ExitedWithCode(0), "^signal noted;first registered;console restored;$");
}

int hangups_seen = 0;
void count_hangup() {
    ++hangups_seen;
}

TEST(program_end, a_hangup_handler_takes_the_event_over_once) {
    pc::test::scripted_machine m;
    pc::install_signal_events();
    pc::set_hangup_handler(count_hangup);
    hangups_seen = 0;
    std::raise(SIGTERM);
    EXPECT_TRUE(pc::hangup_signalled());
    // The first safe point hands the event to the handler and the second must find nothing left,
    // so the count stays at 1.
    pc::safe_point();
    pc::safe_point();
    EXPECT_EQ(hangups_seen, 1);
}

} // namespace
