// The scripted machine for the output path (headless, scripted clock, video page, BIOS keyboard)
// and, for the tests that need a caller, a UART at COM1 on a scripted line with the serial driver's
// port open.
#pragma once

#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/dos/dos.hpp"
#include "pc/hw/hardware.hpp"
#include "tests/support/scripted_line.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/toolkit_state.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace output_test {

constexpr char esc = 27;
inline std::string csi(const std::string& rest) {
    return std::string(1, esc) + "[" + rest;
}

// Noon on a fixed day, so clock texts are known.
constexpr int noon = 12 * 3600;

inline int beeps = 0;
inline void count_beep() {
    ++beeps;
}

// The character at a 1-based screen position of the video page.
inline char glyph_at(int row, int column) {
    return static_cast<char>(
        pc::peek(halyard::startup.video_segment,
                 static_cast<std::uint16_t>(((row - 1) * 80 + column - 1) * 2)));
}
inline std::uint8_t attribute_at(int row, int column) {
    return pc::peek(halyard::startup.video_segment,
                    static_cast<std::uint16_t>(((row - 1) * 80 + column - 1) * 2 + 1));
}
// Columns first..last of a row as text.
inline std::string row_text(int row, int first = 1, int last = 80) {
    std::string text;
    for (int c = first; c <= last; ++c)
        text += glyph_at(row, c);
    return text;
}
// The row with trailing blanks removed.
inline std::string row_trimmed(int row) {
    std::string text = row_text(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}
inline void fill_screen(char c, std::uint8_t attribute) {
    for (int i = 0; i < pc::bios::screen_rows * pc::bios::screen_columns; ++i) {
        pc::poke(halyard::startup.video_segment, static_cast<std::uint16_t>(i * 2),
                 static_cast<std::uint8_t>(c));
        pc::poke(halyard::startup.video_segment, static_cast<std::uint16_t>(i * 2 + 1), attribute);
    }
}

inline std::pair<int, int> cursor() {
    int row = 0, column = 0;
    halyard::local_cursor(row, column);
    return {row, column};
}
inline std::pair<int, int> hardware_cursor() {
    int row = 0, column = 0;
    pc::bios::get_cursor_position(row, column);
    return {row + 1, column + 1};
}

// Start values everywhere, a local session with an hour left.
class local_session : public ::testing::Test {
  protected:
    void SetUp() override {
        halyard::test::reset_toolkit_state();
        machine.emplace(12, 0, 0);
        pc::clock::use_scripted_clock(noon, 2026, 3, 7);
        beeps = 0;
        pc::bios::set_bell(count_beep);
        halyard::caller.baud_rate = halyard::local_baud;
        halyard::caller.logoff_minute = halyard::session_minute() + 60;
        halyard::caller.minutes_left = 60;
    }
    void TearDown() override {
        pc::bios::set_bell(nullptr);
        machine.reset();
        halyard::test::reset_toolkit_state();
    }
    std::optional<pc::test::scripted_machine> machine;
};

// A caller on COM1 at 2400 bit/s through the serial driver, the far end scripted.
class remote_session : public local_session {
  protected:
    void SetUp() override {
        local_session::SetUp();
        line = make_line();
        pc::attach_com_port(0, line.get());
        halyard::caller.comm_port = 1;
        halyard::caller.baud_rate = 2400;
        halyard::caller.graphics_mode = halyard::graphics::ansi;
        ASSERT_EQ(halyard::port_open(1, 2400, halyard::parity_code::none, 1, 8),
                  halyard::port_status::ok);
        line->take_sent();
    }
    void TearDown() override {
        halyard::port_close(1);
        pc::detach_line_backend(line.get());
        line.reset();
        local_session::TearDown();
    }
    virtual std::unique_ptr<pc::test::scripted_line> make_line() {
        return std::make_unique<pc::test::scripted_line>();
    }
    // Lets the port's interrupt drain the transmit queue, then takes what reached the far end.
    std::string received() {
        for (int turn = 0; turn < 100000; ++turn) {
            int sent = 0, queued = 0;
            halyard::port_tx_status(1, sent, queued);
            if (queued == 0) break;
            pc::safe_point();
        }
        // The chip may still hold the last byte.
        for (int turn = 0; turn < 16; ++turn)
            pc::safe_point();
        return line->take_sent();
    }
    std::unique_ptr<pc::test::scripted_line> line;
};

} // namespace output_test
