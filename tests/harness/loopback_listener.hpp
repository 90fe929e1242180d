// A listening TCP socket on a loopback port of the system's choice: the far end of a line that a
// program under test connects to (tcp:127.0.0.1:PORT), or that a test's client calls.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace harness {

class loopback_listener {
  public:
    loopback_listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, backlog) != 0) {
            stop();
            return;
        }
        socklen_t size = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~loopback_listener() { stop(); }
    loopback_listener(const loopback_listener&) = delete;
    loopback_listener& operator=(const loopback_listener&) = delete;

    // 0 when no port could be had (the test's first connection then fails and says so).
    int port() const { return port_; }
    // The line setting a program connects to it with.
    std::string setting() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

    // The next connection, or -1 when none came within the deadline. It is closed on exec
    // unless the test hands it to a program as that program's line.
    int take(std::chrono::milliseconds deadline, bool inheritable = false) {
        if (fd_ < 0) return -1;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return -1;
        return ::accept4(fd_, nullptr, nullptr, inheritable ? 0 : SOCK_CLOEXEC);
    }

    // Stops listening: a connection to the port is refused from now on.
    void stop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    static constexpr int backlog = 4;
    int fd_ = -1;
    int port_ = 0;
};

} // namespace harness
