// The console served on a Unix socket (PC_CONSOLE=unix:PATH), for a node that runs without a
// terminal: a viewer that connects (any terminal, for example
// `socat -,raw,echo=0 UNIX-CONNECT:PATH`) sees the page drawn whole, as the console renderer
// draws it, then its changes, and types the sysop's keys. The socket file is made mode 0600, so
// only the program's own user may connect. One viewer at a time: another is told so in one line
// and let go. A viewer that leaves changes nothing in the session; one that stops reading is let
// go after a while, and never holds the program up.
#pragma once

#include "pc/console/keys.hpp"
#include "pc/console/screen_link.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct pollfd;

namespace pc::console {

// The socket cannot be made at its path; what() says why.
class socket_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a second viewer reads before it is let go.
inline constexpr std::string_view second_viewer_notice =
    "This console already has a viewer: one at a time.\r\n";
// A viewer whose socket has taken nothing for this long while the page waited for it is let go.
inline constexpr int viewer_stall_limit_ms = 5000;

class console_socket {
  public:
    console_socket() = default;
    console_socket(const console_socket&) = delete;
    console_socket& operator=(const console_socket&) = delete;
    ~console_socket() { close(); }

    // Makes the socket at `path`. A socket file that no program listens on any more is replaced;
    // anything else there is left alone and reported (socket_error).
    void listen(const std::string& path);
    // Lets the viewer go, closes the socket and removes its file, if the file is still this one.
    void close();
    bool listening() const { return listen_fd_ >= 0; }
    bool has_viewer() const { return viewer_.is_open(); }

    // Takes connections that wait, reads the viewer's keys into `keys` (decoded on the PC's
    // clock `now_ns`), sends what waits and lets go a viewer that left or stopped reading.
    // True when the viewer typed something.
    bool poll(std::int64_t now_ns, std::vector<std::uint16_t>& keys);
    void add_poll_fds(std::vector<pollfd>& fds);
    // When the key decoder needs another look (a lone Esc); INT64_MAX for none.
    std::int64_t next_deadline_ns() const;

    // The page as the viewer should see it now.
    void show(const frame& page);
    void bell();
    // The end of the program: the last page and `tail` (the final cursor) are sent as far as the
    // viewer takes them, then the viewer is let go.
    void finish(const frame& page, std::string_view tail);

  private:
    void accept_waiting();
    bool viewer_left() const;
    void drop_viewer();

    int listen_fd_ = -1;
    std::string path_;
    dev_t device_ = 0; // the socket file made, so only that one is removed
    ino_t inode_ = 0;
    int viewer_fd_ = -1;
    screen_link viewer_;
    key_decoder decoder_;
};

} // namespace pc::console
