#include "pc/dos/log.hpp"

#include "pc/console/console.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace pc::dos {

namespace {
std::optional<bool> console_for_test;
} // namespace

bool sysop_console_present() {
    if (console_for_test) return *console_for_test;
    return console::attached();
}

void set_sysop_console_for_test(std::optional<bool> present) {
    console_for_test = present;
}

void report_to_log(std::string_view text) {
    // A console socket nobody is connected to is seen by no one: a failure that ends the program
    // would be gone with it.
    if (console_for_test ? *console_for_test : console::watched()) return;
    std::string line = program_invocation_name;
    line += ": ";
    for (char c : text)
        line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // a log that is gone or full is not waited for
        written += static_cast<std::size_t>(n);
    }
}

} // namespace pc::dos
