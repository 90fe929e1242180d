/*
 * Calls the DOS services by interrupt with raw register values and checks the registers that come
 * back, often against the dos:: function that gives the same answer. The tests build a scripted
 * machine of their own, change its settings where needed and go through call_dos for most calls.
 * The console tests queue their keys before they read, then look at the returned text, the screen
 * and the cursor.
 */
#include "pc/bios/bios.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/dos.hpp"
#include "pc/hw/cpu.hpp"
#include "tests/support/scripted_machine.hpp"

#include <gtest/gtest.h>

namespace {

namespace dos = pc::dos;

// Issues one interrupt 21h call and returns the registers, carry included, as the handler left
// them. The high byte of ax is the function and the low byte its subfunction or argument: 0x440B
// is function 44h with 0Bh in al.
pc::regs call_dos(std::uint16_t ax, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    pc::regs r;
    r.ax = ax;
    r.cx = cx;
    r.dx = dx;
    pc::int86(dos::int_dos, r);
    return r;
}

// Changes a copy of the current settings and stores it whole, so the others keep their values. The
// tests call it after building the machine whose settings they change.
void with_settings(const std::function<void(pc::machine_settings&)>& change) {
    pc::machine_settings s = pc::machine();
    change(s);
    pc::set_machine_settings(s);
}

TEST(dos_services, version_is_three_or_later) {
    pc::test::scripted_machine m;
    pc::regs r = call_dos(0x3000);
    // The major number is in al and the minor in ah, so 6 and 22 stand for version 6.22.
    EXPECT_EQ(r.al(), 6);
    EXPECT_EQ(r.ah(), 22);
    EXPECT_EQ(dos::version_major(), r.al());
    EXPECT_EQ(dos::version_minor(), r.ah());
}

TEST(dos_services, share_installation_check) {
    for (bool share : {false, true}) {
        pc::test::scripted_machine m;
        with_settings([&](pc::machine_settings& s) { s.share = share; });
        pc::regs r;
        r.ax = 0x1000;
        pc::int86(dos::int_multiplex, r);
        // FFh in al means that SHARE is installed. Comparing with the setting covers both the
        // installed and the absent case.
        EXPECT_EQ(r.al() == 0xFF, share);
        EXPECT_EQ(dos::share_installed(), share);
    }
}

TEST(dos_services, sharing_retry_count_is_readable_state) {
    pc::test::scripted_machine m;
    EXPECT_EQ(dos::sharing_retries(), 3);
    EXPECT_EQ(dos::sharing_delay(), 1);
    // This call takes the delay in cx and the retries in dx, so 2 and 5 give a delay of 2 and 5
    // retries. set_sharing_retry below takes them the other way round, retries first.
    pc::regs r = call_dos(0x440B, 2, 5);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(dos::sharing_retries(), 5);
    EXPECT_EQ(dos::sharing_delay(), 2);
    dos::set_sharing_retry(3, 1);
    EXPECT_EQ(dos::sharing_retries(), 3);
    EXPECT_EQ(dos::sharing_delay(), 1);
    EXPECT_TRUE(call_dos(0x4401).carry) << "other IOCTL functions are not offered";
}

TEST(dos_services, desqview_presence_and_video_buffer) {
    struct row {
        bool desqview;
        bool mono;
        bool present;
        std::uint16_t segment;
    };
    // Without DESQview the buffer call leaves dx as it was passed in, hence 0x5351 in the first
    // row. With it, dx becomes the screen's segment: B800h for colour, B000h for mono.
    const row rows[] = {
        {false, false, false, 0x5351}, {true, false, true, 0xB800}, {true, true, true, 0xB000}};
    for (const row& r : rows) {
        pc::test::scripted_machine m;
        with_settings([&](pc::machine_settings& s) {
            s.desqview = r.desqview;
            s.video_mono = r.mono;
        });
        pc::bios::install_bios(); // the adapter follows PC_VIDEO
        // Function 2Bh is the DOS call that sets the date; the special values in cx and dx turn it
        // into a question to DESQview. FFh in al is the refusal given when it is absent.
        pc::regs presence = call_dos(0x2B01, 0x4445, 0x5351);
        EXPECT_EQ(presence.al() != 0xFF, r.present);
        pc::regs buffer = call_dos(0x2B04, 0x4445, 0x5351);
        EXPECT_EQ(buffer.dx, r.segment);
        EXPECT_EQ(dos::desqview_present(), r.present);
        if (r.present) {
            EXPECT_EQ(dos::desqview_video_segment(), r.segment);
        }
    }
    pc::test::scripted_machine m;
    with_settings([](pc::machine_settings& s) { s.desqview = true; });
    // DESQview is switched on here, so the refusal comes from the values in cx and dx alone.
    EXPECT_EQ(call_dos(0x2B01, 0x1111, 0x2222).al(), 0xFF) << "a plain set date is refused";
}

pc::interrupt_handler previous_dos = nullptr;
std::vector<std::uint16_t> seen;
// Notes ax before passing the call on, since the handler behind it may put its result there.
void recording_dos(pc::regs& r) {
    seen.push_back(r.ax);
    previous_dos(r);
}
// The test uses it just as an address to store and find again.
void some_handler(pc::regs& r) {
    r.bx = 0x1234;
}

TEST(dos_services, vectors_are_set_and_read_through_int_21h) {
    pc::test::scripted_machine m;
    // Read before the vector is replaced; otherwise recording_dos would become its own previous
    // handler.
    previous_dos = dos::get_vector(dos::int_dos);
    ASSERT_NE(previous_dos, nullptr);
    dos::set_vector(dos::int_dos, recording_dos);
    EXPECT_EQ(pc::get_vector(dos::int_dos), recording_dos);
    seen.clear();
    dos::set_vector(0x1C, some_handler);
    EXPECT_EQ(dos::get_vector(0x1C), some_handler);
    EXPECT_EQ(pc::get_vector(0x1C), some_handler);
    // Function 25h sets a vector and 35h reads one, each with the number 1Ch in al. The reads
    // through pc::get_vector leave no entry, as they do not pass through DOS.
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{0x251C, 0x351C}));
}

TEST(dos_services, date_and_time) {
    pc::test::scripted_machine m(13, 45, 30); // the scripted day is Monday 21 December 2026
    pc::regs d = call_dos(0x2A00);
    // The day of the week counts from Sunday as 0, so Monday is 1.
    EXPECT_EQ(d.al(), 1);
    EXPECT_EQ(d.cx, 2026);
    EXPECT_EQ(d.dh(), 12);
    EXPECT_EQ(d.dl(), 21);
    pc::regs t = call_dos(0x2C00);
    // The hour is in ch and the minute in cl: 13 * 256 + 45 = 3373.
    EXPECT_EQ(t.cx, (13 << 8) | 45);
    EXPECT_EQ(t.dh(), 30);
}

TEST(dos_services, unknown_functions_fail_with_carry) {
    pc::test::scripted_machine m;
    pc::regs r = call_dos(0x9900);
    EXPECT_TRUE(r.carry);
    // Carry marks the failure and ax holds the DOS error, 1 for an invalid function.
    EXPECT_EQ(r.ax, 1);
}

TEST(dos_console, buffered_line_input_edits_and_echoes) {
    pc::test::scripted_machine m;
    m.type("AB\bC");
    m.press_extended(0x3B); // F1 has no place in a line
    m.type("DEFG\r");
    // The backspace removes B and F1 is skipped, so A, C, D and E fill the limit of 4; F and G are
    // dropped and Enter ends the line.
    EXPECT_EQ(dos::read_console_line(4, 0x0E), "ACDE");
    EXPECT_EQ(m.row_text(1).substr(0, 6), "ACDE  ");
    EXPECT_EQ(m.attribute(1, 1), 0x0E);
    int row = -1, column = -1;
    pc::bios::get_cursor_position(row, column);
    // The cursor counts rows from 0 while row_text counts from 1: the text is on the top row and
    // the cursor on the one below.
    EXPECT_EQ(row, 1) << "Enter moves to the next line";
    EXPECT_EQ(column, 0);
}

TEST(dos_console, key_without_echo_gives_extended_keys_in_two_reads) {
    pc::test::scripted_machine m;
    m.type("x");
    m.press_extended(0x44); // F10
    EXPECT_EQ(dos::read_key_no_echo(), 'x');
    // A 0 says that the key is an extended one and that the next read gives its scan code.
    EXPECT_EQ(dos::read_key_no_echo(), 0);
    EXPECT_EQ(dos::read_key_no_echo(), 0x44);
    EXPECT_EQ(m.row_text(1), std::string(80, ' '));
}

TEST(dos_console, standard_output_redirected_goes_to_the_file) {
    pc::test::scripted_machine m;
    testing::internal::CaptureStdout();
    dos::write_stdout("to standard output\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to standard output\r\n");
    // The text went to the captured output alone; the top row of the screen is still blank.
    EXPECT_EQ(m.row_text(1), std::string(80, ' '));
}

} // namespace
