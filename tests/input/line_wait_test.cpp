// A caller who stops reading cannot hold the node: every wait of the door for its line (room in
// the transmit queue, the queue empty before the port is closed) keeps serving the time limit and
// the inactivity limit, and a line that takes nothing for 60 seconds is a lost carrier. Run on the
// scripted clock, which moves at every safe point.
#include "tests/input/input_fixture.hpp"

#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"

#include "pc/core/clock.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/dos/command.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace input_test {
namespace {

using halyard::caller;

constexpr std::int64_t ns_per_second = 1'000'000'000;

// The caller's end takes bytes only now and then: one safe point in every `every_ns` of the clock,
// from a given moment on (never, with every_ns 0).
class trickle final : public pc::event_source {
  public:
    trickle(pc::test::scripted_line& line, std::int64_t every_ns, std::int64_t from_ns = 0)
        : line_(line), every_ns_(every_ns), next_ns_(pc::clock::monotonic_ns() + from_ns) {
        line_.set_accepting(false);
        pc::add_event_source(this);
    }
    ~trickle() override { pc::remove_event_source(this); }
    trickle(const trickle&) = delete;
    trickle& operator=(const trickle&) = delete;

    bool poll_source() override {
        line_.set_accepting(false);
        if (every_ns_ == 0 || pc::clock::monotonic_ns() < next_ns_) return false;
        line_.set_accepting(true);
        next_ns_ += every_ns_;
        return false;
    }

  private:
    pc::test::scripted_line& line_;
    std::int64_t every_ns_;
    std::int64_t next_ns_;
};

std::string long_text() {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

class line_wait : public input_fixture {
  protected:
    void SetUp() override {
        input_fixture::SetUp();
        start_remote_session();
        line_output();
    }
};

// Each way the door waits for a line that takes nothing at all: 60 seconds after the wait began
// the carrier counts as lost, "Carrier Dropped..." on the local screen, and the session ends.
TEST_F(line_wait, a_line_that_takes_nothing_for_60_seconds_is_a_lost_carrier) {
    struct way {
        const char* name;
        void (*wait)();
    };
    const way ways[] = {
        {"a text longer than the transmit queue", [] { halyard::send_to_caller(long_text()); }},
        {"the plain characters of a printed text",
         [] { halyard::print_text(long_text(), 0, 0, 7); }},
        {"a colour sequence that must fit whole",
         [] {
             halyard::send_to_caller(long_text().substr(0, halyard::ring_size));
             halyard::print_text("x", 0, 0, 12);
         }},
        {"the queue drained before the port is closed",
         [] {
             halyard::send_to_caller("Filling Callers Playback Buffer");
             halyard::drain_to_caller();
         }},
    };
    for (const way& w : ways) {
        SCOPED_TRACE(w.name);
        typist.watch_screen_for("Carrier Dropped...");
        typist.install(&line);
        trickle never(line, 0);
        EXPECT_EXIT(
            {
                report_at_exit();
                w.wait();
            },
            ::testing::ExitedWithCode(0),
            literal("Carrier Dropped...") + "\n" + literal(session_ended) + "(.|\n)*SEEN:6[01]\n");
        typist.remove();
    }
}

// A line that takes a byte now and then never stalls, yet the caller's time still runs out while
// the door waits to send: the warning and the time up come on time (not once the whole text has
// gone, half an hour later).
TEST_F(line_wait, the_time_limit_is_served_while_the_door_waits_to_send) {
    caller.logoff_minute = halyard::session_minute() + 2;
    typist.watch_screen_for("Sorry, but your time is up!");
    typist.install(&line);
    trickle slow(line, ns_per_second / 5);
    EXPECT_EXIT(
        {
            report_at_exit();
            halyard::send_to_caller(long_text());
        },
        ::testing::ExitedWithCode(0),
        literal("You have 1 minute remaining.") + "\n\n\n" +
            literal("Sorry, but your time is up!") + "\n" + literal(session_ended) +
            "(.|\n)*SEEN:12[0-9]\n");
}

// Outside a prompt the wait counts keyboard inactivity from its own start.
TEST_F(line_wait, the_inactivity_limit_is_served_while_the_door_waits_to_send) {
    typist.watch_screen_for("Sorry, but your keyboard time has expired!");
    typist.install(&line);
    trickle slow(line, ns_per_second / 5);
    EXPECT_EXIT(
        {
            report_at_exit();
            halyard::send_to_caller(long_text());
        },
        ::testing::ExitedWithCode(0),
        literal("Sorry, but your keyboard time has expired!") + "(.|\n)*" + literal(session_ended) +
            "(.|\n)*SEEN:3[01][0-9]\n");
}

// What the door queued reaches a slow line before the port is handed to the sender: the sender's
// run finds every byte gone out, "Filling Callers Playback Buffer" the last of them.
pc::test::scripted_line* watched = nullptr;
std::string sent_when_the_sender_ran;

int sender(std::string_view) {
    sent_when_the_sender_ran = watched->sent();
    return 0;
}

TEST_F(line_wait, the_queue_leaves_before_the_port_is_closed_for_the_sender) {
    watched = &line;
    pc::dos::set_command_runner(sender);
    typist.install(&line);
    {
        trickle late(line, ns_per_second / 100, 5 * ns_per_second); // takes nothing for 5 s
        halyard::send_to_caller(long_text().substr(0, 3000));
        halyard::print_text("Filling Callers Playback Buffer", 0, 1, 12);
        halyard::run_external("PORTSEND 0SONG.ORB >nul");
    }
    const std::string expected = long_text().substr(0, 3000) + halyard::ansi_colour(12, 0) +
                                 "Filling Callers Playback Buffer\r\n";
    EXPECT_EQ(sent_when_the_sender_ran, expected);
    EXPECT_EQ(caller.baud_rate, 2400) << "the session goes on";
}

} // namespace
} // namespace input_test
