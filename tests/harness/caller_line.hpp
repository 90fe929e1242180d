// The caller's end of a serial line for a program under test: a socket pair whose other end the
// program inherits as a COM port (PC_COMn=fd:N, the way BBS software hands a door its caller's
// socket). The test reads what the program sends, keeps every byte received, answers, or hangs up.
// Every wait has a deadline and says whether it got what it waited for.
//
//   harness::caller_line caller;
//   harness::session door({.program = LYRAFON_PATH, .env = {{"PC_COM1", caller.setting()}}});
//   caller.program_started();
//   ASSERT_TRUE(caller.wait_for("Please choose filename", 20s)) << caller.received();
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace harness {

class caller_line {
  public:
    // The pair. The program's end is inherited by every program started until program_started();
    // the caller's end by none.
    caller_line();
    ~caller_line(); // closes whatever end is still open here
    caller_line(const caller_line&) = delete;
    caller_line& operator=(const caller_line&) = delete;

    // The COM port setting that gives a program its end: "fd:N", then the suffix (",telnet").
    std::string setting(std::string_view suffix = "") const;
    // The program runs: only it holds its end now, so its going away is the line's end.
    void program_started();

    // Reads until the text is among the bytes received; false when the program's end closed or
    // the deadline passed first.
    bool wait_for(std::string_view text, std::chrono::milliseconds deadline);
    // Reads until the program's end of the line is closed (by the program and every child that
    // held it); false at the deadline.
    bool wait_for_end(std::chrono::milliseconds deadline);

    // Sends all the bytes; a failure to send fails the test.
    void send(std::string_view bytes);
    // The caller hangs up: the caller's end is closed.
    void hang_up();

    const std::string& received() const { return received_; }
    bool ended() const { return ended_; }

  private:
    // One read of what is there within the time left; false when the time ran out.
    bool read_some(std::chrono::steady_clock::time_point until);

    int program_fd_ = -1;
    int caller_fd_ = -1;
    bool ended_ = false;
    std::string received_;
};

} // namespace harness
