// The screen save file and running an outside program with the screen and the port handed over.
#include "tests/input/input_fixture.hpp"
#include "tests/support/temp_tree.hpp"

#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/startup_settings.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/dos/command.hpp"
#include "pc/dos/scratch.hpp"
#include "pc/hw/hardware.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace input_test {
namespace {

namespace fs = std::filesystem;
using halyard::caller;

// A seven-byte BSAVE header, then 4000 bytes of screen: 80 columns by 25 rows, with a character
// and an attribute byte for each cell.
constexpr std::size_t save_file_size = 7 + 4000;

// Where the screen save file lives: the program's own scratch directory.
fs::path save_file() {
    return fs::path(pc::dos::scratch_directory()) / "HY40.BSV";
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void fill_screen(std::uint16_t segment, int seed) {
    // The cast keeps the low byte, so the pattern wraps at 256. Two seeds that differ within a
    // byte differ at every position: with seeds 5 and 77, byte 0 is 5 or 77 and byte 1 is 12 or
    // 84. A screen that was only partly restored therefore cannot compare equal.
    for (int i = 0; i < pc::bios::screen_bytes; ++i)
        pc::poke(segment, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(i * 7 + seed));
}

// Returns a copy, so a snapshot taken before a call stays as it was while the call rewrites video
// memory.
std::vector<std::uint8_t> screen_bytes(std::uint16_t segment) {
    const std::uint8_t* page = pc::memory_at(segment, 0);
    return {page, page + pc::bios::screen_bytes};
}

// What the stand-in command interpreter saw while the outside program "ran".
struct run_record {
    int runs = 0;
    std::string command_line;
    bool save_file_there = false;
    bool save_file_in_current_directory = false;
    int port_status_during = 1;
};
// Held outside the fixture because the command runner is a static function with no fixture object
// to write to. SetUp clears it, so no test sees the run of an earlier one.
run_record run;

// Fixture for saving and restoring the screen around an outside program. Tests fill video memory
// with a seeded pattern, call the toolkit, and compare memory, the save file and the port with
// what they noted before. Tests that need a program install outside_program as the command runner,
// and it leaves its findings in run.
class outside_programs : public input_fixture {
  protected:
    void SetUp() override {
        input_fixture::SetUp();
        // A fresh temporary directory becomes the current one, so a save file written there by
        // mistake would show up.
        directory.emplace(pc::test::temp_tree::current::enter, "lyrafon-input");
        run = {};
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the temporary directory goes before the base
        // fixture is taken down.
        directory.reset();
        input_fixture::TearDown();
    }

    // The outside program: notes what it finds and scribbles all over the screen.
    static int outside_program(std::string_view command_line) {
        ++run.runs;
        run.command_line = std::string(command_line);
        // This has to be noted while the program runs, because a successful restore deletes the
        // file before run_external returns.
        run.save_file_there = fs::exists(save_file());
        run.save_file_in_current_directory = fs::exists("HY40.BSV");
        int rate = 0, parity = 0, stop = 0, data = 0;
        run.port_status_during = halyard::port_get_settings(1, rate, parity, stop, data);
        // Seed 99 is used by no test here for its own screen, so every byte is changed before the
        // teletype text goes on top.
        fill_screen(halyard::startup.video_segment, 99);
        pc::bios::teletype("child output\r\n", 0x07);
        // A non-zero exit code: the tests still expect the screen and the port to come back after
        // it.
        return 3;
    }

    std::optional<pc::test::temp_tree> directory;
};

TEST_F(outside_programs, the_save_file_holds_its_header_and_the_whole_screen) {
    for (std::uint16_t segment : {pc::bios::colour_video_segment, pc::bios::mono_video_segment}) {
        SCOPED_TRACE(segment);
        halyard::startup.video_segment = segment;
        // The seed is the segment's high byte, so the two passes write different patterns, and a
        // save that read the wrong segment would not match.
        fill_screen(segment, segment >> 8);
        halyard::save_screen();
        const std::vector<std::uint8_t> bytes = file_bytes(save_file());
        // A fatal check, because the slices below step seven bytes into the vector and would run
        // past the end of a shorter one.
        ASSERT_EQ(bytes.size(), save_file_size);
        const std::vector<std::uint8_t> header(bytes.begin(), bytes.begin() + 7);
        // After the FD marker come three little-endian words: the segment, the offset 0, and the
        // length, where A0 0F reads as 0x0FA0 = 4000.
        const std::vector<std::uint8_t> expected_header = {
            0xFD, 0x00, static_cast<std::uint8_t>(segment >> 8), 0x00, 0x00, 0xA0, 0x0F};
        EXPECT_EQ(header, expected_header);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 7, bytes.end()), screen_bytes(segment));
    }
}

TEST_F(outside_programs, a_save_file_left_behind_is_replaced_not_appended_to) {
    {
        // 9000 bytes is more than a save file holds, so writing over it without truncating would
        // leave 9000 and appending would give 13007, not 4007. The inner scope closes the stream
        // before the save begins.
        std::ofstream old(save_file(), std::ios::binary);
        old << std::string(9000, 'x');
    }
    fill_screen(pc::bios::colour_video_segment, 1);
    halyard::save_screen();
    const std::vector<std::uint8_t> bytes = file_bytes(save_file());
    ASSERT_EQ(bytes.size(), save_file_size);
    EXPECT_EQ(bytes[0], 0xFD);
}

TEST_F(outside_programs, restore_puts_the_screen_back_and_deletes_the_file) {
    fill_screen(pc::bios::colour_video_segment, 5);
    const std::vector<std::uint8_t> before = screen_bytes(pc::bios::colour_video_segment);
    halyard::save_screen();
    fill_screen(pc::bios::colour_video_segment, 77);
    halyard::restore_screen();
    EXPECT_EQ(screen_bytes(pc::bios::colour_video_segment), before);
    EXPECT_FALSE(fs::exists(save_file()));
}

TEST_F(outside_programs, a_missing_or_damaged_save_file_is_a_run_time_error) {
    struct bad_file {
        const char* name;
        std::string contents; // "" with exists false: no file at all
        bool exists;
        int error;
    };
    // The explicit length is needed because the header contains zero bytes, at which a plain C
    // string would end. It promises 4000 bytes of data.
    const std::string header_only = std::string("\xFD\x00\xB8\x00\x00\xA0\x0F", 7);
    // The last case has the right size, 4007 bytes, so only its content can give it away.
    const bad_file cases[] = {
        {"no file", "", false, pc::rte::file_not_found},
        {"shorter than its header", "\xFD\x00", true, pc::rte::input_past_end},
        {"shorter than its length says", header_only + std::string(100, 'a'), true,
         pc::rte::input_past_end},
        {"not a save file", std::string(save_file_size, 'a'), true, pc::rte::bad_file_mode},
    };
    for (const bad_file& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(save_file());
        // The temporary stream is closed at the end of this statement, so the contents are on disk
        // before restore_screen reads them.
        if (c.exists) std::ofstream(save_file(), std::ios::binary) << c.contents;
        fill_screen(pc::bios::colour_video_segment, 3);
        const std::vector<std::uint8_t> before = screen_bytes(pc::bios::colour_video_segment);
        try {
            halyard::restore_screen();
            ADD_FAILURE() << "no run-time error";
        } catch (const pc::run_time_error& e) {
            EXPECT_EQ(e.number(), c.error);
        }
        // Restoring is all or nothing: even the case that has 100 of its 4000 bytes must leave
        // video memory untouched.
        EXPECT_EQ(screen_bytes(pc::bios::colour_video_segment), before);
    }
}

TEST_F(outside_programs, a_screen_that_cannot_be_saved_stops_the_run_with_a_run_time_error) {
    fs::create_directory(save_file()); // in the way of the save file
    pc::dos::set_command_runner(outside_program);
    EXPECT_THROW(halyard::save_screen(), pc::run_time_error);
    // The save comes before the command, so a failed save means the runner is never called and the
    // count stays 0.
    EXPECT_THROW(halyard::run_external("PORTSEND 0SONG.ORB >nul"), pc::run_time_error);
    EXPECT_EQ(run.runs, 0);
    // The program removes only the files it put there: the test takes its directory away.
    fs::remove(save_file());
}

TEST_F(outside_programs, a_local_session_runs_the_command_with_the_screen_kept) {
    pc::dos::set_command_runner(outside_program);
    fill_screen(pc::bios::colour_video_segment, 11); // the status window's rows included
    const std::vector<std::uint8_t> before = screen_bytes(pc::bios::colour_video_segment);
    halyard::run_external("PORTSEND 0SONG.ORB >nul");
    EXPECT_EQ(run.runs, 1);
    EXPECT_EQ(run.command_line, "PORTSEND 0SONG.ORB >nul");
    EXPECT_TRUE(run.save_file_there);
    EXPECT_EQ(screen_bytes(pc::bios::colour_video_segment), before);
    EXPECT_FALSE(fs::exists(save_file()));
    // Kept where only this process looks, never in the (shared) current directory.
    EXPECT_FALSE(run.save_file_in_current_directory);
    EXPECT_TRUE(fs::is_empty(directory->root));
    // The comparison is exact: the owner has full access, and group and others have none.
    EXPECT_EQ(fs::status(save_file().parent_path()).permissions(), fs::perms::owner_all);
}

TEST_F(outside_programs, a_remote_port_is_let_go_during_the_run_and_runs_again_as_before) {
    struct port_case {
        const char* name;
        std::uint16_t base;
        int irq;
        int parity;
        int data_bits;
    };
    const port_case cases[] = {
        {"COM1 as the BIOS lists it, 8N1", 0x3F8, 4, halyard::parity_code::none, 8},
        {"a port moved to 2E8h on IRQ 5, 7E1", 0x2E8, 5, halyard::parity_code::even, 7},
    };
    for (const port_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fixture. The pair is called in this order so that the framework's
        // own SetUp and TearDown still balance around the loop.
        TearDown();
        SetUp();
        pc::dos::set_command_runner(outside_program);
        if (c.base != 0x3F8) {
            // The chip must exist at the new address and port 1 must be pointed at it before the
            // session starts, so that the session opens the moved port.
            pc::attach_uart(c.base, c.irq, &line);
            ASSERT_EQ(halyard::port_set_hardware(1, c.base, c.irq), halyard::port_status::ok);
        }
        start_remote_session(c.parity, c.data_bits);
        int rate = 0, parity = 0, stop = 0, data = 0;
        ASSERT_EQ(halyard::port_get_settings(1, rate, parity, stop, data),
                  halyard::port_status::ok);
        // The count tells a chip that was programmed again from one that merely kept its old
        // settings.
        const int settings_before = line.settings_count();

        fill_screen(pc::bios::colour_video_segment, 21);
        const std::vector<std::uint8_t> before = screen_bytes(pc::bios::colour_video_segment);
        halyard::run_external("PORTSEND 0SONG.ORB >nul");

        EXPECT_EQ(run.port_status_during, halyard::port_status::not_open);
        EXPECT_EQ(screen_bytes(pc::bios::colour_video_segment), before);
        // Fresh variables set to zero, so values left over from the first query cannot satisfy the
        // checks below.
        int rate_after = 0, parity_after = 0, stop_after = 0, data_after = 0;
        EXPECT_EQ(halyard::port_get_settings(1, rate_after, parity_after, stop_after, data_after),
                  halyard::port_status::ok);
        EXPECT_EQ(rate_after, 2400);
        EXPECT_EQ(parity_after, c.parity);
        EXPECT_EQ(stop_after, 1);
        EXPECT_EQ(data_after, c.data_bits);
        std::uint16_t base = 0;
        int irq = 0;
        // The moved port must come back at 2E8h on IRQ 5, not at the usual COM1 address.
        EXPECT_EQ(halyard::port_get_hardware(1, base, irq), halyard::port_status::ok);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(irq, c.irq);

        // The chip was programmed again, and the line carries text both ways.
        EXPECT_GT(line.settings_count(), settings_before);
        EXPECT_EQ(line.settings().rate, 2400);
        EXPECT_EQ(line.settings().data_bits, c.data_bits);
        EXPECT_EQ(line.settings().parity, c.parity == halyard::parity_code::even ? 'E' : 'N');
        // Discards what was sent so far, so the next read holds only "after".
        line_output();
        halyard::send_to_caller("after");
        EXPECT_EQ(line_output(), "after");
        line.feed("k");
        run_safe_points();
        EXPECT_EQ(halyard::line_inkey(), "k");
    }
}

} // namespace
} // namespace input_test
