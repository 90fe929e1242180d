// A viewer of a console served on a Unix socket, as `socat -,raw,echo=0 UNIX-CONNECT:PATH` in an
// 80 x 25 terminal is: what the console sends is read into a terminal model (libvterm), what
// the test types goes to the console as the viewer's keys. Every wait has a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace console_test {

class console_viewer {
  public:
    // Run between two reads of a wait: an in-process test's safe points, so that the console
    // under test serves the viewer. Nothing for a program of its own.
    using meanwhile_fn = std::function<void()>;

    console_viewer();
    ~console_viewer();
    console_viewer(const console_viewer&) = delete;
    console_viewer& operator=(const console_viewer&) = delete;

    // Connects to the socket at `path`, trying again until it is there or the deadline passes.
    bool connect(const std::string& path, std::chrono::milliseconds deadline);
    bool connected() const { return fd_ >= 0; }
    // The kernel's buffer for what arrives: small, so that a viewer that stops reading is full
    // after a few pages.
    void set_receive_buffer(int bytes);

    void send(std::string_view bytes);
    // Reads until cond holds, the console lets the viewer go, or the deadline passes.
    bool wait_for(const std::function<bool(const console_viewer&)>& cond,
                  std::chrono::milliseconds deadline, const meanwhile_fn& meanwhile = {});
    bool wait_for_text(std::string_view text, std::chrono::milliseconds deadline,
                       const meanwhile_fn& meanwhile = {});
    // Reads until the console lets the viewer go (end of what it sent); false at the deadline.
    bool wait_let_go(std::chrono::milliseconds deadline, const meanwhile_fn& meanwhile = {});
    bool let_go() const { return ended_; }
    void close();

    std::string row_text(int row) const; // 1-25 as shown, trailing blanks removed
    std::string screen_text() const;     // every row, each followed by "\n"
    // Everything received, and what arrived since the last call.
    const std::string& received() const { return received_; }
    std::string take_new();

  private:
    void read_available(int timeout_ms);

    int fd_ = -1;
    bool ended_ = false;
    std::string received_;
    std::size_t taken_ = 0;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

} // namespace console_test
