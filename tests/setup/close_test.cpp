// The close: the goodbye on both sides, the drop file written back by family, the sharing retry
// count put back, the caller's port closed or left alone, exit code 0.
#include "tests/setup/screen_dump.hpp"
#include "tests/setup/setup_fixture.hpp"

#include "pc/dos/dos.hpp"
#include "pc/hw/hardware.hpp"
#include "tests/support/scripted_line.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/input/input_wait.hpp"
#include "toolkit/input/key_codes.hpp"
#include "toolkit/setup/port_setup.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace halyard;
namespace fs = std::filesystem;

const std::string goodbye =
    "row 01: \\[0A\\]Closing Door \\[0D\\]\\. \\. \\. \\[0C\\]Click!\n"
    "row 02: \\[0E\\]Returning you to The Test Board \\[0D\\]\\. \\. \\. \\[0F\\]Please wait "
    "\\[0D\\]\\. \\. \\.\n";

// Printable form of line bytes: escapes as "<1B>", so a pattern can match them.
std::string printable(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            text.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            text += hex;
        }
    }
    return text;
}

// The port's state as the program asks DOS to end it, before the driver's own clean-up (which
// hooks the same call) restores the chip.
pc::interrupt_handler dos_before_test_hook = nullptr;
int port_at_end = 99;

int port_state() {
    int rate, parity, stop, data;
    return port_get_settings(1, rate, parity, stop, data);
}

void end_watch(pc::regs& r) {
    if (r.ah() == pc::dos::fn_exit) port_at_end = port_state();
    dos_before_test_hook(r);
}

void watch_port_at_end() {
    dos_before_test_hook = pc::get_vector(pc::dos::int_dos);
    pc::set_vector(pc::dos::int_dos, end_watch);
}

class close_door_test : public setup_test::toolkit_fixture {
  protected:
    test_clock::ticker ticker;
    pc::test::scripted_line line;

    void SetUp() override {
        toolkit_fixture::SetUp();
        startup.bbs_name = "The Test Board";
        startup.drop_file_path = (dir() / "DROP.SYS").string();
        caller.caller_name = "SAM";
        caller.logoff_minute = session_minute() + 60;
        output.current_foreground = 7;
        local();
    }
    void local() {
        startup.bbs_type = bbs::local;
        caller.baud_rate = local_baud;
        caller.comm_port = 0;
    }
    // A PCBoard caller on COM1 with ANSI graphics.
    void remote() {
        pc::attach_com_port(0, &line);
        startup.bbs_type = bbs::pcb14;
        caller.com_device = "COM1:";
        caller.baud_rate = 2400;
        caller.comm_port = 1;
        caller.data_bits = 8;
        caller.graphics_mode = graphics::ansi;
        open_caller_port("", "");
    }
    std::string drop_file() const {
        std::ifstream in(dir() / "DROP.SYS", std::ios::binary);
        if (!in) return "absent";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void old_drop_file() {
        std::ofstream out(dir() / "DROP.SYS", std::ios::binary);
        out << old_contents;
    }
    const std::string old_contents = std::string(128, ' ');
    void report(bool with_line) {
        test_dump::extra_report() = [this, with_line] {
            const std::string now = drop_file();
            std::string text = "drop file: " +
                               std::string(now == "absent"       ? "absent"
                                           : now == old_contents ? "unchanged"
                                                                 : "written") +
                               "\nretries: " + std::to_string(pc::dos::sharing_retries()) + "/" +
                               std::to_string(pc::dos::sharing_delay()) + "\n";
            if (with_line)
                text += "port: " + std::to_string(port_at_end) +
                        "\nline: " + printable(line.sent()) + "\n";
            return text;
        };
        test_dump::report_at_end();
        watch_port_at_end();
    }
};

TEST_F(close_door_test, a_local_session_says_goodbye_on_the_screen_and_writes_nothing) {
    EXPECT_EXIT(
        {
            report(false);
            close_door();
        },
        ::testing::ExitedWithCode(0), "^" + goodbye + "(.*\n)*drop file: absent\nretries: 3/1\n$");
}

TEST_F(close_door_test, network_mode_puts_the_dos_retry_count_back) {
    struct row {
        bool network;
        const char* after;
    };
    for (const row& r : {row{true, "retries: 3/1"}, row{false, "retries: 5/2"}}) {
        SCOPED_TRACE(r.after);
        startup.network_mode = r.network;
        pc::dos::set_sharing_retry(5, 2);
        EXPECT_EXIT(
            {
                report(false);
                close_door();
            },
            ::testing::ExitedWithCode(0), std::string(r.after) + "\n$");
    }
}

TEST_F(close_door_test,
       a_remote_session_sends_the_goodbye_writes_the_drop_file_and_closes_the_port) {
    remote();
    old_drop_file();
    ASSERT_EQ(port_state(), 0);
    EXPECT_EXIT(
        {
            report(true);
            close_door();
        },
        ::testing::ExitedWithCode(0),
        "^" + goodbye +
            "(.*\n)*drop file: written\nretries: 3/1\nport: -7\n"
            "line: .*Closing Door .*\\. .*\\. .*\\. .*Click!.*Returning you to The Test Board "
            ".*\\. \\. \\. .*Please wait .*\\. \\. \\.<0D><0A>\n$");
}

TEST_F(close_door_test, a_pcboard_node_on_com0_writes_the_drop_file_but_leaves_the_port) {
    remote();
    old_drop_file();
    caller.com_device = "COM0:";
    EXPECT_EXIT(
        {
            report(true);
            close_door();
        },
        ::testing::ExitedWithCode(0), "drop file: written\nretries: 3/1\nport: 0\n");
}

// The carrier drops during the goodbye's pauses: the pause reports it, the session becomes local
// and the close runs again, sending nothing more to the line and leaving the port open.
TEST_F(close_door_test, a_carrier_lost_during_the_goodbye_closes_again_as_a_local_session) {
    remote();
    old_drop_file();
    ticker.at(1'500'000'000, [this] { line.set_carrier(false); });
    EXPECT_EXIT(
        {
            report(true);
            close_door();
        },
        ::testing::ExitedWithCode(0),
        "^row 01: \\[0A\\]Closing Door \\[0D\\]\\.\n"
        "row 02: \\[0C\\]Carrier Dropped\\.\\.\\.\n"
        "row 03: \\[0A\\]Closing Door \\[0D\\]\\. \\. \\. \\[0C\\]Click!\n"
        ".*drop file: written\nretries: 3/1\nport: 0\nline: [^\n]*Closing Door [^\n]*\\. \n$");
}

// A line that takes nothing for a while: the goodbye waits in the transmit queue, and the close
// waits for it to leave before it closes the port, which would throw it away.
TEST_F(close_door_test, the_goodbye_reaches_a_slow_line_before_the_port_is_closed) {
    remote();
    old_drop_file();
    line.set_accepting(false);
    ticker.at(20'000'000'000, [this] { line.set_accepting(true); });
    EXPECT_EXIT(
        {
            report(true);
            close_door();
        },
        ::testing::ExitedWithCode(0),
        "drop file: written\nretries: 3/1\nport: -7\n"
        "line: .*Closing Door .*Returning you to The Test Board .*Please wait "
        ".*\\. \\. \\.<0D><0A>\n$");
}

// A line that takes nothing at all: after a minute the caller counts as gone, and the close runs
// again as a local session, which writes the drop file.
TEST_F(close_door_test, a_line_that_takes_nothing_ends_the_close_as_a_lost_carrier) {
    remote();
    old_drop_file();
    line.set_accepting(false);
    EXPECT_EXIT(
        {
            report(true);
            close_door();
        },
        ::testing::ExitedWithCode(0),
        "^row 01: \\[0A\\]Closing Door \\[0D\\]\\. \\. \\. \\[0C\\]Click!\n"
        "row 02: \\[0E\\]Returning you to The Test Board .*\n"
        "row 04: \\[0C\\]Carrier Dropped\\.\\.\\.\n"
        "row 05: \\[0A\\]Closing Door .*Click!\n"
        "(.*\n)*drop file: written\nretries: 3/1\nport: 0\n");
}

// After start-up every way the toolkit below ends a session runs the close.
TEST_F(close_door_test, the_toolkits_ways_out_reach_the_close_after_start_up) {
    struct way_out {
        const char* name;
        void (*run)();
    };
    const way_out ways[] = {
        {"carrier lost", [] { carrier_loss(); }},
        {"time used up",
         [] {
             caller.logoff_minute = session_minute();
             print_text("Menu", 0, 1, colour::light_grey);
         }},
        {"keyboard inactivity",
         [] {
             input_wait wait;
             begin_input_wait(wait);
             wait.inactivity_deadline = session_second();
             waited_key key;
             input_wait_turn(wait, key);
         }},
        {"sysop's return key",
         [] {
             std::int64_t deadline = 0;
             sysop_key(std::string{'\0', static_cast<char>(key_code::scan_f8)}, deadline);
         }},
    };
    for (const way_out& way : ways) {
        SCOPED_TRACE(way.name);
        set_session_end(nullptr);
        machine.type("sam\rn\r");
        start_up_from("DOORCONF.CFG LOCAL");
        EXPECT_EXIT(
            {
                report(false);
                way.run();
            },
            ::testing::ExitedWithCode(0), "Closing Door (.*\n)*drop file: absent\n");
    }
}

TEST_F(close_door_test, a_writer_error_leaves_the_close_for_the_error_handler) {
    startup.bbs_type = bbs::pcb14;
    startup.drop_file_path = "Q:\\NOWHERE\\PCBOARD.SYS";
    try {
        close_door();
    } catch (const pc::run_time_error& error) {
        EXPECT_EQ(error.number(), pc::rte::path_not_found);
    }
    EXPECT_EQ(trimmed(machine.row_text(1)), "Closing Door . . . Click!");
}

} // namespace
