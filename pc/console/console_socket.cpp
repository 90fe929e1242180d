#include "pc/console/console_socket.hpp"

#include "pc/core/clock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pc::console {

namespace {

// The socket file is created with only the owner's read and write bits.
constexpr mode_t owner_only_umask = 0177;
constexpr int backlog = 4;
// The kernel queues at most about this much of the page for a viewer: a viewer that lags gets
// the latest page soon after it catches up, not a long backlog of old ones.
constexpr int viewer_send_buffer = 64 * 1024;
constexpr std::string_view clear_screen = "\x1b[0m\x1b[H\x1b[2J";

std::string reason(int err) {
    return std::strerror(err);
}

sockaddr_un address_of(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1); // the settings checked the length
    return a;
}

// Whether a program still accepts connections on the socket file at `path`.
bool someone_listens(const std::string& path) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return true; // cannot tell: leave the file alone
    sockaddr_un a = address_of(path);
    int r = ::connect(probe, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    int err = errno;
    ::close(probe);
    // Refused: the file is left over from a program that is gone. Anything else (accepted, or a
    // backlog that is full) means a live one.
    return !(r != 0 && err == ECONNREFUSED);
}

} // namespace

void console_socket::listen(const std::string& path) {
    close();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) throw socket_error("not a socket; it is left as it is");
        if (someone_listens(path)) throw socket_error("another program serves its console there");
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            throw socket_error("cannot replace the old socket: " + reason(errno));
    } else if (errno != ENOENT) {
        throw socket_error(reason(errno));
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw socket_error(reason(errno));
    sockaddr_un a = address_of(path);
    mode_t old_mask = ::umask(owner_only_umask);
    int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    int err = errno;
    ::umask(old_mask);
    if (r != 0) {
        ::close(fd);
        throw socket_error(reason(err));
    }
    if (::listen(fd, backlog) != 0 || ::lstat(path.c_str(), &st) != 0) {
        err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw socket_error(reason(err));
    }
    listen_fd_ = fd;
    path_ = path;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    decoder_.reset();
}

void console_socket::close() {
    drop_viewer();
    if (listen_fd_ < 0) return;
    ::close(listen_fd_);
    listen_fd_ = -1;
    // Only the file this program made: another may have taken the path since.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
        ::unlink(path_.c_str());
    path_.clear();
}

void console_socket::drop_viewer() {
    viewer_.close();
    if (viewer_fd_ >= 0) ::close(viewer_fd_);
    viewer_fd_ = -1;
    decoder_.reset();
}

// A viewer that closed its end while another was connecting has left: the newcomer is not
// refused for it.
bool console_socket::viewer_left() const {
    pollfd p{viewer_fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void console_socket::accept_waiting() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // EAGAIN: no one else waits (or a passing shortage of descriptors)
        }
        if (viewer_.is_open() && viewer_left()) drop_viewer();
        if (viewer_.is_open()) {
            // The line fits any socket's buffer: it is sent whole or, if the other end is
            // already gone, not at all.
            [[maybe_unused]] ssize_t n =
                ::send(fd, second_viewer_notice.data(), second_viewer_notice.size(), MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &viewer_send_buffer, sizeof viewer_send_buffer);
        viewer_fd_ = fd;
        viewer_.open(fd, true);
        viewer_.write(clear_screen);
        decoder_.reset();
    }
}

bool console_socket::poll(std::int64_t now_ns, std::vector<std::uint16_t>& keys) {
    if (listen_fd_ < 0) return false;
    accept_waiting();
    bool typed = false;
    if (viewer_.is_open()) {
        char buffer[512];
        for (;;) {
            ssize_t n = ::recv(viewer_fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                std::size_t before = keys.size();
                decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), now_ns, keys);
                typed = typed || keys.size() != before;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            drop_viewer(); // the viewer left (end of file) or its connection broke
            return typed;
        }
        std::size_t before = keys.size();
        decoder_.expire(now_ns, keys);
        typed = typed || keys.size() != before;
        if (!viewer_.flush()) {
            drop_viewer();
        } else if (viewer_.waiting() && clock::host_monotonic_ns() - viewer_.last_taken_ns() >=
                                            std::int64_t{viewer_stall_limit_ms} * 1'000'000) {
            drop_viewer(); // it stopped reading: it gets no more, and the next may come
        }
    }
    return typed;
}

void console_socket::add_poll_fds(std::vector<pollfd>& fds) {
    if (listen_fd_ < 0) return;
    fds.push_back(pollfd{listen_fd_, POLLIN, 0});
    if (viewer_.is_open()) {
        short events = POLLIN;
        if (viewer_.waiting()) events |= POLLOUT;
        fds.push_back(pollfd{viewer_fd_, events, 0});
    }
}

std::int64_t console_socket::next_deadline_ns() const {
    if (!viewer_.is_open()) return INT64_MAX;
    return decoder_.deadline_ns();
}

void console_socket::show(const frame& page) {
    if (!viewer_.is_open()) return;
    viewer_.show(page);
    if (!viewer_.is_open()) drop_viewer();
}

void console_socket::bell() {
    if (viewer_.is_open()) viewer_.bell();
}

void console_socket::finish(const frame& page, std::string_view tail) {
    if (listen_fd_ >= 0) accept_waiting();
    if (viewer_.is_open()) {
        // What waits goes first, then the last page, then the cursor below it.
        viewer_.drain(viewer_stall_limit_ms / 5);
        viewer_.show(page);
        viewer_.write(tail);
        viewer_.drain(viewer_stall_limit_ms / 5);
    }
    close();
}

} // namespace pc::console
