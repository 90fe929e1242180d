#include "pc/console/screen_link.hpp"

#include "pc/core/clock.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pc::console {

namespace {

constexpr std::int64_t ns_per_ms = 1'000'000;
constexpr char bell_byte = '\a';
// Sent bytes are cut off the front of the waiting ones only now and then, not at every write.
constexpr std::size_t compact_after = 64 * 1024;

} // namespace

void screen_link::open(int fd, bool socket) {
    fd_ = fd;
    socket_ = socket;
    shown_ = frame{};
    pending_.clear();
    sent_ = 0;
    bell_waiting_ = false;
    last_taken_ns_ = clock::host_monotonic_ns();
}

void screen_link::close() {
    fd_ = -1;
    pending_.clear();
    sent_ = 0;
    bell_waiting_ = false;
}

void screen_link::queue(std::string_view bytes) {
    if (fd_ < 0 || bytes.empty()) return;
    if (!waiting()) {
        pending_.clear();
        sent_ = 0;
        last_taken_ns_ = clock::host_monotonic_ns();
    }
    pending_.append(bytes);
}

void screen_link::show(const frame& next) {
    if (fd_ < 0) return;
    if (waiting() && !flush()) return;
    // The far side has not taken the last page yet: this one waits, and the one drawn when it
    // has is the latest, not every page in between.
    if (waiting()) return;
    std::string bytes = render(shown_, next);
    shown_ = next;
    queue(bytes);
    flush();
}

void screen_link::write(std::string_view bytes) {
    queue(bytes);
    flush();
}

void screen_link::bell() {
    if (bell_waiting_ && waiting()) return;
    queue(std::string_view(&bell_byte, 1));
    bell_waiting_ = true;
    flush();
}

bool screen_link::flush() {
    if (fd_ < 0) return false;
    while (waiting()) {
        const char* from = pending_.data() + sent_;
        const std::size_t size = pending_.size() - sent_;
        ssize_t n = socket_ ? ::send(fd_, from, size, MSG_NOSIGNAL) : ::write(fd_, from, size);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            last_taken_ns_ = clock::host_monotonic_ns();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        close(); // hung up, or the viewer went away
        return false;
    }
    if (!waiting()) {
        pending_.clear();
        sent_ = 0;
        bell_waiting_ = false;
    } else if (sent_ >= compact_after) {
        pending_.erase(0, sent_);
        sent_ = 0;
    }
    return true;
}

bool screen_link::drain(int stall_ms) {
    while (fd_ >= 0 && waiting()) {
        if (!flush()) return false;
        if (!waiting()) break;
        std::int64_t stalled_ms = (clock::host_monotonic_ns() - last_taken_ns_) / ns_per_ms;
        if (stalled_ms >= stall_ms) {
            pending_.clear();
            sent_ = 0;
            bell_waiting_ = false;
            shown_.known = false;
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(stall_ms - stalled_ms));
    }
    return fd_ >= 0;
}

} // namespace pc::console
