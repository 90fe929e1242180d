/*
 * Builds a scripted PC around each input test and reads back what its screen and serial line show.
 * SetUp() makes the machine before it fills in the caller's data, and start_remote_session() adds
 * an open port on request. Once installed, the typist moves the clock at each poll and hands over
 * keys or line bytes as they fall due. For tests that end the program, an exit procedure writes
 * the screen, the line's bytes and the typist's second to stderr.
 */
#include "tests/input/input_fixture.hpp"
#include "tests/support/toolkit_state.hpp"

#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/startup_settings.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/dos/dos.hpp"
#include "pc/hw/hardware.hpp"

#include <cstdio>

namespace input_test {

namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;
// Ten milliseconds of PC time per safe point: a wait turn makes a few, so every second of the
// clock is seen by many turns, and a text printed in reaction shows within the same second.
constexpr std::int64_t typist_step_ns = 10'000'000;
// Sessions start at midnight of the start day; tests move the clock forward from there.
constexpr int start_second = 0;
constexpr int caller_rate = 2400;
constexpr int caller_port = 1;

// Not owned: SetUp() points it at the running fixture and TearDown() clears it, so the free
// functions and the captureless exit procedure can reach the line and the typist.
input_fixture* current = nullptr;

[[noreturn]] void end_session_for_test() {
    halyard::print_local(session_ended, 1);
    pc::dos::end_program(0);
}

// The characters of the whole page in one text, rows running on.
std::string page_characters() {
    const std::uint8_t* page = pc::memory_at(pc::bios::colour_video_segment, 0);
    std::string text(pc::bios::screen_rows * pc::bios::screen_columns, ' ');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(page[i * 2]);
    return text;
}
std::size_t line_mark = 0;

} // namespace

void scripted_typist::local_key_at(double second, std::uint16_t key) {
    events_.push_back({static_cast<std::int64_t>(second * ns_per_second), true, key, {}});
}

void scripted_typist::line_bytes_at(double second, std::string bytes) {
    events_.push_back(
        {static_cast<std::int64_t>(second * ns_per_second), false, 0, std::move(bytes)});
}

void scripted_typist::watch_screen_for(std::string text) {
    watched_ = std::move(text);
}

void scripted_typist::install(pc::test::scripted_line* line) {
    line_ = line;
    start_ns_ = pc::clock::monotonic_ns();
    start_second_ = pc::clock::continuous_second();
    // Offsets become absolute clock times here, so events must be scheduled before install().
    // Installed at 2 s, an event set for 1.5 s falls due at 3,500,000,000 ns.
    for (event& e : events_)
        e.due_ns += start_ns_;
    installed_ = true;
    pc::add_event_source(this);
}

void scripted_typist::remove() {
    if (installed_) pc::remove_event_source(this);
    installed_ = false;
}

bool scripted_typist::poll_source() {
    pc::clock::advance_scripted_clock(typist_step_ns);
    const std::int64_t now = pc::clock::monotonic_ns();
    bool released = false;
    // The whole list is scanned, so events need no time order; those due in the same poll go out
    // in the order they were added. erase() already returns the next element, so only kept events
    // advance the iterator.
    for (auto it = events_.begin(); it != events_.end();) {
        if (it->due_ns > now) {
            ++it;
            continue;
        }
        if (it->local) {
            pc::bios::push_key(it->key);
        } else if (line_) {
            line_->feed(it->bytes);
        }
        released = true;
        it = events_.erase(it);
    }
    // The clock was set to a whole second before install(), so this is the session second.
    if (seen_at_ < 0 && !watched_.empty() && page_characters().find(watched_) != std::string::npos)
        seen_at_ = start_second_ + (now - start_ns_) / ns_per_second;
    return released;
}

void input_fixture::SetUp() {
    halyard::test::reset_toolkit_state();
    machine.emplace(0, 0, 0);
    static_assert(start_second == 0, "the machine starts at midnight");

    halyard::startup.bbs_type = halyard::bbs::local;
    halyard::startup.video_segment = pc::bios::colour_video_segment;
    halyard::caller.baud_rate = halyard::local_baud;
    halyard::caller.comm_port = 0;
    halyard::caller.page_bell = halyard::toggle_off;
    // A caller with hours left, so no wait ends for time unless a test says so.
    halyard::caller.minutes_allowed = 600;
    halyard::caller.logoff_minute = halyard::session_minute() + 600;
    halyard::set_session_end(end_session_for_test);
    current = this;
    line_mark = 0;
}

void input_fixture::TearDown() {
    // The typist leaves the event sources first, and the port closes while its line is still
    // attached and the machine still exists.
    typist.remove();
    if (remote) halyard::port_close(caller_port);
    pc::detach_line_backend(&line);
    machine.reset();
    halyard::test::reset_toolkit_state();
    current = nullptr;
}

void input_fixture::start_remote_session(int parity, int data_bits) {
    // The caller's line goes on COM1 unless the test put it on a chip of its own.
    if (!line.port()) pc::attach_com_port(0, &line);
    // The machine's ports count from 0 and the driver's from 1, so index 0 here is caller_port 1.
    pc::bios::set_com_base(0, pc::com_port_base[0]);
    const int status = halyard::port_open(caller_port, caller_rate, parity, 1, data_bits);
    // A failed ASSERT returns from this function only: remote stays false, so TearDown() closes no
    // port, and the calling test runs on.
    ASSERT_EQ(status, halyard::port_status::ok);
    halyard::caller.baud_rate = caller_rate;
    halyard::caller.comm_port = caller_port;
    halyard::caller.graphics_mode = halyard::graphics::ansi;
    remote = true;
    run_safe_points();
}

void input_fixture::set_clock(int second_of_day, int days_later) {
    // Forward only: the machine's timer must never see time run back.
    const std::int64_t target = static_cast<std::int64_t>(days_later) * 86400 + second_of_day;
    // One day later at second 60 gives a target of 86,460; from second 10 the clock moves 86,450
    // s.
    const std::int64_t now = pc::clock::continuous_second();
    ASSERT_GE(target, now) << "the scripted clock only moves forward";
    pc::clock::advance_scripted_clock((target - now) * ns_per_second);
}

std::string input_fixture::screen_row(int row) {
    const std::uint8_t* page = pc::memory_at(pc::bios::colour_video_segment, 0);
    std::string text;
    for (int column = 0; column < pc::bios::screen_columns; ++column)
        text += static_cast<char>(page[((row - 1) * pc::bios::screen_columns + column) * 2]);
    // The explicit length 2 keeps the NUL in the set, so zero cells are cut like blanks. A row of
    // nothing else gives npos and so an empty string.
    const std::size_t end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string input_fixture::screen_text() {
    std::string text;
    for (int row = 1; row <= pc::bios::screen_rows; ++row)
        text += screen_row(row) + "\n";
    return text;
}

// Row and column count from 1, and each attribute follows its character: row 1, column 2 is byte 3
// of the page.
std::uint8_t input_fixture::attribute_at(int row, int column) {
    return pc::peek(
        pc::bios::colour_video_segment,
        static_cast<std::uint16_t>(((row - 1) * pc::bios::screen_columns + column - 1) * 2 + 1));
}

void input_fixture::run_safe_points(int count) {
    for (int i = 0; i < count; ++i)
        pc::safe_point();
}

std::string input_fixture::line_output() {
    // Bounded: a stalled line must fail the test, not hang it.
    for (int turn = 0; turn < 1'000'000; ++turn) {
        int sent = 0, queued = 0;
        halyard::port_tx_status(caller_port, sent, queued);
        if (queued == 0) break;
        pc::safe_point();
    }
    run_safe_points();
    std::string text = line.take_sent();
    // take_sent() starts a new record, so an offset into the old one no longer fits.
    line_mark = 0;
    return text;
}

void mark_line() {
    if (current) line_mark = current->line.sent().size();
}

void report_at_exit() {
    pc::add_exit_procedure([] {
        std::string report = "SCREEN:\n" + input_fixture::screen_text();
        if (current) {
            // The screen text is already taken, so these turns can send queued bytes without
            // changing the SCREEN part.
            input_fixture::run_safe_points(4096);
            const std::string& sent = current->line.sent();
            // substr() throws for a start past the end, so the mark is capped at the size, which
            // gives an empty text.
            report += "LINE:" + visible(sent.substr(std::min(line_mark, sent.size()))) + "\n";
            report += "SEEN:" + std::to_string(current->typist.seen_at_second()) + "\n";
        }
        std::fputs(report.c_str(), stderr);
    });
}

std::string literal(std::string_view text) {
    std::string pattern;
    for (char c : text) {
        // "Dropped..." becomes "Dropped\.\.\.", so each dot matches only a dot.
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::string visible(std::string_view bytes) {
    std::string text;
    // Unsigned, so bytes from 0x80 up are not sign-extended: 0xE1 gives <E1>, four characters and
    // the closing zero, which fit the buffer of 8.
    for (unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

} // namespace input_test
