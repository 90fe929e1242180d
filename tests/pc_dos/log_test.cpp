// The log line written when nobody watches the sysop's screen.
#include "pc/dos/log.hpp"
#include "tests/support/scripted_machine.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

namespace dos = pc::dos;

// What reaches the standard error: read through a pipe put in its place for the call.
std::string stderr_of(void (*call)()) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    call();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return text;
}

TEST(log_line, with_no_console_one_line_goes_to_standard_error) {
    pc::test::scripted_machine m;
    dos::set_sysop_console_for_test(false);
    EXPECT_FALSE(dos::sysop_console_present());
    const std::string text = stderr_of(
        [] { dos::report_to_log("Configuration file ( X.CFG ) not found!\r\nsecond\tpart"); });
    EXPECT_EQ(text, std::string(program_invocation_name) +
                        ": Configuration file ( X.CFG ) not found!  second part\n");
    // Someone watches: the message stays on the screen.
    dos::set_sysop_console_for_test(true);
    EXPECT_EQ(stderr_of([] { dos::report_to_log("Error -2 opening comm port"); }), "");
}

} // namespace
