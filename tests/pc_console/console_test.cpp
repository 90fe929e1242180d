// The console on a real pseudo-terminal, in process: raw mode and its restore, keys from the
// terminal into the keyboard buffer, the page drawn and repainted, the hand-over to a child.
#include "pc/console/console.hpp"

#include "pc/bios/bios.hpp"
#include "pc/console/keys.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/machine/reset.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

namespace {

namespace bios = pc::bios;
namespace console = pc::console;

// A pty whose slave is the console; the test holds the master, as the sysop's terminal would.
class console_on_pty : public testing::Test {
  protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slave_name_ = ::ptsname(master_);
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ::ioctl(master_, TIOCSWINSZ, &ws);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        // Held open so the settings can be read from this side at any time.
        watch_ = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(watch_, 0);
        ASSERT_EQ(::tcgetattr(watch_, &before_), 0);

        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);

        pc::reset_machine();
        pc::machine_settings m;
        m.console = slave_name_;
        pc::set_machine_settings(m);
        pc::clock::use_scripted_clock(10 * 3600);
        bios::install_bios();
        console::attach();
    }
    void TearDown() override {
        pc::reset_machine(); // the console restored with the rest
        vterm_free(vt_);
        ::close(watch_);
        ::close(master_);
    }

    // Everything the console wrote so far, fed to the terminal model.
    std::string drain() {
        std::string out;
        char buffer[8192];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) break;
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        vterm_input_write(vt_, out.data(), out.size());
        return out;
    }
    std::string row_text(int row) {
        std::string s;
        for (int c = 0; c < 80; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{row, c}, &cell);
            s.push_back(cell.chars[0] && cell.chars[0] < 0x80 ? static_cast<char>(cell.chars[0])
                                                              : ' ');
        }
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    void type(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The terminal line delivers the bytes to the slave side before the next read.
        pollfd p{watch_, POLLIN, 0};
        ::poll(&p, 1, 1000);
    }
    bool raw_now() {
        termios t{};
        ::tcgetattr(watch_, &t);
        return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_iflag & (IXON | ICRNL)) == 0;
    }
    bool as_before() {
        termios t{};
        ::tcgetattr(watch_, &t);
        return t.c_iflag == before_.c_iflag && t.c_oflag == before_.c_oflag &&
               t.c_lflag == before_.c_lflag && t.c_cflag == before_.c_cflag;
    }
    // Keys that reached the keyboard buffer, as safe points deliver them.
    std::vector<std::uint16_t> keys() {
        std::vector<std::uint16_t> got;
        for (int turn = 0; turn < 3; ++turn) {
            pc::safe_point();
            while (bios::key_waiting())
                got.push_back(bios::read_key());
        }
        return got;
    }

    int master_ = -1;
    int watch_ = -1;
    std::string slave_name_;
    termios before_{};
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

TEST_F(console_on_pty, raw_mode_while_attached_and_restored_after) {
    ASSERT_TRUE(console::attached());
    EXPECT_TRUE(raw_now());
    console::restore();
    EXPECT_FALSE(console::attached());
    EXPECT_TRUE(as_before());
    console::restore(); // twice is harmless
    EXPECT_TRUE(as_before());
}

TEST_F(console_on_pty, typed_keys_reach_the_keyboard_buffer_including_ctrl_c) {
    drain();
    type("a\x03\x13\x11\r\x1b[21~\x1bx\x1b[A");
    std::vector<std::uint16_t> want = {0x1E61,
                                       0x2E03,
                                       0x1F13,
                                       0x1011,
                                       0x1C0D,
                                       console::extended_key(68),
                                       console::extended_key(45),
                                       console::extended_key(72)};
    EXPECT_EQ(keys(), want);
}

TEST_F(console_on_pty, lone_esc_arrives_after_its_timeout) {
    // The Esc's deadline is stamped on the clock that is running when it is read, so the real
    // monotonic clock runs from before the key is typed.
    pc::clock::use_real_clock();
    const std::int64_t typed_ns = pc::clock::monotonic_ns();
    type("\x1b");
    EXPECT_TRUE(keys().empty()); // a lone Esc may still be the start of a sequence
    const std::int64_t give_up_ns = typed_ns + 10 * std::int64_t{1'000'000'000};
    std::vector<std::uint16_t> got;
    while (got.empty() && pc::clock::monotonic_ns() < give_up_ns) {
        pc::safe_point();
        while (bios::key_waiting())
            got.push_back(bios::read_key());
    }
    const std::int64_t arrived_ns = pc::clock::monotonic_ns();
    ASSERT_EQ(got, std::vector<std::uint16_t>{0x011B}) << "no Esc within 10 s";
    EXPECT_GE(arrived_ns - typed_ns, console::lone_escape_timeout_ns);
}

TEST_F(console_on_pty, page_drawn_then_only_changes_then_all_after_a_child) {
    bios::teletype("First line\r\nSecond", 0x1E);
    console::render_now();
    drain();
    EXPECT_EQ(row_text(0), "First line");
    EXPECT_EQ(row_text(1), "Second");

    bios::set_cursor_position(1, 0);
    bios::teletype("Z", 0x1E);
    console::render_now();
    std::string out = drain();
    EXPECT_EQ(row_text(1), "Zecond");
    EXPECT_EQ(out.find("First"), std::string::npos); // unchanged text not sent again

    console::hand_to_child();
    EXPECT_TRUE(as_before());
    EXPECT_NE(drain().find("\x1b[?25h"), std::string::npos); // the child gets a visible cursor
    // The child scribbles over the terminal.
    vterm_input_write(vt_, "\x1b[2J", 4);
    console::take_back();
    EXPECT_TRUE(raw_now());
    console::render_now();
    drain();
    EXPECT_EQ(row_text(0), "First line");
    EXPECT_EQ(row_text(1), "Zecond");
}

TEST_F(console_on_pty, restore_leaves_the_screen_and_puts_the_cursor_below_it) {
    bios::set_cursor_position(3, 0);
    bios::teletype("Goodbye", 0x0C);
    bios::set_cursor_position(0, 0);
    bios::set_cursor_visible(false);
    console::restore();
    std::string out = drain();
    EXPECT_EQ(row_text(3), "Goodbye");
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    EXPECT_EQ(pos.row, 4);
    EXPECT_EQ(pos.col, 0);
    // Colours reset and the cursor shown, in that order at the end.
    std::size_t reset = out.rfind("\x1b[0m");
    std::size_t shown = out.rfind("\x1b[?25h");
    ASSERT_NE(reset, std::string::npos);
    ASSERT_NE(shown, std::string::npos);
    EXPECT_GT(shown, out.rfind("\x1b[?25l"));
    EXPECT_TRUE(as_before());
}

TEST_F(console_on_pty, run_time_error_report_on_the_screen_in_light_grey) {
    bios::teletype("Working", 0x1F);
    pc::report_run_time_error(pc::run_time_error(53, "C:\\MUSIC\\SONG.ORB"));
    drain();
    EXPECT_EQ(row_text(0), "Working");
    EXPECT_EQ(row_text(1), "Run-time error 53: File not found");
    EXPECT_EQ(row_text(2), "C:\\MUSIC\\SONG.ORB");
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{1, 0}, &cell);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
    EXPECT_EQ(cell.fg.indexed.idx, 7);
    EXPECT_EQ(cell.bg.indexed.idx, 0);
}

TEST_F(console_on_pty, small_terminal_gets_a_notice_then_the_page_when_enlarged) {
    winsize small{};
    small.ws_row = 20;
    small.ws_col = 60;
    ::ioctl(master_, TIOCSWINSZ, &small);
    vterm_set_size(vt_, 20, 60);
    bios::teletype("Page text", 0x07);
    console::render_now();
    drain();
    EXPECT_NE(row_text(0).find("The console needs 80 x 25."), std::string::npos);

    winsize big{};
    big.ws_row = 25;
    big.ws_col = 80;
    ::ioctl(master_, TIOCSWINSZ, &big);
    vterm_set_size(vt_, 25, 80);
    console::render_now();
    drain();
    EXPECT_EQ(row_text(0), "Page text");
}

TEST_F(console_on_pty, bell_reaches_the_terminal) {
    drain();
    bios::beep();
    EXPECT_NE(drain().find('\a'), std::string::npos);
}

// Fills every row with one letter, a new one for each page.
void fill_page(int page) {
    for (int row = 0; row < 25; ++row) {
        bios::set_cursor_position(row, 0);
        bios::teletype(std::string(79, static_cast<char>('A' + page % 26)), 0x07);
    }
}

TEST_F(console_on_pty, a_terminal_that_stops_reading_gets_the_latest_page_when_it_reads_again) {
    drain();
    // The terminal reads nothing while the program draws far more pages than the pty holds;
    // every render returns at once.
    constexpr int pages = 400;
    for (int page = 0; page < pages; ++page) {
        fill_page(page);
        console::render_now();
    }
    // Reading again: the page the terminal ends up with is the last one, whole, and the pages
    // it could not take in between were skipped, not queued.
    std::string got;
    const std::string last(79, static_cast<char>('A' + (pages - 1) % 26));
    for (int turn = 0; turn < 500; ++turn) {
        got += drain();
        console::render_now();
        if (row_text(0) == last && row_text(24) == last) break;
    }
    for (int row = 0; row < 25; ++row)
        EXPECT_EQ(row_text(row), last) << "row " << row + 1;
    EXPECT_LT(got.size(), std::size_t{pages / 4} * 25 * 79) << "every page was sent";
}

TEST_F(console_on_pty, a_terminal_that_stops_reading_does_not_hold_up_the_end_or_a_child) {
    for (int page = 0; page < 200; ++page) {
        fill_page(page);
        console::render_now();
    }
    // Given the terminal, the child finds it in its normal mode; the end puts it back as found,
    // though the terminal still reads nothing.
    console::hand_to_child();
    EXPECT_TRUE(as_before());
    console::take_back();
    EXPECT_TRUE(raw_now());
    fill_page(7);
    console::render_now();
    console::restore();
    EXPECT_TRUE(as_before());
    EXPECT_FALSE(console::attached());
}

TEST(console_headless, none_means_no_terminal_and_no_keys) {
    pc::reset_machine();
    pc::machine_settings m;
    m.console = "none";
    pc::set_machine_settings(m);
    console::attach();
    EXPECT_FALSE(console::attached());
    // The report still goes on the (unseen) page, like everything else the program writes.
    bios::install_bios();
    pc::report_run_time_error(pc::run_time_error(53, "GONE.ORB"));
    std::string row2;
    for (int c = 0; c < 33; ++c)
        row2.push_back(static_cast<char>(
            pc::peek(bios::displayed_segment(), static_cast<std::uint16_t>((80 + c) * 2))));
    EXPECT_EQ(row2, "Run-time error 53: File not found");
    console::render_now(); // harmless
    console::hand_to_child();
    console::take_back();
    console::restore();
}

} // namespace
