/*
 * Carries a caller's serial traffic over a Unix stream socket pair. Both waits loop on
 * read_some(), which adds what arrives to received_ and sets ended_ once the line has closed or
 * broken. End of file comes only when no process holds the program's end, so program_started() has
 * to drop this process's copy before wait_for_end() can succeed.
 */
#include "tests/harness/caller_line.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace harness {

caller_line::caller_line() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        ADD_FAILURE() << "no socket pair for the caller's line: errno " << errno;
        return;
    }
    program_fd_ = fds[0];
    // This end is closed on exec, because a copy left in a started program would keep the line up
    // after hang_up().
    caller_fd_ = fds[1];
    ::fcntl(caller_fd_, F_SETFD, FD_CLOEXEC);
}

caller_line::~caller_line() {
    program_started();
    hang_up();
}

std::string caller_line::setting(std::string_view suffix) const {
    return "fd:" + std::to_string(program_fd_) + std::string(suffix);
}

void caller_line::program_started() {
    if (program_fd_ >= 0) ::close(program_fd_);
    program_fd_ = -1;
}

// True means only that the caller may look again: a signal or the end of the line gives true
// without new bytes. Less than a whole millisecond left rounds down to 0 and counts as time up.
bool caller_line::read_some(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{caller_fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) return ready < 0 && errno == EINTR; // the time is up, or a signal came
    char buffer[65536];
    const ssize_t n = ::read(caller_fd_, buffer, sizeof buffer);
    if (n > 0) {
        received_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        ended_ = true; // end of file, or the line broke
    }
    return true;
}

bool caller_line::wait_for(std::string_view text, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The search covers everything received since the start, so text that came earlier matches at
    // once. It runs before ended_ is tested, so last words sent just before the close still count.
    while (received_.find(text) == std::string::npos) {
        if (caller_fd_ < 0 || ended_ || !read_some(until)) return false;
    }
    return true;
}

bool caller_line::wait_for_end(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!ended_) {
        if (caller_fd_ < 0 || !read_some(until)) return false;
    }
    return true;
}

void caller_line::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // A caller sending to a line the program has left gets an error, not SIGPIPE.
        const ssize_t n = ::send(caller_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "the caller could not send: errno " << errno;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void caller_line::hang_up() {
    if (caller_fd_ >= 0) ::close(caller_fd_);
    caller_fd_ = -1;
}

} // namespace harness
