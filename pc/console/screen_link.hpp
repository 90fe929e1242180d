// One screen the console draws on: the sysop's terminal, or a viewer on the console's socket.
// Writes never block. What the descriptor cannot take now waits here, and a new page is rendered
// only once that has gone, from the frame the far side will then show to the page of that
// moment: a screen that lags skips the pages in between, and one that stops reading never holds
// the program up.
#pragma once

#include "pc/console/render.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::console {

class screen_link {
  public:
    // Starts drawing on a non-blocking descriptor, which the link does not own; the far side's
    // screen is unknown, so the first page is drawn whole. On a socket a peer that went away is
    // an error of the write, never a signal.
    void open(int fd, bool socket = false);
    // Stops drawing; bytes still waiting are dropped.
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Draws `next` when nothing is waiting and it differs from what the far side shows.
    void show(const frame& next);
    // The far side's screen is no longer known (it was written by someone else, or resized):
    // the next page is drawn whole.
    void forget() { shown_.known = false; }
    const frame& shown() const { return shown_; }

    // Bytes of the console's own (a notice, the final cursor), after what is waiting.
    void write(std::string_view bytes);
    // A bell; bells that come while one still waits to be sent ring once.
    void bell();

    // Sends what waits, as much as the descriptor takes now. False when the far side is gone
    // (an error other than "try again"); the link is then closed.
    bool flush();
    bool waiting() const { return sent_ < pending_.size(); }
    // Host monotonic time (ns) at which the far side last took a byte while bytes waited, or
    // when they started to wait.
    std::int64_t last_taken_ns() const { return last_taken_ns_; }

    // For the end of the program and the hand-over of the terminal to a child: waits until
    // everything is sent, as long as the far side keeps taking bytes, giving up after
    // `stall_ms` without progress. True when nothing is left; otherwise the rest is dropped and
    // the far side's screen counts as unknown.
    bool drain(int stall_ms);

  private:
    void queue(std::string_view bytes);

    int fd_ = -1;
    bool socket_ = false;
    frame shown_;         // what the far side shows once everything waiting has been sent
    std::string pending_; // rendered bytes not yet taken
    std::size_t sent_ = 0;
    bool bell_waiting_ = false;
    std::int64_t last_taken_ns_ = 0;
};

} // namespace pc::console
