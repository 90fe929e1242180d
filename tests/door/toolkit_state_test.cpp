// The one reset of tests and benchmarks: after it every module of the toolkit and the door is back
// at its start values, whatever a test left behind.
#include "door/door.hpp"

#include "tests/support/scripted_machine.hpp"
#include "tests/support/toolkit_state.hpp"
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/startup_settings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

// Serves only as a non-null address to register as the session end; the abort makes any call to it
// end the test program at once.
[[noreturn]] void no_end() {
    std::abort();
}

// The guard is declared before the machine, so it is destroyed after it, even when the ASSERT
// below returns early. The machine sits in an optional so that the test can end it and build
// another midway.
TEST(toolkit_state, one_reset_puts_every_module_back) {
    halyard::test::toolkit_state_guard toolkit_reset;
    std::optional<pc::test::scripted_machine> machine;
    machine.emplace();

    // What a test may leave behind, in every module.
    halyard::caller.caller_name = "LEFT OVER";
    halyard::caller.city = "somewhere";
    halyard::startup.bbs_type = halyard::bbs::wildcat;
    halyard::startup.active_window = 2;
    halyard::set_session_end(no_end);
    halyard::dropfile.door_sys_line_25 = "kept";
    halyard::output.status_text = "Sending";
    halyard::output.current_foreground = halyard::colour::yellow;
    halyard::input.answer = "typed";
    halyard::input.warned_at = 5;
    // The table in use is not compared directly; the lookup of port 3 at the end shows which one
    // is active.
    halyard::port_use_ps2_table();
    lyrafon::door.music_name = "SONG";

    // The old machine is gone before the reset runs, and a new one stands before the port lookup
    // below.
    machine.reset();
    halyard::test::reset_toolkit_state();
    machine.emplace();

    EXPECT_EQ(halyard::caller.caller_name, "");
    // The start value is a string of NUL characters as long as the field, which does not compare
    // equal to "".
    EXPECT_EQ(halyard::caller.city, std::string(halyard::field_width::city, '\0'));
    EXPECT_EQ(halyard::startup.bbs_type, halyard::bbs::pcb14);
    EXPECT_EQ(halyard::startup.active_window, 1);
    EXPECT_EQ(halyard::session_end(), nullptr);
    EXPECT_EQ(halyard::dropfile.door_sys_line_25, "");
    EXPECT_EQ(halyard::output.status_text, "");
    EXPECT_EQ(halyard::output.current_foreground, 0);
    EXPECT_EQ(halyard::input.answer, "");
    EXPECT_EQ(halyard::input.warned_at, 0);
    std::uint16_t base = 0;
    int irq = 0;
    ASSERT_EQ(halyard::port_get_hardware(3, base, irq), halyard::port_status::ok);
    EXPECT_EQ(base, 0x3E8) << "the standard port table again";
    EXPECT_EQ(lyrafon::door.music_name, "");
}

} // namespace
