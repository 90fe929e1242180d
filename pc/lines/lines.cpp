#include "pc/lines/lines.hpp"

#include "pc/core/clock.hpp"
#include "pc/core/program.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/hw/hardware.hpp"
#include "pc/lines/telnet.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace pc::lines {

namespace {

enum class line_kind { stdio, fd, tcp, tty };

// The telnet codec on a line: ",telnet" starts the connection with the offer a door needs,
// ",telnet-answer" only answers the peer (the form handed to child programs, whose parent has
// made the offer already).
enum class telnet_mode { none, offer, answer };
constexpr std::string_view telnet_suffix = ",telnet";
constexpr std::string_view telnet_answer_suffix = ",telnet-answer";
// Received bytes the chip has not taken yet, and bytes for the host not written yet (encoded:
// with the telnet codec an FFh takes two). A block is what one write hands the host at most.
constexpr std::size_t rx_capacity = 4096;
constexpr std::size_t tx_capacity = 16384;
// Descriptors handed to child programs sit at or above this number, clear of the standard handles
// and of what a child opens first.
constexpr int child_fd_floor = 10;
// A serial device's modem lines are not a descriptor event: they are read this often.
constexpr std::int64_t modem_interval_ns = 250'000'000;
// When what waits must go out (a child takes the line over, the program ends), a line that takes
// nothing for this long gets no more.
constexpr int stalled_line_ms = 2000;
// While the program keeps sending, what it sent goes to the host once this much has collected or
// the oldest byte has waited this long; at once when the program begins to wait.
constexpr std::size_t write_block = 4096;
constexpr std::int64_t longest_hold_ns = 1'000'000;
// Received bytes reach the chip one per this many safe points at the most (at the host work that
// comes then): a line as fast as a program that takes one key a turn (a turn of an input wait
// enters the stand-in four or five times) works through, so a paste flows at the program's own
// speed and never overruns the driver's receive buffer.
constexpr std::int64_t safe_points_per_received_byte = 16;

std::string errno_text(int err) {
    return std::strerror(err);
}

// A descriptor's flags and terminal mode as the line found them.
struct saved_descriptor {
    int fd = -1;
    int flags = -1;
    bool has_mode = false;
    termios mode{};
};

struct speed_entry {
    long rate;
    speed_t speed;
};
constexpr speed_entry speeds[] = {
    {50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}};
// The chip's divisor clock: rate = 115200 / divisor.
constexpr long divisor_clock = 115200;

speed_t speed_for(long rate) {
    for (const speed_entry& e : speeds)
        if (e.rate == rate) return e.speed;
    return B0;
}

long rate_of(speed_t speed) {
    for (const speed_entry& e : speeds)
        if (e.speed == speed) return e.rate;
    return 0;
}

void make_raw(termios& t) {
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

class host_line;
std::vector<host_line*> lines_open;
// The lines boot opened. They are not handed to their chips: a chip going away leaves the line
// open, and closing a line takes its chip with it.
std::vector<std::unique_ptr<line_backend>> lines_attached;

class host_line final : public line_backend {
  public:
    host_line(line_kind kind, int in_fd, int out_fd, bool owned, telnet_mode telnet)
        : kind_(kind), in_fd_(in_fd), out_fd_(out_fd), owned_(owned),
          telnet_(telnet != telnet_mode::none) {
        keep(in_fd_);
        if (out_fd_ != in_fd_) keep(out_fd_);
        if (kind_ == line_kind::stdio) {
            raw_while_in_use(in_fd_);
            if (out_fd_ != in_fd_) raw_while_in_use(out_fd_);
        }
        if (kind_ == line_kind::tty) {
            int bits = 0;
            modem_lines_ = ioctl(in_fd_, TIOCMGET, &bits) == 0;
            modem_bits_ = bits;
            next_modem_ns_ = clock::monotonic_ns() + modem_interval_ns;
        }
        lines_open.push_back(this);
        // As a telnet server does, the offer goes out the moment the connection is the program's.
        if (telnet == telnet_mode::offer) {
            sink_.end = codec_.offer(tx_.data());
            write_pending();
        }
    }

    ~host_line() override {
        restore();
        std::erase(lines_open, this);
        for (int fd : child_fds_)
            ::close(fd);
        if (owned_) {
            ::close(in_fd_);
            if (out_fd_ != in_fd_) ::close(out_fd_);
        }
    }

    host_line(const host_line&) = delete;
    host_line& operator=(const host_line&) = delete;

    int in_fd() const { return in_fd_; }
    int out_fd() const { return out_fd_; }
    bool telnet() const { return telnet_; }

    // The hang-up: what the program sent before it still goes out if the host takes it now,
    // then the carrier drops.
    void hang_up() {
        if (!alive_) return;
        write_pending();
        go_down();
    }

    // Copies of the descriptors made for child programs; closed with the line.
    void keep_for_children(int fd) {
        if (fd != in_fd_ && fd != out_fd_) child_fds_.push_back(fd);
    }

    // Bytes the chip sends collect in the block; a full block goes to the host at once, and what
    // collected goes at the next host work. A dead line swallows what the chip sends, as the wire
    // would.
    std::size_t send(const std::uint8_t* bytes, std::size_t count) override {
        if (count == 1 && sink_.end < tx_capacity && alive_ && !telnet_) {
            tx_[sink_.end++] = *bytes;
            if (!holding_) note_output();
            return 1;
        }
        return send_more(bytes, count);
    }

    [[gnu::noinline]] std::size_t send_more(const std::uint8_t* bytes, std::size_t count) {
        if (!alive_) return count;
        std::size_t taken = 0;
        // Much for an empty block goes straight to the host, without the copy.
        if (!telnet_ && pending() == 0 && count >= tx_capacity && !write_blocked_) {
            ssize_t n = ::write(out_fd_, bytes, count);
            if (n > 0) taken = static_cast<std::size_t>(n);
            if (n < 0 && !write_failed(errno)) return count;
        }
        while (taken < count) {
            make_room();
            std::size_t room = tx_capacity - sink_.end;
            if (telnet_) room /= 2;
            if (room == 0) {
                if (!write_pending() || !alive_) break;
                continue;
            }
            std::size_t piece = std::min(room, count - taken);
            if (telnet_) {
                sink_.end += telnet_codec::encode(bytes + taken, piece, tx_.data() + sink_.end);
            } else {
                std::memcpy(tx_.data() + sink_.end, bytes + taken, piece);
                sink_.end += piece;
            }
            taken += piece;
        }
        note_output();
        return alive_ ? taken : count;
    }

    bool holds_output() const override { return pending() > 0; }
    byte_sink* chip_sink() override { return &sink_; }

    // The host is read only while the program listens; what arrives meanwhile waits there (a
    // child program that sends never takes its parent's caller's keys), and what was read before
    // waits here.
    void set_receiving(bool receiving) override {
        if (receiving == receiving_) return;
        receiving_ = receiving;
        if (receiving_) request_host_work();
    }

    void port_ready() override {
        if (rx_start_ < rx_end_) request_host_work_within(safe_points_per_received_byte);
    }

    modem_inputs inputs() const override {
        modem_inputs in;
        if (modem_lines_) {
            in.carrier = alive_ && (modem_bits_ & TIOCM_CD);
            in.dsr = modem_bits_ & TIOCM_DSR;
            in.cts = modem_bits_ & TIOCM_CTS;
            in.ring = modem_bits_ & TIOCM_RI;
            return in;
        }
        // Flow control is the descriptor's own; the modem is always ready.
        in.carrier = alive_;
        in.dsr = true;
        in.cts = true;
        return in;
    }

    void set_outputs(bool dtr, bool rts) override {
        if (kind_ != line_kind::tty) return;
        int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        int drop = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        // A pseudo terminal has no modem lines; the calls then fail and change nothing.
        if (raise) ioctl(out_fd_, TIOCMBIS, &raise);
        if (drop) ioctl(out_fd_, TIOCMBIC, &drop);
    }

    void apply_settings(const line_settings& s) override {
        if (kind_ != line_kind::tty) return;
        termios t{};
        if (tcgetattr(out_fd_, &t) != 0) return;
        speed_t speed = speed_for(s.rate);
        if (speed != B0) {
            cfsetispeed(&t, speed);
            cfsetospeed(&t, speed);
        }
        static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        t.c_cflag |= sizes[std::clamp(s.data_bits, 5, 8) - 5];
        switch (s.parity) {
        case 'O':
            t.c_cflag |= PARENB | PARODD;
            break;
        case 'E':
            t.c_cflag |= PARENB;
            break;
        case 'M':
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case 'S':
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
        }
        if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
        keep_call_up(t);
        // Bytes sent before go out in the format they were sent in.
        flush_to_host();
        tcsetattr(out_fd_, TCSANOW, &t);
    }

    // A serial device's format as its settings stand. A speed the chip's divisor cannot give
    // (above 115200 bit/s, or none) leaves the divisor 0, and the chip its own.
    line_settings current_settings() const override {
        line_settings s;
        termios t{};
        if (kind_ != line_kind::tty || tcgetattr(out_fd_, &t) != 0) return s;
        const long rate = rate_of(cfgetospeed(&t));
        if (rate > 0 && divisor_clock % rate == 0) {
            s.rate = rate;
            s.divisor = static_cast<std::uint16_t>(divisor_clock / rate);
        }
        switch (t.c_cflag & CSIZE) {
        case CS5:
            s.data_bits = 5;
            break;
        case CS6:
            s.data_bits = 6;
            break;
        case CS7:
            s.data_bits = 7;
            break;
        default:
            s.data_bits = 8;
            break;
        }
        if (t.c_cflag & PARENB) {
            if (t.c_cflag & CMSPAR)
                s.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
            else
                s.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
        }
        s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
        return s;
    }

    // The host work: one poll() asks whether input arrived and, after a write the host refused,
    // whether it takes more; then what waits is written and what arrived read.
    bool poll_line() override {
        const bool woke = woke_;
        woke_ = false;
        if (!alive_) return false;
        bool changed = false;
        pollfd fds[2];
        nfds_t count = 0;
        // What was read is handed to the chip before the host is asked for more. While nobody
        // listens nothing is read, but a caller who hangs up is still noticed.
        const short in_wanted = input_events();
        const bool want_input = in_wanted != 0;
        if (want_input) fds[count++] = pollfd{in_fd_, in_wanted, 0};
        const bool ask_output = pending() > 0 && write_blocked_;
        if (ask_output) {
            if (count == 1 && out_fd_ == in_fd_)
                fds[0].events |= POLLOUT;
            else
                fds[count++] = pollfd{out_fd_, POLLOUT, 0};
        }
        if (count > 0 && ::poll(fds, count, 0) < 0) count = 0;
        short in_events = want_input ? fds[0].revents : 0;
        short out_events = 0;
        if (ask_output) out_events = (count == 2 ? fds[1].revents : fds[0].revents);
        if (pending() > 0 && (!write_blocked_ || out_events) && time_to_write()) {
            std::size_t before = pending();
            write_pending();
            changed = pending() != before || !alive_;
        }
        if (alive_ && !receiving_ && (in_events & (POLLRDHUP | POLLHUP | POLLERR))) {
            go_down();
            changed = true;
        }
        if (alive_ && (in_events & (POLLIN | POLLHUP | POLLERR))) changed = fill() || changed;
        if (alive_ && receiving_) {
            offer_next();
            // A byte the chip could take but may not yet comes at the host work that may hand it.
            if (rx_start_ < rx_end_ && port() && port()->ready_to_receive()) {
                const std::uint64_t now = safe_point_count();
                request_host_work_within(
                    now < next_offer_at_ ? static_cast<std::int64_t>(next_offer_at_ - now) : 1);
            }
        }
        if (modem_lines_ && alive_) {
            std::int64_t now = safe_point_time();
            if (woke || now >= next_modem_ns_) {
                next_modem_ns_ = now + modem_interval_ns;
                int bits = 0;
                if (ioctl(in_fd_, TIOCMGET, &bits) == 0 && bits != modem_bits_) {
                    modem_bits_ = bits;
                    inputs_changed();
                    changed = true;
                }
            }
        }
        return changed;
    }

    void add_poll_fds(std::vector<pollfd>& fds) override {
        woke_ = true; // the machine is about to block: the next host work looks at everything
        if (!alive_) return;
        if (const short in_wanted = input_events()) fds.push_back(pollfd{in_fd_, in_wanted, 0});
        if (pending() > 0) fds.push_back(pollfd{out_fd_, POLLOUT, 0});
    }

    std::int64_t next_deadline_ns() override {
        // Bytes the chip can take now never wait for an idle machine to wake.
        if (receiving_ && rx_start_ < rx_end_ && port() && port()->ready_to_receive())
            return safe_point_time();
        return modem_lines_ && alive_ ? next_modem_ns_ : INT64_MAX;
    }

    // A child program takes the line over: what the program sent goes out first, however long
    // the host takes, as long as it keeps taking bytes.
    void flush_to_host() override { drain_for(stalled_line_ms); }

    // Program end: what waits goes out (while the host keeps taking it), the descriptors as found.
    void restore() {
        if (restored_) return;
        restored_ = true;
        drain_for(stalled_line_ms);
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->has_mode) tcsetattr(it->fd, TCSANOW, &it->mode);
            if (it->flags >= 0) fcntl(it->fd, F_SETFL, it->flags);
        }
        saved_.clear();
    }

  private:
    // Non-blocking from now on; a descriptor not owned gets its flags back at the end.
    void keep(int fd) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) return;
        if (!owned_) saved_.push_back(saved_descriptor{fd, flags, false, {}});
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }

    void raw_while_in_use(int fd) {
        termios t{};
        if (!isatty(fd) || tcgetattr(fd, &t) != 0) return;
        saved_.push_back(saved_descriptor{fd, -1, true, t});
        make_raw(t);
        tcsetattr(fd, TCSANOW, &t);
    }

    // The call stays up when the line is closed, and the modem lines never hold the line back.
    static void keep_call_up(termios& t) {
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
    }

    std::size_t pending() const { return sink_.end - tx_start_; }

    // Whether what waits goes out at this host work: a block's worth, a program that waits, a
    // byte that waited long enough, a host that refused the last write and now takes more.
    bool time_to_write() {
        const std::int64_t now = safe_point_time();
        if (held_since_ < 0) held_since_ = now;
        if (pending() < write_block && !program_waits() && !write_blocked_ &&
            now - held_since_ < longest_hold_ns)
            return false;
        held_since_ = -1;
        return true;
    }

    void make_room() {
        if (tx_start_ == sink_.end) {
            tx_start_ = sink_.end = 0;
        } else if (tx_start_ > 0 && sink_.end == tx_capacity) {
            std::memmove(tx_.data(), tx_.data() + tx_start_, pending());
            sink_.end -= tx_start_;
            tx_start_ = 0;
        }
    }

    // Room for bytes from the host: in the receive block and, with the telnet codec, for the
    // answers a negotiation needs in the transmit block.
    std::size_t read_room() const {
        std::size_t room = rx_capacity - (rx_end_ - rx_start_);
        if (telnet_) {
            std::size_t reply_room = tx_capacity - pending();
            reply_room =
                reply_room > telnet_codec::reply_slack ? reply_room - telnet_codec::reply_slack : 0;
            room = std::min(room, reply_room);
        }
        return room;
    }

    // The chip takes the next received byte when its receiver is free and the program has come
    // far enough since the last one.
    void offer_next() {
        if (rx_start_ == rx_end_ || safe_point_count() < next_offer_at_) return;
        if (!offer(rx_[rx_start_])) return;
        ++rx_start_;
        next_offer_at_ = safe_point_count() + safe_points_per_received_byte;
    }

    // Reads what the host has (poll said so); true when bytes arrived or the line went down.
    bool fill() {
        if (rx_start_ == rx_end_) rx_start_ = rx_end_ = 0;
        if (rx_start_ > 0) {
            std::memmove(rx_.data(), rx_.data() + rx_start_, rx_end_ - rx_start_);
            rx_end_ -= rx_start_;
            rx_start_ = 0;
        }
        make_room();
        if (telnet_ && tx_start_ > 0) {
            std::memmove(tx_.data(), tx_.data() + tx_start_, pending());
            sink_.end -= tx_start_;
            tx_start_ = 0;
        }
        std::size_t room = read_room();
        if (room == 0) return false;
        std::array<std::uint8_t, rx_capacity> raw;
        ssize_t n = ::read(in_fd_, raw.data(), room);
        if (n > 0) {
            if (!telnet_) {
                std::memcpy(rx_.data() + rx_end_, raw.data(), static_cast<std::size_t>(n));
                rx_end_ += static_cast<std::size_t>(n);
                return true;
            }
            telnet_codec::decoded d = codec_.decode(raw.data(), static_cast<std::size_t>(n),
                                                    rx_.data() + rx_end_, tx_.data() + sink_.end);
            rx_end_ += d.data;
            sink_.end += d.reply;
            if (d.reply) write_pending();
            return d.data > 0;
        }
        if (n == 0) {
            // A terminal reads 0 when it has nothing; everything else has reached its end.
            if (kind_ == line_kind::tty && !other_side_gone()) return false;
            go_down();
            return true;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
        go_down(); // EIO (the other side of a terminal closed), a reset connection, ...
        return true;
    }

    // A terminal read returning 0: true only when its other side is gone (POLLHUP).
    bool other_side_gone() const {
        pollfd p{in_fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
    }

    // Writes what waits, as much as the host takes; true when it took something.
    bool write_pending() {
        bool wrote = false;
        while (pending() > 0) {
            ssize_t n = ::write(out_fd_, tx_.data() + tx_start_, pending());
            if (n < 0) {
                write_failed(errno);
                note_output();
                return wrote;
            }
            wrote = true;
            tx_start_ += static_cast<std::size_t>(n);
        }
        tx_start_ = sink_.end = 0;
        write_blocked_ = false;
        note_output();
        return wrote;
    }

    // True when the line is still up (the host is only busy for now).
    bool write_failed(int err) {
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
            write_blocked_ = true;
            return true;
        }
        go_down(); // EPIPE, EIO, a reset connection: the caller is gone
        return false;
    }

    // The caller is gone: what waits is dropped and the chip sees the carrier fall.
    void go_down() {
        alive_ = false;
        sink_.capacity = 0;
        tx_start_ = sink_.end = 0;
        note_output();
        inputs_changed();
    }

    // What the line asks of its input: bytes, when the program listens and what was read has gone
    // to the chip; else only the caller's hanging up.
    short input_events() const {
        if (!receiving_) return POLLRDHUP;
        return rx_start_ == rx_end_ && read_room() > 0 ? POLLIN : 0;
    }

    // The chip hears when the line starts or stops holding bytes for the host. While the line
    // holds bytes (and is up, without a codec) a byte the chip sends is only appended: the chip
    // may append it straight.
    void note_output() {
        const bool holds = pending() > 0;
        if (holds == holding_) return;
        holding_ = holds;
        sink_.capacity = holding_ && alive_ && !telnet_ ? tx_capacity : 0;
        output_held(holds);
    }

    // Writes what waits while the host keeps taking it; gives up on a line that took nothing for
    // the given time.
    void drain_for(int stalled_ms) {
        while (alive_ && pending() > 0) {
            if (write_pending()) continue;
            if (!alive_) break;
            pollfd p{out_fd_, POLLOUT, 0};
            if (::poll(&p, 1, stalled_ms) <= 0) break;
            write_blocked_ = false;
        }
    }

    line_kind kind_;
    int in_fd_;
    int out_fd_;
    bool owned_;
    bool telnet_;
    bool alive_ = true;
    bool restored_ = false;
    bool write_blocked_ = false;
    bool holding_ = false;   // what the chip was last told: bytes wait for the host
    bool receiving_ = false; // the program listens to the chip's receiver
    bool woke_ = true;
    std::int64_t held_since_ = -1;    // the host work that first saw bytes waiting to go out
    std::uint64_t next_offer_at_ = 0; // the safe point from which the chip may take a byte
    bool modem_lines_ = false;
    int modem_bits_ = 0;
    std::int64_t next_modem_ns_ = 0;
    std::vector<saved_descriptor> saved_;
    std::vector<int> child_fds_;
    telnet_codec codec_;
    std::array<std::uint8_t, rx_capacity> rx_{};
    std::size_t rx_start_ = 0;
    std::size_t rx_end_ = 0;
    std::array<std::uint8_t, tx_capacity> tx_{};
    std::size_t tx_start_ = 0;
    // The end of what waits in tx_; the chip appends to it straight while sink_.capacity allows.
    byte_sink sink_{tx_.data(), 0, 0};
};

std::optional<int> descriptor(std::string_view text) {
    int value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

void check_open(int fd, std::string_view setting) {
    if (fcntl(fd, F_GETFD) < 0)
        throw line_open_error(std::string(setting) + ": descriptor " + std::to_string(fd) +
                              " is not open");
}

std::unique_ptr<line_backend> open_fd_line(std::string_view setting, std::string_view fds,
                                           telnet_mode telnet) {
    std::size_t comma = fds.find(',');
    auto in = descriptor(fds.substr(0, comma));
    auto out = comma == std::string_view::npos ? in : descriptor(fds.substr(comma + 1));
    if (!in || !out) throw line_open_error(std::string(setting) + ": not a descriptor number");
    check_open(*in, setting);
    check_open(*out, setting);
    return std::make_unique<host_line>(line_kind::fd, *in, *out, false, telnet);
}

std::unique_ptr<line_backend> open_tcp_line(std::string_view setting, std::string_view address,
                                            telnet_mode telnet) {
    std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        throw line_open_error(std::string(setting) + ": must be tcp:HOST:PORT");
    std::string host(address.substr(0, colon));
    std::string port(address.substr(colon + 1));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (gai != 0) throw line_open_error(std::string(setting) + ": " + gai_strerror(gai));
    int err = 0;
    int fd = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        err = errno;
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0)
        throw line_open_error(std::string(setting) + ": cannot connect: " + errno_text(err));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // a caller's keys go at once
    return std::make_unique<host_line>(line_kind::tcp, fd, fd, true, telnet);
}

std::unique_ptr<line_backend> open_tty_line(std::string_view setting, std::string_view path,
                                            telnet_mode telnet) {
    std::string p(path);
    int fd = ::open(p.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw line_open_error(std::string(setting) + ": cannot open " + p + ": " +
                              errno_text(errno));
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        int err = errno;
        ::close(fd);
        throw line_open_error(std::string(setting) + ": " + p +
                              " is not a terminal: " + errno_text(err));
    }
    make_raw(t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
    tcsetattr(fd, TCSANOW, &t);
    return std::make_unique<host_line>(line_kind::tty, fd, fd, true, telnet);
}

// An inheritable copy at or above child_fd_floor, or the descriptor itself when it is one.
int inheritable(int fd) {
    int fd_flags = fcntl(fd, F_GETFD);
    if (fd >= child_fd_floor && fd_flags >= 0 && !(fd_flags & FD_CLOEXEC)) return fd;
    return fcntl(fd, F_DUPFD, child_fd_floor); // F_DUPFD leaves close-on-exec clear
}

} // namespace

std::unique_ptr<line_backend> open_line(std::string_view setting) {
    std::string_view v = setting;
    telnet_mode telnet = telnet_mode::none;
    if (v.ends_with(telnet_suffix)) {
        telnet = telnet_mode::offer;
        v.remove_suffix(telnet_suffix.size());
    } else if (v.ends_with(telnet_answer_suffix)) {
        telnet = telnet_mode::answer;
        v.remove_suffix(telnet_answer_suffix.size());
    }
    if (v == "stdio")
        return std::make_unique<host_line>(line_kind::stdio, STDIN_FILENO, STDOUT_FILENO, false,
                                           telnet);
    if (v.substr(0, 3) == "fd:") return open_fd_line(setting, v.substr(3), telnet);
    if (v.substr(0, 4) == "tcp:") return open_tcp_line(setting, v.substr(4), telnet);
    if (v.substr(0, 4) == "tty:") return open_tty_line(setting, v.substr(4), telnet);
    if (v.find('/') != std::string_view::npos) return open_tty_line(setting, v, telnet);
    throw line_open_error(std::string(setting) + ": not a line");
}

void hang_up_lines() {
    for (host_line* line : lines_open)
        line->hang_up();
}

void restore_lines() {
    for (host_line* line : lines_open)
        line->restore();
}

void close_lines() {
    while (!lines_attached.empty())
        lines_attached.pop_back();
}

int open_line_count() {
    return static_cast<int>(lines_open.size());
}

bool attach_line(int com_index, std::string_view setting) {
    if (com_index < 0 || com_index >= com_port_count || com_chip_present(com_index)) return false;
    // With a line in use a hang-up drops its carrier instead of ending the program at once; the
    // hooks come first so a line opened before another one fails is still put back.
    if (hangup_handler() != hang_up_lines) {
        set_hangup_handler(hang_up_lines);
        add_restore_hook(restore_lines);
    }
    std::unique_ptr<line_backend> backend = open_line(setting);
    auto* line = static_cast<host_line*>(backend.get());
    // A child program run through the command interpreter finds the same line on the same
    // port, whatever its standard handles are, and never opens it again.
    int in = inheritable(line->in_fd());
    int out = line->out_fd() == line->in_fd() ? in : inheritable(line->out_fd());
    if (in >= 0) line->keep_for_children(in);
    if (out >= 0 && out != in) line->keep_for_children(out);
    if (in >= 0 && out >= 0) {
        std::string handed = "fd:" + std::to_string(in) + "," + std::to_string(out);
        if (line->telnet()) handed += telnet_answer_suffix; // the offer is made
        setenv(("PC_COM" + std::to_string(com_index + 1)).c_str(), handed.c_str(), 1);
    }
    attach_com_port(com_index, backend.get());
    lines_attached.push_back(std::move(backend));
    return true;
}

void attach_host_lines(const machine_settings& settings) {
    for (int c = 0; c < com_port_count; ++c) {
        const std::string& setting = settings.com[static_cast<std::size_t>(c)];
        if (setting.empty()) continue;
        try {
            attach_line(c, setting);
        } catch (const line_open_error& e) {
            throw line_open_error("PC_COM" + std::to_string(c + 1) + "=" + e.what());
        }
    }
    // The standard handles were the caller's line; a child must not draw a console there.
    if (settings.headless() && settings.console.empty()) setenv("PC_CONSOLE", "none", 1);
}

} // namespace pc::lines
