// Opening the caller's port from the caller record and the options, and the pause that watches
// the carrier, against scripted lines.
#include "tests/setup/screen_dump.hpp"
#include "tests/setup/setup_fixture.hpp"

#include "pc/core/clock.hpp"
#include "pc/hw/hardware.hpp"
#include "tests/support/scripted_line.hpp"
#include "toolkit/setup/port_setup.hpp"

#include <string>
#include <vector>

namespace {

using namespace halyard;

// Opens ports from the caller record against scripted lines, then compares the line's settings,
// the driver's answers and the record itself. Paths that end the program run as death tests, which
// match the screen text written to stderr at exit. The pause tests add a ticker, which moves the
// scripted clock on while the code waits.
class port_setup_test : public setup_test::toolkit_fixture {
  protected:
    pc::test::scripted_line com1, com2;

    // The base set-up comes first because it resets the toolkit's state, which would wipe the
    // record values set here.
    void SetUp() override {
        toolkit_fixture::SetUp();
        // Attaching counts ports from 0 while the caller record counts from 1, so index 0 is the
        // line that comm_port 1 opens.
        pc::attach_com_port(0, &com1);
        pc::attach_com_port(1, &com2);
        caller.baud_rate = 2400;
        caller.comm_port = 1;
        caller.data_bits = 8;
        caller.logoff_minute = session_minute() + 60;
        // A carrier lost in a pause closes the door; no drop file to write back here.
        startup.bbs_type = bbs::local;
    }
    // The program ends with code 0 even when the port fails, so only the pattern tells one failure
    // from another.
    void open_expecting_failure(const char* irq, const char* address, const std::string& pattern) {
        EXPECT_EXIT(
            {
                test_dump::report_at_end();
                open_caller_port(irq, address);
            },
            ::testing::ExitedWithCode(0), pattern);
    }
};

TEST_F(port_setup_test, rate_codes) {
    struct row {
        long rate;
        int code;
    };
    // Rates up to 19200 are their own code. The three higher ones, too large for a signed 16-bit
    // number, become minus a hundredth of the rate: 38400 gives -384. Odd rates such as 1234 pass
    // through unchanged, so this step does not validate.
    for (const row& r : {row{300, 300}, row{2400, 2400}, row{19200, 19200}, row{38400, -384},
                         row{57600, -576}, row{115200, -1152}, row{0, 0}, row{1234, 1234}})
        EXPECT_EQ(rate_code_for(r.rate), r.code) << r.rate;
}

TEST_F(port_setup_test, rate_and_line_format_from_the_record_and_the_locked_rate) {
    struct row {
        long comm_port;
        std::int32_t baud;
        long data_bits;
        std::int32_t locked;
        long line_rate;
        int rate_code;
        int line_data_bits;
        char parity;
    };
    // A locked rate other than 0 replaces the caller's: 2400 locked at 38400 opens at 38400, code
    // -384. Seven data bits bring even parity.
    const std::vector<row> rows = {
        {1, 2400, 8, 0, 2400, 2400, 8, 'N'},      {1, 9600, 7, 0, 9600, 9600, 7, 'E'},
        {2, 2400, 8, 38400, 38400, -384, 8, 'N'}, {1, 14400, 8, 57600, 57600, -576, 8, 'N'},
        {2, 19200, 8, 0, 19200, 19200, 8, 'N'},   {1, 115200, 8, 0, 115200, -1152, 8, 'N'},
        {1, 1200, 5, 0, 1200, 1200, 8, 'N'}, // only 7 data bits change the format
    };
    for (const row& r : rows) {
        SCOPED_TRACE("port " + std::to_string(r.comm_port) + " rate " + std::to_string(r.baud) +
                     " locked " + std::to_string(r.locked));
        reset_state();
        caller.comm_port = r.comm_port;
        caller.baud_rate = r.baud;
        caller.data_bits = r.data_bits;
        startup.locked_baud = r.locked;
        open_caller_port("", "");
        const pc::test::scripted_line& line = r.comm_port == 1 ? com1 : com2;
        EXPECT_EQ(line.settings().rate, r.line_rate);
        EXPECT_EQ(line.settings().data_bits, r.line_data_bits);
        EXPECT_EQ(line.settings().parity, r.parity);
        EXPECT_EQ(line.settings().stop_bits, 1);
        // Opening also writes the line's rate back to the record, so a caller at 2400 on a locked
        // line reads 38400 afterwards.
        EXPECT_EQ(caller.baud_rate, r.line_rate);
        int code = 0, parity = 0, stop = 0, data = 0;
        ASSERT_EQ(port_get_settings(static_cast<int>(r.comm_port), code, parity, stop, data), 0);
        EXPECT_EQ(code, r.rate_code);
        port_close(static_cast<int>(r.comm_port));
    }
}

TEST_F(port_setup_test, irq_and_address_move_the_port_only_when_both_are_given) {
    pc::test::scripted_line moved;
    // Takes away the UART at port 2's usual address, so the open can succeed only by using the one
    // at 0x2E8.
    pc::detach_uart(0x2F8);
    pc::attach_uart(0x2E8, 5, &moved);
    caller.comm_port = 2;
    open_caller_port("IRQ=5", "ADDR=&H2E8");
    std::uint16_t base = 0;
    int irq = 0;
    ASSERT_EQ(port_get_hardware(2, base, irq), 0);
    EXPECT_EQ(base, 0x2E8);
    EXPECT_EQ(irq, 5);
    EXPECT_EQ(moved.settings().rate, 2400);
    EXPECT_TRUE(moved.dtr());

    struct row {
        const char* irq;
        const char* address;
    };
    // With half of the pair missing, port 1 must keep both its usual values, 0x3F8 and IRQ 4, not
    // just the one left out.
    for (const row& r : {row{"IRQ=5", ""}, row{"", "ADDR=&H2E8"}}) {
        SCOPED_TRACE(std::string(r.irq) + r.address);
        reset_state();
        caller.baud_rate = 2400;
        caller.comm_port = 1;
        caller.data_bits = 8;
        open_caller_port(r.irq, r.address);
        ASSERT_EQ(port_get_hardware(1, base, irq), 0);
        EXPECT_EQ(base, 0x3F8);
        EXPECT_EQ(irq, 4);
        EXPECT_EQ(com1.settings().rate, 2400);
    }
}

TEST_F(port_setup_test, hardware_the_driver_refuses_ends_the_program) {
    caller.comm_port = 2;
    for (const char* address : {"ADDR=&H2E8", "ADDR=&H12345"}) {
        SCOPED_TRACE(address);
        // Character 7 is the first hex digit after "ADDR=&H", so each case has one bad half: IRQ
        // 16 with the usable address 2E8, or IRQ 5 with 12345, which does not fit in 16 bits.
        open_expecting_failure(address[7] == '2' ? "IRQ=16" : "IRQ=5", address,
                               "^row 01: \\[07\\]Not able to set new IRQ and Address\n$");
    }
}

TEST_F(port_setup_test, a_port_that_will_not_open_ends_the_program_with_its_status) {
    struct row {
        long comm_port;
        std::int32_t baud;
        const char* status;
    };
    // Port numbers 0 and 17 give -1, the rates 0 and 76800 give -2, and port 3, to which this
    // fixture attaches no line, gives -9.
    for (const row& r : {row{0, 2400, "-1"}, row{17, 2400, "-1"}, row{1, 0, "-2"},
                         row{1, 76800, "-2"}, row{3, 2400, "-9"}}) {
        SCOPED_TRACE(r.status);
        // No reset is needed between rows: the open runs in the death test's child process, so its
        // changes never reach this one.
        caller.comm_port = r.comm_port;
        caller.baud_rate = r.baud;
        open_expecting_failure(
            "", "", "^row 01: \\[0C\\]Error " + std::string(r.status) + " opening comm port\n$");
    }
}

TEST_F(port_setup_test, carrier_pause_lasts_its_full_length_also_over_midnight) {
    test_clock::ticker ticker;
    // No port is opened in this test, so the session is marked local and the pause has only the
    // clock to follow.
    caller.baud_rate = local_baud;
    struct row {
        int start;
        int seconds;
        int clock_after;
    };
    // The clock wraps at 86400: five seconds from 86398 make 86403, which reads as 3. A pause of 0
    // must not move it at all.
    for (const row& r : {row{43200, 1, 43201}, row{43200, 3, 43203}, row{86399, 1, 0},
                         row{86399, 3, 2}, row{86398, 5, 3}, row{43200, 0, 43200}}) {
        SCOPED_TRACE(std::to_string(r.start) + " + " + std::to_string(r.seconds));
        pc::clock::use_scripted_clock(r.start);
        // Read after the clock is set, on a count that runs on over midnight, so the difference is
        // the pause's true length.
        const std::int64_t before = pc::clock::continuous_second();
        carrier_pause(r.seconds);
        EXPECT_EQ(pc::clock::continuous_second() - before, r.seconds);
        EXPECT_EQ(pc::clock::clock_second(), r.clock_after);
    }
}

TEST_F(port_setup_test, carrier_pause_watches_the_carrier_of_a_remote_caller) {
    test_clock::ticker ticker;
    open_caller_port("", "");
    // A count left from before must be cleared by a pause that finds the carrier present.
    caller.carrier_lost = 1;
    carrier_pause(1);
    EXPECT_EQ(caller.carrier_lost, 0);

    // Dropped before the death test starts, so its child process begins with the carrier already
    // gone.
    com1.set_carrier(false);
    EXPECT_EXIT(
        {
            test_dump::report_at_end();
            carrier_pause(10);
        },
        ::testing::ExitedWithCode(0),
        "^row 02: \\[0C\\]Carrier Dropped\\.\\.\\.\nrow 03: \\[0A\\]Closing Door ");
}

} // namespace
