// A line attached while the program runs, as a drop file hands over the caller's socket: the chip
// appears on the port and carries the line, child programs find it, a hang-up drops its carrier,
// and a port that has a line of its own keeps it.
#include "tests/lines/lines_fixture.hpp"

#include <csignal>
#include <sys/socket.h>

namespace lines_test {
namespace {

using attach_line = host_lines;

struct socket_ends {
    int program = -1, peer = -1;
    socket_ends() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        program = fds[0];
        peer = fds[1];
    }
    ~socket_ends() {
        ::close(program);
        ::close(peer);
    }
    std::string setting(std::string_view suffix = "") const {
        return "fd:" + std::to_string(program) + std::string(suffix);
    }
};

TEST_F(attach_line, a_handed_socket_becomes_com1_for_the_program_and_its_children) {
    pc::machine_settings s;
    s.console = "none";
    pc::set_machine_settings(s);
    const pc::exit_procedure before = pc::hangup_handler();
    ASSERT_FALSE(pc::com_chip_present(0));
    socket_ends sock;

    ASSERT_TRUE(pc::lines::attach_line(0, sock.setting(",telnet")));
    EXPECT_TRUE(pc::com_chip_present(0));
    EXPECT_EQ(pc::lines::open_line_count(), 1);
    // A child gets the line at descriptors of its own, with the codec named.
    const char* handed = std::getenv("PC_COM1");
    ASSERT_NE(handed, nullptr);
    EXPECT_EQ(std::string(handed).substr(0, 3), "fd:");
    EXPECT_TRUE(std::string(handed).ends_with(",telnet-answer")) << handed;

    // The chip carries the line, through the telnet codec.
    program_chip(12, lcr_8n1);
    EXPECT_EQ(chip_send_to_peer(sock.peer, "A\xFF", telnet_offer.size() + 3),
              telnet_offer + "A\xFF\xFF");
    peer_write(sock.peer, "\xFF\xFF"
                          "B");
    EXPECT_EQ(chip_receive(2), "\xFF"
                               "B");

    // A hang-up now drops the line's carrier rather than ending the program.
    EXPECT_NE(pc::hangup_handler(), before);
    ASSERT_TRUE(carrier());
    raise(SIGHUP);
    EXPECT_TRUE(carrier_drops());
}

TEST_F(attach_line, a_port_with_a_line_of_its_own_keeps_it) {
    socket_ends own, handed;
    attach_com1(own.setting());
    EXPECT_FALSE(pc::lines::attach_line(0, handed.setting(",telnet")));
    EXPECT_EQ(pc::lines::open_line_count(), 1);
    EXPECT_EQ(chip_send_to_peer(own.peer, "own", 3), "own");
    EXPECT_EQ(peer_read_ready(handed.peer), "");
}

TEST_F(attach_line, a_descriptor_that_is_not_open_attaches_nothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string setting = "fd:" + std::to_string(fds[0]) + ",telnet";
    try {
        pc::lines::attach_line(0, setting);
        ADD_FAILURE() << "attached";
    } catch (const pc::lines::line_open_error& e) {
        EXPECT_NE(std::string(e.what()).find("is not open"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(pc::com_chip_present(0));
    EXPECT_EQ(pc::lines::open_line_count(), 0);
    EXPECT_FALSE(pc::lines::attach_line(4, setting)) << "no COM5";
}

} // namespace
} // namespace lines_test
