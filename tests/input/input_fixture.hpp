// A headless machine for the input tests: scripted clock, local keyboard, and on request a
// caller on a scripted line at COM1 with the serial driver's port open. A scripted typist moves
// the clock and hands over keys at given moments, for waits that must see time pass.
#pragma once

#include "pc/core/safe_point.hpp"
#include "tests/support/scripted_line.hpp"
#include "tests/support/scripted_machine.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace input_test {

constexpr int hms(int hours, int minutes, int seconds = 0) {
    return hours * 3600 + minutes * 60 + seconds;
}

// BIOS key words: scan code in the high byte, character in the low byte.
constexpr std::uint16_t ascii_key(char c) {
    return static_cast<std::uint8_t>(c);
}
constexpr std::uint16_t extended_key(std::uint8_t scan) {
    return static_cast<std::uint16_t>(scan << 8);
}
constexpr std::uint16_t esc_key = 0x011B;
constexpr std::uint8_t scan_f1 = 59, scan_f10 = 68;

// Moves the scripted clock a small step at every safe point and releases each scheduled key when
// the clock reaches its moment. It can also note the session second at which a text first shows
// on the screen.
class scripted_typist final : public pc::event_source {
  public:
    // Moments are seconds after install().
    void local_key_at(double second, std::uint16_t key);
    void line_bytes_at(double second, std::string bytes);
    void watch_screen_for(std::string text);
    void install(pc::test::scripted_line* line);
    void remove();
    // -1 while the watched text has not appeared.
    std::int64_t seen_at_second() const { return seen_at_; }

    bool poll_source() override;

  private:
    struct event {
        std::int64_t due_ns;
        bool local;
        std::uint16_t key;
        std::string bytes;
    };
    std::vector<event> events_;
    std::int64_t start_ns_ = 0;
    std::int64_t start_second_ = 0;
    pc::test::scripted_line* line_ = nullptr;
    std::string watched_;
    std::int64_t seen_at_ = -1;
    bool installed_ = false;
};

class input_fixture : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // A caller on COM1 at 2400 bit/s, 8 data bits, no parity, ANSI colour.
    void start_remote_session(int parity = 0, int data_bits = 8);
    // Sets the scripted clock to this second of the start day, keeping the day.
    void set_clock(int second_of_day, int days_later = 0); // forward only

    // Local screen text: one row (1-based, trailing blanks cut) or every row joined with '\n'.
    static std::string screen_row(int row);
    static std::string screen_text();
    static std::uint8_t attribute_at(int row, int column);
    // Everything the caller received since the last call, after the transmit queue drained.
    std::string line_output();
    // Lets the machine run: safe points deliver received bytes and drain the transmit queue.
    static void run_safe_points(int count = 64);

    std::optional<pc::test::scripted_machine> machine;
    pc::test::scripted_line line;
    scripted_typist typist;
    bool remote = false;
};

// The session's end in these tests: the close lives above the input library, so a session that
// ends here writes this text on the local screen and the program ends with exit code 0.
constexpr std::string_view session_ended = "Session ended";

// Death tests: at program end the child writes to stderr what the screen shows ("SCREEN:" and its
// rows), what the caller received since mark_line() ("LINE:" and the bytes made visible), and the
// typist's watched second ("SEEN:"), for the death test's pattern to match.
void report_at_exit();
void mark_line();

// A text as a POSIX extended regular expression that matches it literally.
std::string literal(std::string_view text);
// Bytes written visibly: control bytes as <NN> in hex.
std::string visible(std::string_view bytes);

} // namespace input_test
