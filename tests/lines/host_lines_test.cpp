// Each host line against a real peer, through the chip's registers: a socketpair for fd:, a
// loopback listener for tcp:, a pseudo terminal for tty:.
#include "lines_fixture.hpp"

#include "pc/core/settings.hpp"
#include "pc/fossil/fossil.hpp"
#include "pc/hw/hardware.hpp"
#include "tests/harness/loopback_listener.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>

namespace lines_test {
namespace {

// Both ends of a stream socketpair, closed at the end of the test.
struct socket_pair {
    int door = -1; // the end the line uses
    int peer = -1; // the caller's end
    socket_pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        door = fds[0];
        peer = fds[1];
    }
    ~socket_pair() {
        if (door >= 0) close(door);
        close_peer();
    }
    void close_peer() {
        if (peer >= 0) close(peer);
        peer = -1;
    }
    std::string setting(const char* suffix = "") const {
        return "fd:" + std::to_string(door) + suffix;
    }
};

// A pseudo terminal: the master is the far end, the slave is the line's device.
struct pseudo_terminal {
    int master = -1;
    std::string slave;
    pseudo_terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
    }
    ~pseudo_terminal() { close_master(); }
    void close_master() {
        if (master >= 0) close(master);
        master = -1;
    }
};

using fd_line = host_lines;
using tcp_line = host_lines;
using telnet_line = host_lines;
using tty_line = host_lines;
using line_hang_up = host_lines;

TEST_F(fd_line, carries_every_byte_both_ways_in_order) {
    socket_pair sp;
    attach_com1(sp.setting());
    const std::string values = all_byte_values();
    EXPECT_EQ(chip_send_to_peer(sp.peer, values, values.size()), values);
    peer_write(sp.peer, values);
    EXPECT_EQ(chip_receive(values.size()), values);
    EXPECT_TRUE(carrier());
}

// Bytes the chip sends collect in the line, never a write per byte: they leave once the program
// waits (or enough collected, or the oldest waited a millisecond), a full buffer at once.
TEST_F(fd_line, bytes_sent_leave_in_blocks) {
    socket_pair sp;
    attach_com1(sp.setting());
    const std::string values = all_byte_values();
    {
        pc::interrupts_off off; // register writes only: no safe point
        for (char c : values)
            pc::out8(com1 + reg_data, static_cast<std::uint8_t>(c));
        EXPECT_EQ(peer_read_ready(sp.peer), "") << "nothing before a safe point";
    }
    EXPECT_EQ(peer_read(sp.peer, values.size()), values);
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += values; // more than a block
    std::string got;
    {
        pc::interrupts_off off;
        for (char c : many)
            pc::out8(com1 + reg_data, static_cast<std::uint8_t>(c));
        got = peer_read_ready(sp.peer);
        EXPECT_GE(got.size(), many.size() / 2) << "full blocks went out without a safe point";
    }
    got += peer_read(sp.peer, many.size() - got.size());
    EXPECT_EQ(got, many);
}

TEST_F(fd_line, separate_in_and_out_descriptors) {
    socket_pair in, out;
    attach_com1("fd:" + std::to_string(in.door) + "," + std::to_string(out.door));
    ASSERT_TRUE(chip_send("out"));
    EXPECT_EQ(peer_read(out.peer, 3), "out");
    peer_write(in.peer, "in");
    EXPECT_EQ(chip_receive(2), "in");
}

// A peer that reads slowly fills the socket: the chip's transmitter stays full meanwhile and
// not one byte is lost or reordered.
TEST_F(fd_line, a_full_socket_holds_the_transmitter_and_loses_nothing) {
    socket_pair sp;
    int small = 4096;
    setsockopt(sp.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sp.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    attach_com1(sp.setting());
    std::string payload;
    for (int i = 0; i < 64; ++i)
        payload += all_byte_values();
    std::string got;
    int busy_turns = 0;
    ASSERT_TRUE(chip_send(payload, [&] {
        ++busy_turns;
        got += peer_read_ready(sp.peer);
    }));
    got += peer_read(sp.peer, payload.size() - got.size());
    EXPECT_GT(busy_turns, 0) << "the socket never filled; the test shows nothing";
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_TRUE(got == payload);
}

// The transmitter-empty bit stands for everything the chip sent having left for the host: a
// program that waits for it before it lets the port go (for a child, at its end) loses nothing
// the line still held.
TEST_F(fd_line, the_transmitter_is_empty_only_once_the_host_took_every_byte) {
    socket_pair sp;
    int small = 4096;
    setsockopt(sp.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sp.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    attach_com1(sp.setting());
    auto status = [] {
        pc::interrupts_off off; // the register alone, no safe point
        return pc::in8(com1 + reg_lsr);
    };
    {
        pc::interrupts_off off; // no safe point, so no host work, until the section ends
        pc::out8(com1 + reg_data, 'a');
        EXPECT_TRUE(status() & lsr_thr_empty) << "the line took the byte";
        EXPECT_FALSE(status() & lsr_transmitter_empty) << "but the host has not";
    }
    EXPECT_EQ(peer_read(sp.peer, 1), "a");
    EXPECT_TRUE(status() & lsr_transmitter_empty);

    // A peer that reads nothing: the line fills, then the chip's holding register.
    std::size_t sent = 0;
    auto start = std::chrono::steady_clock::now();
    while ((pc::in8(com1 + reg_lsr) & lsr_thr_empty) && !expired(start)) {
        pc::out8(com1 + reg_data, static_cast<std::uint8_t>(sent));
        ++sent;
    }
    ASSERT_FALSE(status() & lsr_thr_empty) << "the line never filled";
    for (int i = 0; i < 100; ++i)
        pc::safe_point();
    EXPECT_FALSE(status() & lsr_transmitter_empty);
    std::string got = peer_read(sp.peer, sent);
    ASSERT_EQ(got.size(), sent);
    start = std::chrono::steady_clock::now();
    while (!(pc::in8(com1 + reg_lsr) & lsr_transmitter_empty) && !expired(start))
        pc::safe_point();
    EXPECT_TRUE(status() & lsr_transmitter_empty);
    for (std::size_t i = 0; i < sent; ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(got[i]), static_cast<std::uint8_t>(i)) << i;
}

// The line reads the host only while the program listens to the chip's receiver: a program that
// only sends (a child the door runs) leaves the caller's keys where they are, and so does a driver
// that has let the port go, checking for the chip or not; listening again, it gets them all.
TEST_F(fd_line, what_arrives_while_nobody_listens_stays_with_the_host) {
    socket_pair sp;
    attach_com1(sp.setting());
    auto waiting_on_the_socket = [&] {
        char buffer[64];
        ssize_t n = recv(sp.door, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    };
    auto run_on = [] {
        for (int i = 0; i < 200; ++i)
            pc::safe_point();
    };
    // Bytes written to the chip, its receiver and line status never read.
    for (char c : std::string_view("only sending"))
        pc::out8(com1 + reg_data, static_cast<std::uint8_t>(c));
    EXPECT_EQ(peer_read(sp.peer, 12), "only sending");
    peer_write(sp.peer, "typed");
    run_on();
    EXPECT_EQ(waiting_on_the_socket(), "typed");
    EXPECT_EQ(chip_receive(5), "typed") << "polling the receiver is listening";

    // A driver's received-data interrupt on, then off: the port is let go.
    pc::out8(com1 + reg_ier, 0x01);
    pc::out8(com1 + reg_ier, 0x00);
    peer_write(sp.peer, "ahead");
    pc::in8(com1 + reg_lsr); // a check that the chip is there
    run_on();
    EXPECT_EQ(waiting_on_the_socket(), "ahead");
    EXPECT_FALSE(pc::in8(com1 + reg_lsr) & lsr_data_ready);
    pc::out8(com1 + reg_ier, 0x01);
    EXPECT_EQ(chip_receive(5), "ahead");
    EXPECT_EQ(waiting_on_the_socket(), "");
}

// Through the FOSSIL driver (the sender's way to the line): sending and asking for status take
// nothing from the caller; a receive asks, and gets what was typed.
TEST_F(fd_line, the_fossil_driver_reads_the_line_only_when_asked_to_receive) {
    socket_pair sp;
    attach_com1(sp.setting());
    pc::fossil::install_fossil();
    auto fossil = [](std::uint8_t function, std::uint8_t al = 0) {
        pc::regs r;
        r.ax = static_cast<std::uint16_t>((function << 8) | al);
        r.dx = 0;
        pc::int86(pc::fossil::int_fossil, r);
        return r;
    };
    peer_write(sp.peer, "keys");
    for (char c : std::string_view("sent"))
        fossil(pc::fossil::fn::transmit, static_cast<std::uint8_t>(c));
    fossil(pc::fossil::fn::flush_output);
    EXPECT_EQ(peer_read(sp.peer, 4), "sent");
    for (int i = 0; i < 200; ++i)
        EXPECT_FALSE(fossil(pc::fossil::fn::status).ah() & pc::fossil::line_status::data_ready);
    char kept[8];
    EXPECT_EQ(recv(sp.door, kept, sizeof kept, MSG_PEEK | MSG_DONTWAIT), 4) << "the keys were read";
    std::string got;
    for (int i = 0; i < 4; ++i)
        got += static_cast<char>(fossil(pc::fossil::fn::receive).al());
    EXPECT_EQ(got, "keys");
    pc::fossil::reset_fossil();
}

TEST_F(fd_line, carrier_drops_when_the_peer_closes_and_sending_goes_on) {
    socket_pair sp;
    attach_com1(sp.setting());
    ASSERT_TRUE(carrier());
    sp.close_peer();
    EXPECT_TRUE(carrier_drops());
    EXPECT_TRUE(chip_send("into the void")) << "a dead line must not hold the transmitter";
}

TEST_F(fd_line, descriptor_stays_open_with_its_flags_as_found) {
    socket_pair sp;
    int flags = fcntl(sp.door, F_GETFL);
    ASSERT_FALSE(flags & O_NONBLOCK);
    attach_com1(sp.setting());
    EXPECT_TRUE(fcntl(sp.door, F_GETFL) & O_NONBLOCK);
    pc::lines::close_lines();
    EXPECT_EQ(pc::lines::open_line_count(), 0);
    EXPECT_EQ(fcntl(sp.door, F_GETFL), flags);
    peer_write(sp.peer, "still");
    char buffer[8];
    EXPECT_EQ(read(sp.door, buffer, sizeof buffer), 5);
}

// What an idle machine waits on: input while the line is up, the way out only while a byte waits
// for it (asking for it always would wake the wait at once), nothing once the caller is gone.
TEST_F(fd_line, the_idle_wait_asks_only_for_what_can_change) {
    socket_pair sp;
    std::unique_ptr<pc::line_backend> line = pc::lines::open_line(sp.setting());
    auto events = [&] {
        std::vector<pollfd> fds;
        line->add_poll_fds(fds);
        short all = 0;
        for (const pollfd& p : fds) {
            EXPECT_EQ(p.fd, sp.door);
            all = static_cast<short>(all | p.events);
        }
        return all;
    };
    EXPECT_EQ(events(), POLLRDHUP) << "nobody listens: only the caller's hanging up counts";
    line->set_receiving(true);
    EXPECT_EQ(events(), POLLIN);
    const std::uint8_t byte = 'x';
    std::size_t taken = 0;
    while (line->send(&byte, 1) == 1)
        ++taken;
    ASSERT_GT(taken, 0u);
    EXPECT_EQ(events(), POLLIN | POLLOUT) << "a full socket must wake the wait when it drains";
    // The line is on no chip here: the test does the host work the safe points would do, for a
    // program that waits (which has what it sent written at once).
    for (int i = 0; i < 8; ++i)
        pc::note_idle_poll();
    std::string drained;
    auto start = std::chrono::steady_clock::now();
    while (drained.size() < taken && !expired(start)) {
        line->poll_line();
        drained += peer_read_ready(sp.peer);
    }
    EXPECT_EQ(drained.size(), taken);
    EXPECT_EQ(line->send(&byte, 1), 1u);
    EXPECT_EQ(events(), POLLIN | POLLOUT) << "a byte waiting to go out must wake the wait";
    line->poll_line();
    EXPECT_EQ(events(), POLLIN);
    sp.close_peer();
    start = std::chrono::steady_clock::now();
    while (line->inputs().carrier && !expired(start))
        line->poll_line();
    EXPECT_FALSE(line->inputs().carrier);
    EXPECT_EQ(events(), 0) << "a closed peer stays readable and would wake the wait forever";
}

TEST_F(tcp_line, carries_bytes_both_ways_and_loses_carrier_on_close) {
    harness::loopback_listener l;
    attach_com1(l.setting());
    int peer = l.take(std::chrono::seconds(10));
    ASSERT_GE(peer, 0);
    const std::string values = all_byte_values();
    EXPECT_EQ(chip_send_to_peer(peer, values, values.size()), values);
    peer_write(peer, values);
    EXPECT_EQ(chip_receive(values.size()), values);
    EXPECT_TRUE(carrier());
    close(peer);
    EXPECT_TRUE(carrier_drops());
}

TEST_F(host_lines, lines_that_cannot_be_opened_say_which_and_why) {
    harness::loopback_listener closed;
    std::string refused = closed.setting();
    closed.stop();
    struct error_case {
        std::string setting;
        std::string says;
    } cases[] = {
        {"fd:987", "descriptor 987 is not open"},
        {refused, "cannot connect"},
        {"tty:/nonexistent/line", "cannot open /nonexistent/line"},
        {"/dev/null", "/dev/null is not a terminal"},
    };
    for (const error_case& c : cases) {
        pc::machine_settings s;
        s.console = "none";
        s.com[1] = c.setting;
        try {
            pc::lines::attach_host_lines(s);
            ADD_FAILURE() << c.setting << " opened";
        } catch (const pc::lines::line_open_error& e) {
            std::string what = e.what();
            EXPECT_NE(what.find("PC_COM2=" + c.setting), std::string::npos) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
    EXPECT_EQ(pc::lines::open_line_count(), 0);
}

// ",telnet" offers what a door needs at once, as a telnet server does, and takes the client's
// answers as answers; ",telnet-answer" (what children are handed) starts nothing and answers.
TEST_F(telnet_line, doubles_ffh_strips_commands_and_answers_negotiations) {
    struct mode_case {
        const char* suffix;
        std::string first;   // what the peer receives at once
        std::string replies; // what answers the peer's DO BINARY and WILL SGA
    } cases[] = {
        {",telnet", telnet_offer, ""},
        {",telnet-answer", "", std::string("\xFF\xFB\x00\xFF\xFD\x03", 6)},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.suffix);
        socket_pair sp;
        attach_com1(sp.setting(c.suffix));
        EXPECT_EQ(peer_read(sp.peer, c.first.size()), c.first);
        ASSERT_TRUE(chip_send("\xFF"
                              "A\xFF"));
        EXPECT_EQ(peer_read(sp.peer, 5), "\xFF\xFF"
                                         "A\xFF\xFF");
        peer_write(sp.peer, std::string("\xFF\xFD\x00hi\r\x00\xFF\xFB\x03\xFF\xFFx\r\n", 15));
        EXPECT_EQ(chip_receive(6), "hi\r\xFFx\r");
        EXPECT_EQ(peer_read(sp.peer, c.replies.size()), c.replies);
        ASSERT_TRUE(chip_send("."));
        EXPECT_EQ(peer_read(sp.peer, 1), ".") << "nothing else was answered";
        pc::lines::close_lines();
    }
}

TEST_F(telnet_line, binary_data_arrives_unaltered_both_ways) {
    socket_pair sp;
    attach_com1(sp.setting(",telnet"));
    EXPECT_EQ(peer_read(sp.peer, telnet_offer.size()), telnet_offer);
    std::string values = all_byte_values();
    std::string encoded;
    for (char c : values) {
        encoded += c;
        if (c == '\xFF') encoded += c;
    }
    EXPECT_EQ(chip_send_to_peer(sp.peer, values, encoded.size()), encoded);
    // The receiving direction of a binary session: only IAC IAC and the NUL or LF after a CR (an
    // Enter key) are special.
    std::string received;
    for (std::size_t i = 0; i < values.size(); ++i) {
        received += values[i];
        if (values[i] == '\r' && i + 1 < values.size() &&
            (values[i + 1] == '\0' || values[i + 1] == '\n'))
            ++i;
    }
    peer_write(sp.peer, encoded);
    EXPECT_EQ(chip_receive(received.size()), received);
}

TEST_F(line_hang_up, signal_drops_the_carrier_of_every_line) {
    pc::install_signal_events();
    socket_pair one, two;
    pc::machine_settings s;
    s.console = "none";
    s.com[0] = one.setting();
    s.com[1] = two.setting();
    pc::lines::attach_host_lines(s);
    ASSERT_EQ(pc::hangup_handler(), &pc::lines::hang_up_lines);
    constexpr std::uint16_t com2 = 0x2F8;
    ASSERT_TRUE(carrier());
    ASSERT_TRUE(pc::in8(com2 + reg_msr) & msr_carrier);
    raise(SIGHUP);
    EXPECT_TRUE(carrier_drops());
    EXPECT_FALSE(pc::in8(com2 + reg_msr) & msr_carrier);
}

TEST_F(line_hang_up, without_a_line_the_signal_keeps_its_handler) {
    pc::exit_procedure before = pc::hangup_handler();
    pc::machine_settings s;
    s.console = "none";
    pc::lines::attach_host_lines(s);
    EXPECT_EQ(pc::hangup_handler(), before);
    EXPECT_EQ(std::getenv("PC_COM1"), nullptr);
}

struct format_case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity; // PARENB, PARODD, CMSPAR bits expected
    bool two_stop;
};

TEST_F(tty_line, speed_and_format_follow_the_divisor_latch) {
    pseudo_terminal pty;
    attach_com1("tty:" + pty.slave);
    int view = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(view, 0);
    // Linux keeps a pseudo terminal at 8 bits without parity whatever is asked; the speed, stop
    // bits and parity kind are kept. Data bits and parity enable are checked where they stick.
    termios probe{};
    ASSERT_EQ(tcgetattr(view, &probe), 0);
    probe.c_cflag = (probe.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
    tcsetattr(view, TCSANOW, &probe);
    tcgetattr(view, &probe);
    const bool keeps_format = (probe.c_cflag & CSIZE) == CS7 && (probe.c_cflag & PARENB);
    const tcflag_t kept_parity = keeps_format ? (PARENB | PARODD | CMSPAR) : (PARODD | CMSPAR);
    const format_case cases[] = {
        {48, 0x1A, B2400, CS7, PARENB, false},                   // 7E1
        {12, 0x03, B9600, CS8, 0, false},                        // 8N1
        {1, 0x0F, B115200, CS8, PARENB | PARODD, true},          // 8O2
        {3, 0x2B, B38400, CS8, PARENB | PARODD | CMSPAR, false}, // 8M1
        {384, 0x00, B300, CS5, 0, false},                        // 5N1
    };
    for (const format_case& c : cases) {
        program_chip(c.divisor, c.lcr);
        termios t{};
        ASSERT_EQ(tcgetattr(view, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << "divisor " << c.divisor;
        if (keeps_format) {
            EXPECT_EQ(t.c_cflag & CSIZE, c.size) << "lcr " << int(c.lcr);
        }
        EXPECT_EQ(t.c_cflag & kept_parity, c.parity & kept_parity) << "lcr " << int(c.lcr);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << "lcr " << int(c.lcr);
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_FALSE(t.c_cflag & HUPCL) << "closing the line would hang up the call";
    }
    close(view);
}

// The chip powers on in the format of its serial device: a program that puts the chip back as it
// found it (the serial driver's close, before a child such as the sender uses the line) leaves the
// device at its speed, 8 data bits, with its stop bits, instead of 9600 bit/s and 5 data bits.
TEST_F(tty_line, the_chip_powers_on_as_the_device_is_and_putting_it_back_keeps_the_device) {
    struct device_case {
        speed_t speed;
        bool two_stop;
        std::uint16_t divisor;
        std::uint8_t lcr;
    };
    const device_case cases[] = {
        {B2400, false, 48, 0x03},
        {B38400, true, 3, 0x07},
        {B115200, false, 1, 0x03},
    };
    for (const device_case& c : cases) {
        pseudo_terminal pty;
        int view = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(view, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(view, &t), 0);
        cfsetispeed(&t, c.speed);
        cfsetospeed(&t, c.speed);
        t.c_cflag =
            (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | CSTOPB)) | CS8 | (c.two_stop ? CSTOPB : 0);
        ASSERT_EQ(tcsetattr(view, TCSANOW, &t), 0);
        pc::machine_settings settings;
        settings.console = "none";
        settings.com[0] = "tty:" + pty.slave;
        pc::set_machine_settings(settings);
        pc::lines::attach_host_lines(settings); // the chip as it powers on, not programmed

        const std::uint8_t lcr = pc::in8(com1 + reg_lcr);
        pc::out8(com1 + reg_lcr, lcr | lcr_dlab);
        const std::uint16_t divisor =
            static_cast<std::uint16_t>(pc::in8(com1 + reg_data) | (pc::in8(com1 + reg_ier) << 8));
        pc::out8(com1 + reg_lcr, lcr);
        EXPECT_EQ(lcr, c.lcr) << "speed " << c.divisor;
        EXPECT_EQ(divisor, c.divisor);

        program_chip(divisor, lcr); // put back as found
        termios after{};
        ASSERT_EQ(tcgetattr(view, &after), 0);
        EXPECT_EQ(cfgetospeed(&after), c.speed) << "divisor " << c.divisor;
        EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << "divisor " << c.divisor;
        EXPECT_EQ((after.c_cflag & CSTOPB) != 0, c.two_stop) << "divisor " << c.divisor;
        close(view);
        pc::lines::close_lines();
    }
}

TEST_F(tty_line, carries_bytes_both_ways_and_loses_carrier_when_the_far_side_closes) {
    pseudo_terminal pty;
    attach_com1("tty:" + pty.slave);
    const std::string values = all_byte_values();
    EXPECT_EQ(chip_send_to_peer(pty.master, values, values.size()), values);
    peer_write(pty.master, values);
    EXPECT_EQ(chip_receive(values.size()), values);
    EXPECT_TRUE(carrier());
    pty.close_master();
    EXPECT_TRUE(carrier_drops());
}

TEST_F(tty_line, a_plain_path_is_a_device_too) {
    pseudo_terminal pty;
    attach_com1(pty.slave);
    ASSERT_TRUE(chip_send("ok"));
    EXPECT_EQ(peer_read(pty.master, 2), "ok");
}

TEST_F(tty_line, dtr_and_rts_follow_modem_control) {
    pseudo_terminal pty;
    int probe = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    int bit = TIOCM_DTR;
    if (ioctl(probe, TIOCMBIS, &bit) != 0) {
        int err = errno;
        close(probe);
        GTEST_SKIP() << "this kernel's pseudo terminals have no modem lines (TIOCMBIS: "
                     << strerror(err) << "); DTR needs a real serial device";
    }
    attach_com1("tty:" + pty.slave);
    auto modem = [&] {
        int bits = 0;
        EXPECT_EQ(ioctl(probe, TIOCMGET, &bits), 0);
        return bits;
    };
    pc::out8(com1 + reg_mcr, 0);
    EXPECT_EQ(modem() & (TIOCM_DTR | TIOCM_RTS), 0);
    pc::out8(com1 + reg_mcr, mcr_dtr | mcr_rts);
    EXPECT_EQ(modem() & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
    pc::out8(com1 + reg_mcr, mcr_rts);
    EXPECT_EQ(modem() & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS);
    close(probe);
}

} // namespace
} // namespace lines_test
