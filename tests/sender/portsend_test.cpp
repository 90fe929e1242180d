// The sender against scripted lines: what reaches the port and standard output, argument by
// argument, and the local keyboard while sending.
#include "sender/portsend.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/dos/dos.hpp"
#include "tests/sender/sender_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sender_test;
using portsend::sender;

// Runs the sender on the scripted machine. Its global state is reset for each test, and tests read
// it back afterwards.
class portsend_run : public sender_machine {
  protected:
    void SetUp() override {
        sender_machine::SetUp();
        portsend::reset_sender();
    }
    // The whole run with these arguments; returns standard output.
    std::string run(const std::vector<std::string>& arguments) {
        // The capture closes before the caller's expectations run, so their failure messages go to
        // the real standard output. A run that throws leaves it open, and TearDown() then puts
        // standard output back.
        start_capture();
        portsend::run(arguments);
        return stop_capture();
    }
};

// The sender reads in blocks of 4096, so a file of 20000 bytes takes four full blocks, 16384
// bytes, and a last read of 3616.
struct size_case {
    std::size_t size;
    std::int32_t last_block; // bytes the last read delivered
};

// The sizes lie on both sides of the block boundary: 4096 fills one block exactly and 4097 leaves
// one byte for a second read. The sender is not reset between the cases, so bytes_parsed must
// count from zero for each file.
TEST_F(portsend_run, every_byte_reaches_the_port_and_standard_output_in_blocks) {
    for (size_case c : {size_case{1, 1}, size_case{4096, 4096}, size_case{4097, 1},
                        size_case{20000, 20000 - 4 * 4096}}) {
        SCOPED_TRACE(c.size);
        com1_.take_sent();
        const std::string bytes = pattern(c.size);
        write_file("SONG.ORB", bytes);
        std::string out = run({"0SONG.ORB"});
        EXPECT_EQ(line_bytes(com1_, 0), bytes);
        EXPECT_EQ(out, bytes);
        EXPECT_EQ(sender.bytes_read, c.last_block);
        EXPECT_EQ(sender.bytes_parsed, static_cast<std::int32_t>(c.size));
        EXPECT_EQ(com2_.sent(), "");
    }
}

// The digit counts from zero, so 1 is COM2, and it is cut off before the file name is used.
// Standard output gets the bytes whichever port is picked.
TEST_F(portsend_run, the_first_character_picks_the_port) {
    write_file("X.ORB", "second port");
    std::string out = run({"1X.ORB"});
    EXPECT_EQ(line_bytes(com2_, 1), "second port");
    EXPECT_EQ(line_bytes(com1_, 0), "");
    EXPECT_EQ(out, "second port");
}

TEST_F(portsend_run, an_empty_file_is_skipped_silently) {
    write_file("EMPTY.ORB", "");
    EXPECT_EQ(run({"0EMPTY.ORB"}), "");
    EXPECT_EQ(line_bytes(com1_, 0), "");
    // No time advanced means the idle call never ran: an empty file gets no pause, unlike a
    // missing one.
    EXPECT_EQ(idle_clock::advanced_ns, 0);
}

TEST_F(portsend_run, a_missing_file_is_reported_with_a_pause) {
    EXPECT_EQ(run({"0NOSUCH"}), portsend::not_found_message);
    EXPECT_EQ(line_bytes(com1_, 0), "");
    // NOSUCH has no extension, so .orb was added for a second try, and the name stays that way
    // after the failure.
    EXPECT_EQ(sender.filename, "NOSUCH.orb");
    EXPECT_GT(idle_clock::advanced_ns, 0);
    // The clock moves 250 ms per idle call, so the pause is one to four calls long.
    EXPECT_LE(idle_clock::advanced_ns, 1'000'000'000);
}

// Each file holds its own name, so the bytes sent tell which one was opened. With both present the
// bare name wins; with song.ORB on disk the reported name keeps the argument's spelling and the
// added .orb.
TEST_F(portsend_run, the_default_extension_is_tried_only_when_the_name_is_missing) {
    struct name_case {
        std::vector<std::string> files;
        std::string sent;
        std::string filename;
    };
    for (const name_case& c : {
             name_case{{"SONG.orb"}, "SONG.orb", "SONG.orb"},
             name_case{{"song.ORB"}, "song.ORB", "SONG.orb"}, // DOS names ignore case
             name_case{{"SONG", "SONG.orb"}, "SONG", "SONG"},
         }) {
        SCOPED_TRACE(c.filename);
        // A SONG.orb left from the first case would also satisfy the second.
        for (const auto& e : fs::directory_iterator(dir_))
            fs::remove(e.path());
        for (const std::string& f : c.files)
            write_file(f, f);
        com1_.take_sent();
        EXPECT_EQ(run({"0SONG"}), c.sent);
        EXPECT_EQ(line_bytes(com1_, 0), c.sent);
        EXPECT_EQ(sender.filename, c.filename);
    }
}

TEST_F(portsend_run, a_directory_is_not_a_file) {
    fs::create_directory(dir_ / "SUB");
    EXPECT_EQ(run({"0SUB"}), portsend::not_found_message);
    EXPECT_EQ(line_bytes(com1_, 0), "");
}

TEST_F(portsend_run, arguments_go_in_order_and_a_missing_one_does_not_stop_the_rest) {
    write_file("A.ORB", "first");
    write_file("B.ORB", "second");
    std::string out = run({"0MISSING.ORB", "0A.ORB", "1B.ORB", "0B.ORB"});
    EXPECT_EQ(out, std::string(portsend::not_found_message) + "first" + "second" + "second");
    EXPECT_EQ(line_bytes(com1_, 0), "firstsecond");
    EXPECT_EQ(line_bytes(com2_, 1), "second");
}

TEST_F(portsend_run, without_arguments_the_usage_text_and_a_pause) {
    // The vectors and break checking during the run, seen from the idle call of the pause.
    static pc::interrupt_handler during_break, during_ctrl_c;
    // Static because on_idle is a plain function pointer: the lambda given to it cannot capture.
    static std::uint16_t during_check;
    idle_clock::on_idle = [] {
        during_break = pc::get_vector(0x1B);
        during_ctrl_c = pc::get_vector(0x23);
        pc::regs r;
        r.ax = static_cast<std::uint16_t>(pc::dos::fn_break_check << 8);
        pc::int86(pc::dos::int_dos, r);
        during_check = r.dl();
    };
    // AL=1 sets break checking from DL and AL=0 reads it into DL. It is switched on here so that
    // the 0 seen during the pause and the 1 afterwards show that the run turned it off and put it
    // back.
    pc::regs on;
    on.ax = static_cast<std::uint16_t>((pc::dos::fn_break_check << 8) | 1);
    on.dx = 1;
    pc::int86(pc::dos::int_dos, on);
    pc::set_vector(0x1B, nullptr);
    pc::set_vector(0x23, idle_clock::handler);

    std::string out = run({});
    EXPECT_EQ(out, "\n\r\aUsage: portpath\\filename.ext"
                   "\n\rSENDS a file out the serial port unaltered opened in binary mode."
                   "\n\rGreat for using with OPUS OECs and the ORB term with ADLIB."
                   "\n\rexample portsend 0D:\\opus\\menus\\welcome.orb"
                   "\n\ror portsend 0D:\\opus\\menus\\welcome.orb 0d:\\opus\\text\\bullet1.orb");
    EXPECT_GT(idle_clock::advanced_ns, 2'000'000'000);
    EXPECT_LE(idle_clock::advanced_ns, 3'000'000'000);

    EXPECT_EQ(during_break, &portsend::new_break);
    EXPECT_EQ(during_ctrl_c, &portsend::new_break);
    EXPECT_EQ(during_check, 0);
    EXPECT_EQ(pc::get_vector(0x1B), nullptr);
    EXPECT_EQ(pc::get_vector(0x23), &idle_clock::handler);
    pc::regs after;
    after.ax = static_cast<std::uint16_t>(pc::dos::fn_break_check << 8);
    pc::int86(pc::dos::int_dos, after);
    EXPECT_EQ(after.dl(), 1);
}

// The file A.ORB exists, so the argument is refused for its first character, not for a missing
// file.
TEST_F(portsend_run, an_argument_without_a_port_digit_is_reported_and_skipped) {
    write_file("A.ORB", "abc");
    std::string out = run({"A.ORB", "0A.ORB"});
    EXPECT_EQ(out, std::string(portsend::bad_port_message) + "abc");
    EXPECT_EQ(line_bytes(com1_, 0), "abc");
}

TEST_F(portsend_run, a_port_the_driver_does_not_serve_gets_nothing_and_the_next_argument_goes) {
    write_file("A.ORB", "abc");
    std::string out = run({"5A.ORB", "0A.ORB"});
    // The byte goes to standard output before the driver is asked for room.
    EXPECT_EQ(out, std::string("a") + std::string(portsend::port_not_ready_message) + "abc");
    EXPECT_EQ(line_bytes(com1_, 0), "abc");
    EXPECT_EQ(idle_clock::advanced_ns, 0);
}

TEST_F(portsend_run, a_line_that_never_takes_bytes_is_given_up_after_the_limit) {
    const std::string big = pattern(pc::fossil::transmit_buffer_size + 100);
    write_file("BIG.ORB", big);
    write_file("B.ORB", "next");
    com1_.set_accepting(false);
    std::string out = run({"0BIG.ORB", "1B.ORB"});
    // The queue holds its full size, and the next byte has already gone to standard output when
    // the wait for room starts, hence the + 1 below.
    EXPECT_EQ(pc::fossil::queued(0), pc::fossil::transmit_buffer_size);
    EXPECT_GE(idle_clock::advanced_ns,
              static_cast<std::int64_t>(portsend::no_room_limit_seconds - 1) * 1'000'000'000);
    EXPECT_EQ(out, big.substr(0, pc::fossil::transmit_buffer_size + 1) +
                       std::string(portsend::port_not_ready_message) + "next");
    EXPECT_EQ(line_bytes(com2_, 1), "next");
    EXPECT_EQ(com1_.sent(), "");
}

struct key_case {
    const char* name;
    std::string keys;
    std::size_t sent; // bytes of the file that reach the line
};

TEST_F(portsend_run, keys_while_sending) {
    const std::string bytes = pattern(300);
    write_file("K.ORB", bytes);
    for (const key_case& c : {
             key_case{"ctrl-c ends the file", "\x03", 1},
             key_case{"other keys are dropped", "x\r", 300},
             key_case{"ctrl-s then ctrl-q goes on", "\x13\x11", 300},
         }) {
        SCOPED_TRACE(c.name);
        com1_.take_sent();
        // The keys wait in the keyboard buffer before the run starts. The sender looks at them
        // after a byte has gone, so Ctrl-C still lets one byte out.
        machine_->type(c.keys);
        std::string out = run({"0K.ORB"});
        EXPECT_EQ(line_bytes(com1_, 0), bytes.substr(0, c.sent));
        EXPECT_EQ(out, bytes.substr(0, c.sent));
        EXPECT_FALSE(pc::bios::key_waiting());
    }
}

TEST_F(portsend_run, an_extended_key_is_dropped_whole) {
    // F1's scan code (3Bh) and Alt-W's (11h, Ctrl-Q's code) never count as keys of their own.
    const std::string bytes = pattern(50);
    write_file("K.ORB", bytes);
    // F1 is dropped after the first byte. Were Alt-W taken for Ctrl-Q, sending would go on there,
    // the real Ctrl-Q would be dropped after byte three and Ctrl-C would end the file at four
    // bytes.
    machine_->press_extended(0x3B);
    machine_->type("\x13");
    machine_->press_extended(0x11);
    machine_->type("\x11\x03");
    std::string out = run({"0K.ORB"});
    // Paused by Ctrl-S after the second byte, on again at the real Ctrl-Q, ended by Ctrl-C.
    EXPECT_EQ(line_bytes(com1_, 0), bytes.substr(0, 3));
}

// While paused the sender reads keys; this source types on the keyboard once it has been polled
// a while with the sender still at its first byte, and records what had been sent by then.
struct pause_watch final : pc::event_source {
    pc::test::scripted_line* line = nullptr;
    int polls = 0;
    std::size_t sent_while_paused = 0;
    bool typed = false;
    bool poll_source() override {
        // The order of the conditions matters: polls counts only while exactly one byte has been
        // parsed, and the fiftieth such poll types the keys, once.
        if (typed || sender.bytes_parsed != 1 || ++polls < 50) return false;
        typed = true;
        sent_while_paused = line->sent().size() + pc::fossil::queued(0);
        pc::bios::push_key(0x2E03); // Ctrl-C: dropped while paused
        pc::bios::push_key(0x1011); // Ctrl-Q
        return true;
    }
};

TEST_F(portsend_run, nothing_is_sent_while_paused_and_ctrl_c_does_not_end_the_pause) {
    const std::string bytes = pattern(5000);
    write_file("P.ORB", bytes);
    pause_watch watch;
    watch.line = &com1_;
    pc::add_event_source(&watch);
    machine_->type("\x13");
    std::string out = run({"0P.ORB"});
    // The source lives on this stack frame, so it is taken out before the ASSERT below can return
    // from the test.
    pc::remove_event_source(&watch);
    ASSERT_TRUE(watch.typed);
    EXPECT_EQ(watch.sent_while_paused, 1u);
    EXPECT_EQ(line_bytes(com1_, 0), bytes);
    EXPECT_EQ(out, bytes);
}

TEST_F(portsend_run, a_short_read_is_reported_and_sending_goes_on_from_the_buffer) {
    // The directory says 5000 bytes; the file shrinks to 4100 before the second block is read.
    const std::string bytes = pattern(5000);
    write_file("S.ORB", bytes);
    sender.filename = "S.ORB";
    portsend::file_find();
    ASSERT_EQ(sender.num_bytes, 5000);
    // These are the fields display_file() works from, set by hand because the file has to shrink
    // between the search and the reads, which run() gives no chance to do.
    sender.file_length = sender.bytes_left = sender.num_bytes;
    sender.port = 0;
    sender.filehandle = pc::dos::open_file("S.ORB", pc::dos::open_mode::input);
    // 4100 is one full block plus 4 bytes, so the second read, due 904 bytes, gets 4.
    fs::resize_file(dir_ / "S.ORB", 4100);
    start_capture();
    portsend::display_file();
    std::string out = stop_capture();
    pc::dos::close_file(sender.filehandle);

    // Block 2 got 4 bytes; the other 900 of it come from what the buffer held.
    const std::string expected =
        bytes.substr(0, 4096) + bytes.substr(4096, 4) + bytes.substr(4, 900);
    EXPECT_EQ(line_bytes(com1_, 0), expected);
    EXPECT_EQ(out, bytes.substr(0, 4096) + std::string(portsend::read_error_message) +
                       expected.substr(4096));
    EXPECT_EQ(sender.bytes_read, 4);
}

} // namespace
