// BIOS services: data area, system configuration, video cursor, keyboard buffer, teletype.
#include "pc/bios/bios.hpp"

#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/hw/hardware.hpp"
#include "pc/machine/reset.hpp"
#include "tests/support/scripted_line.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace {

namespace bios = pc::bios;

constexpr std::uint8_t int_video = 0x10;
constexpr std::uint8_t int_system = 0x15;
constexpr std::uint8_t int_keyboard = 0x16;

class bios_test : public testing::Test {
  protected:
    void power_on(bool mono = false, bool ps2 = false) {
        pc::reset_machine();
        pc::machine_settings m;
        m.console = "none";
        m.video_mono = mono;
        m.model_ps2 = ps2;
        pc::set_machine_settings(m);
        // A clock that stands still: key polls never block in the idle wait.
        pc::clock::use_scripted_clock(12 * 3600);
        bios::install_bios();
    }
    void SetUp() override { power_on(); }
    void TearDown() override { pc::reset_machine(); }

    std::string row(int r) const {
        std::string s;
        for (int c = 0; c < bios::screen_columns; ++c)
            s.push_back(static_cast<char>(
                pc::peek(bios::displayed_segment(), static_cast<std::uint16_t>((r * 80 + c) * 2))));
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    std::uint8_t attribute_at(int r, int c) const {
        return pc::peek(bios::displayed_segment(),
                        static_cast<std::uint16_t>((r * 80 + c) * 2 + 1));
    }
};

TEST_F(bios_test, equipment_byte_and_video_segment_follow_the_adapter) {
    struct {
        bool mono;
        std::uint16_t segment;
    } cases[] = {{false, bios::colour_video_segment}, {true, bios::mono_video_segment}};
    for (const auto& c : cases) {
        power_on(c.mono);
        std::uint8_t equipment = pc::peek(bios::data_segment, bios::equipment_offset);
        EXPECT_EQ((equipment & bios::equipment_video_mask) == bios::equipment_video_mask, c.mono);
        // Programs read it at its absolute address 00410h.
        EXPECT_EQ(pc::real_memory()[0x410], equipment);
        EXPECT_EQ(bios::adapter_segment(), c.segment);
        EXPECT_EQ(bios::displayed_segment(), c.segment);
        EXPECT_EQ(pc::peek(c.segment, 0), ' ');
        EXPECT_EQ(pc::peek(c.segment, 1), 0x07);
    }
}

TEST_F(bios_test, system_configuration_reports_the_model) {
    struct {
        bool ps2;
        std::uint8_t model;
    } cases[] = {{false, bios::model_at}, {true, bios::model_ps2}};
    for (const auto& c : cases) {
        power_on(false, c.ps2);
        pc::regs r;
        r.set_ah(0xC0);
        r.carry = true;
        pc::int86(int_system, r);
        EXPECT_FALSE(r.carry);
        EXPECT_EQ(r.ah(), 0);
        EXPECT_EQ(r.es, 0xF000);
        EXPECT_GE(pc::peek16(r.es, r.bx), 8); // table length
        EXPECT_EQ(pc::peek(r.es, static_cast<std::uint16_t>(r.bx + 2)), c.model);
        EXPECT_EQ(pc::peek(r.es, static_cast<std::uint16_t>(r.bx + 3)), 0x00);
    }
    pc::regs r;
    r.set_ah(0x99); // a function this BIOS does not have
    pc::int86(int_system, r);
    EXPECT_TRUE(r.carry);
}

TEST_F(bios_test, com_bases_in_the_data_area) {
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pc::peek16(0x40, static_cast<std::uint16_t>(i * 2)), 0);
    bios::set_com_base(0, 0x3F8);
    bios::set_com_base(1, 0x2F8);
    bios::set_com_base(4, 0x1234); // no such COM port: ignored
    EXPECT_EQ(pc::peek16(0x40, 0), 0x3F8);
    EXPECT_EQ(pc::peek16(0x40, 2), 0x2F8);
    EXPECT_EQ(pc::peek16(0x40, 8), 0); // the word after COM4 untouched
    // The power-on lists the chips the hardware has at the COM addresses, and only those; so does
    // a later check, once the host lines' chips are on.
    pc::install_hardware();
    pc::attach_com_port(0, std::make_unique<pc::test::scripted_line>());
    bios::install_bios();
    EXPECT_EQ(pc::peek16(0x40, 0), 0x3F8);
    EXPECT_EQ(pc::peek16(0x40, 2), 0);
    pc::attach_com_port(2, std::make_unique<pc::test::scripted_line>());
    bios::list_com_ports();
    EXPECT_EQ(pc::peek16(0x40, 0), 0x3F8);
    EXPECT_EQ(pc::peek16(0x40, 2), 0);
    EXPECT_EQ(pc::peek16(0x40, 4), 0x3E8);
    EXPECT_EQ(pc::peek16(0x40, 6), 0);
}

TEST_F(bios_test, tick_count_kept_from_the_clock) {
    bios::key_waiting();
    std::uint32_t ticks =
        pc::peek16(0x40, bios::tick_count_offset) |
        (static_cast<std::uint32_t>(pc::peek16(0x40, bios::tick_count_offset + 2)) << 16);
    EXPECT_EQ(ticks, pc::clock::bios_ticks());
    EXPECT_GT(ticks, 0u); // noon
}

TEST_F(bios_test, a_waiting_key_never_lets_the_machine_idle) {
    // With the real clock the stand-in blocks after a run of idle polls. A program may read the
    // clock many times between keyboard polls; the keyboard poll that finds a key must not be
    // the idle poll that makes the stand-in block until the next second.
    pc::clock::use_real_clock();
    for (int clock_reads = 0; clock_reads < 100; ++clock_reads) {
        pc::reset_idle();
        for (int i = 0; i < clock_reads; ++i)
            pc::clock::clock_second();
        bios::push_key(0x1E61);
        std::uint64_t waits_before = pc::idle_wait_count();
        ASSERT_TRUE(bios::key_waiting());
        ASSERT_EQ(pc::idle_wait_count(), waits_before) << clock_reads << " clock reads first";
        EXPECT_EQ(bios::read_key(), 0x1E61);
    }
}

TEST_F(bios_test, cursor_through_int10_and_direct) {
    pc::regs r;
    r.set_ah(0x02);
    r.dx = (10 << 8) | 33;
    pc::int86(int_video, r);
    int row = -1, column = -1;
    bios::get_cursor_position(row, column);
    EXPECT_EQ(row, 10);
    EXPECT_EQ(column, 33);

    bios::set_cursor_position(4, 5);
    r = {};
    r.set_ah(0x03);
    pc::int86(int_video, r);
    EXPECT_EQ(r.dx, (4 << 8) | 5);
    EXPECT_EQ(r.cx & 0x2000, 0); // shown

    r = {};
    r.set_ah(0x01);
    r.cx = 0x2607; // start line with bit 5: hidden
    pc::int86(int_video, r);
    EXPECT_FALSE(bios::cursor_visible());
    r = {};
    r.set_ah(0x03);
    pc::int86(int_video, r);
    EXPECT_NE(r.cx & 0x2000, 0);
    r = {};
    r.set_ah(0x01);
    r.cx = 0x0607;
    pc::int86(int_video, r);
    EXPECT_TRUE(bios::cursor_visible());

    bios::set_cursor_position(99, -3); // clamped onto the screen
    bios::get_cursor_position(row, column);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(column, 0);
}

TEST_F(bios_test, keyboard_buffer_order_extended_keys_and_int16) {
    EXPECT_FALSE(bios::key_waiting());
    EXPECT_EQ(bios::inkey(), "");
    bios::push_key(0x1E61); // a
    bios::push_key(0x4400); // F10
    bios::push_key(0x2D00); // Alt-X
    EXPECT_EQ(bios::inkey(), "a");
    EXPECT_EQ(bios::inkey(), std::string("\0\x44", 2));

    pc::regs r;
    r.set_ah(0x01);
    pc::int86(int_keyboard, r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ax, 0x2D00);
    r = {};
    r.set_ah(0x00);
    pc::int86(int_keyboard, r);
    EXPECT_EQ(r.ax, 0x2D00); // status left it in the buffer; read takes it
    r = {};
    r.set_ah(0x01);
    pc::int86(int_keyboard, r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 0);
}

TEST_F(bios_test, keyboard_buffer_holds_a_pasted_screenful_and_drops_beyond) {
    for (int i = 0; i < 300; ++i)
        bios::push_key(static_cast<std::uint16_t>('A' + i % 26));
    int taken = 0;
    while (bios::key_waiting()) {
        EXPECT_EQ(bios::read_key(), 'A' + taken % 26);
        ++taken;
    }
    EXPECT_EQ(taken, 256);
    bios::push_key('x');
    bios::clear_keyboard();
    EXPECT_FALSE(bios::key_waiting());
}

TEST_F(bios_test, teletype_controls_wrap_and_scroll) {
    bios::teletype("Hello\r\nWorld\bX", 0x1F);
    EXPECT_EQ(row(0), "Hello");
    EXPECT_EQ(row(1), "WorlX"); // BS moved back without erasing, X overwrote d
    EXPECT_EQ(attribute_at(0, 0), 0x1F);
    int r = 0, c = 0;
    bios::get_cursor_position(r, c);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c, 5);

    bios::teletype("\r\b", 0x07); // BS at column 0 stays
    bios::get_cursor_position(r, c);
    EXPECT_EQ(c, 0);

    // Control bytes other than CR, LF, BS, BEL are glyphs.
    bios::teletype(std::string("\x01\x0c\t", 3), 0x07);
    EXPECT_EQ(row(1).substr(0, 3), std::string("\x01\x0c\t", 3));

    // Writing past column 80 wraps; a line feed on the last row scrolls the whole screen.
    bios::set_cursor_position(24, 78);
    bios::teletype("abc", 0x2A);
    EXPECT_EQ(row(23).substr(78), "ab");
    EXPECT_EQ(row(24), "c");
    EXPECT_EQ(row(0), std::string("\x01\x0c\tlX", 5)); // the old second row, moved up
}

TEST_F(bios_test, scrolled_in_row_takes_the_attribute_and_clear_screen_homes) {
    bios::set_cursor_position(24, 0);
    bios::teletype("last\n", 0x4E);
    EXPECT_EQ(row(23), "last");
    EXPECT_EQ(row(24), "");
    EXPECT_EQ(attribute_at(24, 10), 0x4E);
    bios::clear_screen(0x17);
    for (int r = 0; r < 25; ++r)
        EXPECT_EQ(row(r), "");
    EXPECT_EQ(attribute_at(12, 40), 0x17);
    int r = -1, c = -1;
    bios::get_cursor_position(r, c);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c, 0);
}

int rings = 0;
void count_ring() {
    ++rings;
}

TEST_F(bios_test, bell_rings_through_the_console_hook_or_not_at_all) {
    rings = 0;
    bios::beep(); // no console: silence, no crash
    bios::set_bell(count_ring);
    bios::beep();
    bios::tone(440, 100);
    bios::teletype("\a", 0x07);
    EXPECT_EQ(rings, 3);
    int r = 0, c = 0;
    bios::get_cursor_position(r, c);
    EXPECT_EQ(c, 0); // BEL is not written
    bios::set_bell(nullptr);
}

} // namespace
