// The serial driver over a host line: the door's own path to a socket handed over by the BBS.
#include "lines_fixture.hpp"

#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/state_reset.hpp"

#include <sys/socket.h>

namespace lines_test {
namespace {

class driver_on_host_line : public host_lines {
  protected:
    void SetUp() override {
        host_lines::SetUp();
        halyard::reset_toolkit_modules();
    }
    void TearDown() override {
        halyard::reset_toolkit_modules();
        host_lines::TearDown();
    }
};

TEST_F(driver_on_host_line, port_write_and_port_read_reach_the_peer_in_order) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    attach_com1("fd:" + std::to_string(fds[0]) + ",telnet");
    ASSERT_EQ(halyard::port_open(1, 9600, 0, 1, 8), 0);

    std::string text;
    for (int i = 0; i < 8; ++i)
        text += all_byte_values();
    std::string expected = telnet_offer;
    for (char c : text) {
        expected += c;
        if (c == '\xFF') expected += c;
    }
    std::string got;
    auto start = std::chrono::steady_clock::now();
    // No interrupt thread: the driver's queue drains only while the program keeps entering the PC.
    for (std::size_t at = 0; got.size() < expected.size() && !expired(start);) {
        if (at < text.size()) {
            std::string piece = text.substr(at, 1000);
            if (halyard::port_write(1, piece) == 0) at += piece.size();
        }
        pc::safe_point();
        got += peer_read_ready(fds[1]);
    }
    EXPECT_TRUE(got == expected) << "sent " << got.size() << " of " << expected.size();

    peer_write(fds[1], "\xFF\xFF"
                       "caller\r");
    std::string read, part;
    start = std::chrono::steady_clock::now();
    while (read.size() < 8 && !expired(start)) {
        pc::safe_point();
        ASSERT_EQ(halyard::port_read(1, halyard::port_read_max, part), 0);
        read += part;
    }
    EXPECT_EQ(read, "\xFF"
                    "caller\r");

    std::array<int, 8> flags{};
    ASSERT_EQ(halyard::port_modem_status(1, flags), 0);
    EXPECT_EQ(flags[7], 1);
    close(fds[1]);
    start = std::chrono::steady_clock::now();
    do {
        pc::safe_point();
        ASSERT_EQ(halyard::port_modem_status(1, flags), 0);
    } while (flags[7] == 1 && !expired(start));
    EXPECT_EQ(flags[7], 0) << "the driver never saw the caller hang up";
    EXPECT_EQ(halyard::port_close(1), 0);
    close(fds[0]);
}

// A paste far larger than the driver's receive ring, taken one key a turn as an input wait takes
// them (a turn enters the stand-in a few times): every byte arrives, in order, none lost to an
// overrun of the ring.
TEST_F(driver_on_host_line, a_paste_larger_than_the_receive_ring_arrives_whole) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    attach_com1("fd:" + std::to_string(fds[0]));
    ASSERT_EQ(halyard::port_open(1, -384, 0, 1, 8), 0); // 38400
    std::string paste;
    while (paste.size() < 3 * halyard::ring_size)
        paste += all_byte_values();
    std::size_t written = 0;
    std::string got, key;
    const auto start = std::chrono::steady_clock::now();
    while (got.size() < paste.size() && !expired(start)) {
        if (written < paste.size()) {
            ssize_t n = ::write(fds[1], paste.data() + written, paste.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
        }
        for (int i = 0; i < 4; ++i) // the clock reads and the keyboard check of a turn
            pc::safe_point();
        ASSERT_EQ(halyard::port_read(1, 1, key), 0);
        got += key;
    }
    EXPECT_TRUE(got == paste) << "got " << got.size() << " of " << paste.size();
    EXPECT_EQ(halyard::port_close(1), 0);
    close(fds[1]);
    close(fds[0]);
}

} // namespace
} // namespace lines_test
