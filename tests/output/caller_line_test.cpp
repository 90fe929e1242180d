// What reaches the caller through the serial driver: exact bytes for each kind of terminal, a
// full transmit queue, texts longer than the queue, and a caller who hangs up mid-text.
#include "output_fixture.hpp"

#include "pc/core/program.hpp"
#include "pc/dos/dos.hpp"

#include <cstdio>

namespace output_test {
namespace {

using namespace halyard;

using caller_line = remote_session;

std::string erase_steps(std::size_t n) {
    std::string steps;
    for (std::size_t i = 0; i < n; ++i)
        steps += "\b \b";
    return steps;
}

TEST_F(caller_line, bytes_for_each_kind_of_terminal) {
    const std::string colours = csi("1;33;40m") + "Hi" + csi("1;31;40m") + "!";
    struct row {
        graphics graphics_mode;
        std::string bytes;
    };
    for (const row& r : {
             // goto_xy moves both cursors, so the erase runs from column 11.
             row{graphics::ansi, colours + "\a\r\n\fx" + csi("5;10f") + "y" + erase_steps(10)},
             row{graphics::avatar, colours + "\a\r\n\fxy" + erase_steps(2)},
             row{graphics::plain, "Hi!\a\r\n\fxy" + erase_steps(2)},
         }) {
        reset_output_state();
        caller.graphics_mode = r.graphics_mode;
        print_text("Hi@X0C!", 1, 1, 14);
        clear_display();
        print_text("x", 0, 0, no_colour_change);
        goto_xy(5, 10);
        print_text("y", 0, 0, no_colour_change);
        erase_line();
        EXPECT_EQ(received(), r.bytes) << "graphics mode " << static_cast<long>(r.graphics_mode);
    }
}

TEST_F(caller_line, empty_text_with_a_line_end) {
    print_text("", 0, 1, 12);
    EXPECT_EQ(received(), csi("1;31;40m") + "\r\n");
    print_text("", 0, 1, no_colour_change);
    EXPECT_EQ(received(), "\r\n");
    print_text("", 0, 3, no_colour_change);
    EXPECT_EQ(received(), "\r\n\r\n\r\n");
    EXPECT_EQ(cursor(), std::make_pair(6, 1));
}

TEST_F(caller_line, a_line_end_is_cr_lf_for_every_terminal) {
    for (graphics mode : {graphics::plain, graphics::ansi, graphics::avatar}) {
        caller.graphics_mode = mode;
        new_lines(2);
        EXPECT_EQ(received(), "\r\n\r\n") << static_cast<long>(mode);
    }
}

TEST_F(caller_line, bell) {
    struct row {
        int page_bell, beeps;
    };
    for (const row& r : {row{toggle_on, 1}, row{toggle_off, 0}}) {
        beeps = 0;
        caller.page_bell = r.page_bell;
        ring_bell();
        EXPECT_EQ(received(), "\a") << "the caller always hears it";
        EXPECT_EQ(beeps, r.beeps);
    }
}

TEST_F(caller_line, erase_line_backspaces_over_the_line) {
    struct row {
        int column;
        std::size_t steps;
    };
    for (const row& r : {row{1, 0}, row{2, 1}, row{4, 3}, row{80, 79}}) {
        locate_local(6, r.column);
        erase_line();
        EXPECT_EQ(received(), erase_steps(r.steps)) << "column " << r.column;
        EXPECT_EQ(cursor(), std::make_pair(6, 1));
    }
}

TEST_F(caller_line, goto_xy_only_for_ansi_callers) {
    struct row {
        graphics mode;
        int row, column;
        std::string bytes;
        std::pair<int, int> local;
    };
    for (const row& r : {
             row{graphics::ansi, 5, 10, csi("5;10f"), {5, 10}},
             // only the local cursor is kept on screen
             row{graphics::ansi, 30, 99, csi("30;99f"), {23, 80}},
             row{graphics::ansi, 24, 1, csi("24;1f"), {23, 1}},
             row{graphics::avatar, 5, 10, "", {2, 2}},
             row{graphics::plain, 5, 10, "", {2, 2}},
         }) {
        caller.graphics_mode = r.mode;
        locate_local(2, 2);
        goto_xy(r.row, r.column);
        EXPECT_EQ(received(), r.bytes)
            << static_cast<long>(r.mode) << ": " << r.row << "," << r.column;
        EXPECT_EQ(cursor(), r.local);
        EXPECT_EQ(hardware_cursor(), r.local);
    }
}

TEST_F(caller_line, form_feed_in_a_text_is_passed_on) {
    fill_screen('#', 0x07);
    print_text("a\fb", 0, 0, no_colour_change);
    EXPECT_EQ(received(), "a\fb");
    EXPECT_EQ(row_trimmed(1), "b");
    EXPECT_EQ(row_trimmed(22), "");
}

TEST_F(caller_line, clear_display_sends_a_form_feed_to_every_terminal) {
    for (graphics mode : {graphics::plain, graphics::ansi, graphics::avatar}) {
        caller.graphics_mode = mode;
        clear_display();
        EXPECT_EQ(received(), "\f") << static_cast<long>(mode);
    }
}

TEST_F(caller_line, send_to_caller_sends_unaltered) {
    const std::string bytes = std::string("@X0C@USER@\0\xFF\x1B", 14);
    send_to_caller(bytes);
    EXPECT_EQ(received(), bytes);
    EXPECT_EQ(row_trimmed(1), "") << "nothing on the local screen";
}

// A text someone typed goes out as typed: nothing in it is a colour code or a macro, while the
// colour, the bell and the line ends are print_text's.
TEST_F(caller_line, a_typed_text_is_written_as_typed) {
    caller.caller_name = "ANN";
    print_typed("@X1F@USER@ @@ @", 1, 1, 14);
    EXPECT_EQ(received(), csi("1;33;40m") + "@X1F@USER@ @@ @\a\r\n");
    EXPECT_EQ(row_trimmed(1), "@X1F@USER@ @@ @");
    EXPECT_EQ(attribute_at(1, 5), 0x0E) << "in the colour given, not the code's";
    // The same text through print_text is read as codes.
    print_text("@X1F@USER@", 0, 0, 14);
    EXPECT_EQ(received(), csi("1;33;40m") + csi("1;37;44m") + "ANN");
}

// A local session with the line still wired but no caller: nothing reaches the port, and the
// dead carrier is never tested.
TEST_F(caller_line, local_session_sends_nothing_and_tests_no_carrier) {
    caller.baud_rate = local_baud;
    line->set_carrier(false);
    pc::safe_point();
    print_text("Hello @USER@@X0C", 1, 2, 14);
    clear_display();
    erase_line();
    send_to_caller("x");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(caller.carrier_lost, 0);
}

// A line that takes one byte for every `every` offers: the transmit queue fills and the output
// path has to wait for room.
class slow_line : public pc::test::scripted_line {
  public:
    explicit slow_line(int every) : every_(every) {}
    std::size_t send(const std::uint8_t* bytes, std::size_t count) override {
        if (count == 0 || ++offers_ % every_ != 0) return 0;
        return scripted_line::send(bytes, 1);
    }

  private:
    int every_;
    long offers_ = 0;
};

class full_queue : public remote_session {
  protected:
    std::unique_ptr<pc::test::scripted_line> make_line() override {
        return std::make_unique<slow_line>(3);
    }
    int queued() {
        int sent = 0, count = 0;
        port_tx_status(1, sent, count);
        return count;
    }
};

// Long byte strings compared without printing them whole.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return ::testing::AssertionFailure() << "received " << got.size() << " bytes, expected "
                                         << want.size() << "; first difference at byte " << at;
}

std::string pattern(std::size_t length, char first) {
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(first + i % 26);
    return text;
}

TEST_F(full_queue, plain_characters_wait_for_room_instead_of_being_lost) {
    const std::string a = pattern(6000, 'a'), b = pattern(6000, 'A');
    print_text(a + "@X0C" + b + "@NODE@" + a, 0, 1, no_colour_change);
    EXPECT_GT(queued(), ring_size - 100) << "the queue was full while the text went out";
    EXPECT_TRUE(same_bytes(received(), a + csi("1;31;40m") + b + " 0" + a + "\r\n"));
}

TEST_F(full_queue, a_text_longer_than_the_queue_arrives_whole) {
    const std::string text = pattern(3 * ring_size + 17, 'a');
    print_text(text, 0, 0, no_colour_change);
    EXPECT_TRUE(same_bytes(received(), text));
    send_to_caller(text);
    EXPECT_TRUE(same_bytes(received(), text));
    const std::string exact = pattern(ring_size, 'A');
    send_to_caller(exact);
    EXPECT_TRUE(same_bytes(received(), exact));
}

TEST_F(full_queue, a_sequence_waits_until_it_fits_whole) {
    print_text(pattern(ring_size, 'a'), 0, 0, no_colour_change);
    send_to_caller(csi("1;31;40m"));
    EXPECT_TRUE(same_bytes(received(), pattern(ring_size, 'a') + csi("1;31;40m")));
}

TEST_F(full_queue, a_code_and_the_characters_after_it_wait_for_room) {
    const std::string a = pattern(ring_size, 'a');
    print_text(a + "@X0Cxyz@NODE@!", 0, 0, no_colour_change);
    EXPECT_TRUE(same_bytes(received(), a + csi("1;31;40m") + "xyz 0!"));
}

// A caller who hangs up: the session ends through the close with exit code 0. What reached the
// local screen and the line is written to stderr at the program's end for the test to read.
pc::test::scripted_line* watched_line = nullptr;

void report_screen_and_line() {
    for (int row = 1; row <= 6; ++row)
        std::fprintf(stderr, "ROW%d<%s>\n", row, row_trimmed(row).c_str());
    pc::safe_point();
    std::fprintf(stderr, "LINE<%s>\n", watched_line ? watched_line->sent().c_str() : "");
}

// Time runs on as the program polls, so the close's pauses end.
class running_clock : public pc::event_source {
  public:
    bool poll_source() override {
        pc::clock::advance_scripted_clock(10'000'000);
        return false;
    }
};

class carrier_loss : public remote_session {
  protected:
    void hang_up_then(const std::string& text) {
        pc::dos::install_dos();
        startup.bbs_type = bbs::local;
        caller.graphics_mode = graphics::plain;
        watched_line = line.get();
        static running_clock clock;
        pc::add_event_source(&clock);
        pc::add_exit_procedure(report_screen_and_line);
        line->set_carrier(false);
        pc::safe_point();
        print_codes(text);
    }
};

TEST_F(carrier_loss, during_a_text_without_codes_the_whole_text_goes_out_first) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hang_up_then("Hello there"), ::testing::ExitedWithCode(0),
                "ROW1<Hello there>\nROW2<Carrier Dropped...>\n(.|\n)*LINE<Hello there>");
}

TEST_F(carrier_loss, in_a_text_with_codes_it_is_noticed_at_the_first_code) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hang_up_then("abc@X0Cdef@USER@ghi"), ::testing::ExitedWithCode(0),
                "ROW1<abc>\nROW2<Carrier Dropped...>\n(.|\n)*LINE<abc>");
}

} // namespace
} // namespace output_test
