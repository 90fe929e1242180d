/*
 * Drives the client end of a stream socket and puts what arrives into both a libvterm screen and a
 * plain byte log. The waits read in turns, test a condition on the viewer, and stop when it holds,
 * the peer ends the stream or the deadline passes. Nothing reads in the background, so screen and
 * log move on only inside a wait. Closing drops the socket but keeps the screen, the log and the
 * ended state for later checks.
 */
#include "tests/pc_console/console_viewer.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vterm.h>

#include "tests/harness/harness.hpp"

namespace console_test {

namespace {

constexpr int rows = 25;
constexpr int columns = 80;
constexpr auto retry_pause = std::chrono::milliseconds(10);
constexpr int turn_ms = 5;

} // namespace

console_viewer::console_viewer() {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

console_viewer::~console_viewer() {
    close();
    vterm_free(vt_);
}

bool console_viewer::connect(const std::string& path, std::chrono::milliseconds deadline) {
    close();
    ended_ = false;
    auto end = std::chrono::steady_clock::now() + deadline;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path must also hold the closing zero, so a path of exactly its size is refused too.
    if (path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(retry_pause);
    }
}

void console_viewer::set_receive_buffer(int bytes) {
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void console_viewer::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0)
            bytes.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

void console_viewer::read_available(int timeout_ms) {
    if (fd_ < 0 || ended_) {
        // Polling no descriptors is a plain sleep, which keeps a waiting loop from spinning when
        // there is nothing to read.
        if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
        return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Zero is the peer's orderly end. An error other than an empty queue, such as a connection
        // reset, counts as the end too.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended_ = true;
        return;
    }
}

bool console_viewer::wait_for(const std::function<bool(const console_viewer&)>& cond,
                              std::chrono::milliseconds deadline, const meanwhile_fn& meanwhile) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (meanwhile) meanwhile();
        // With meanwhile given the read must not block, since the console may be served from this
        // same thread; the 1 ms sleep below then sets the pace.
        read_available(meanwhile ? 0 : turn_ms);
        if (cond(*this)) return true;
        // Looked at only after a read and a test, so even a zero deadline gets one turn.
        if (ended_ || std::chrono::steady_clock::now() >= end) return cond(*this);
        if (meanwhile) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool console_viewer::wait_for_text(std::string_view text, std::chrono::milliseconds deadline,
                                   const meanwhile_fn& meanwhile) {
    return wait_for(
        [text](const console_viewer& v) { return v.screen_text().find(text) != std::string::npos; },
        deadline, meanwhile);
}

bool console_viewer::wait_let_go(std::chrono::milliseconds deadline,
                                 const meanwhile_fn& meanwhile) {
    return wait_for([](const console_viewer& v) { return v.let_go(); }, deadline, meanwhile);
}

void console_viewer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string console_viewer::row_text(int row) const {
    if (row < 1 || row > rows) return {};
    return harness::screen_row_text(screen_, row, columns);
}

std::string console_viewer::screen_text() const {
    std::string out;
    for (int row = 1; row <= rows; ++row)
        out += row_text(row) + "\n";
    return out;
}

std::string console_viewer::take_new() {
    // received_ is only appended to, so taken_ stays a valid start; with nothing new the result is
    // empty.
    std::string fresh = received_.substr(taken_);
    taken_ = received_.size();
    return fresh;
}

} // namespace console_test
