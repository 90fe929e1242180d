// libFuzzer target for the colour-code and macro scanner: any bytes through print_codes to a
// caller on a scripted line at COM1, on a headless scripted machine. The first byte picks a plain
// or an ANSI terminal; the rest is the text. The caller's line holds a key for every prompt a
// macro can show (@MORE@, @WAIT@), the carrier stays up and the clock stands still with the
// time limit far away, so no input can end the program. Checked: a plain terminal receives no
// escape sequence the text did not hold itself, and the local cursor stays in the main window.
#include "pc/core/safe_point.hpp"
#include "pc/hw/hardware.hpp"
#include "tests/support/scripted_line.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/toolkit_state.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr char escape = 27;
constexpr int main_top = 1, main_bottom = 23, left = 1, right = 80;
// More keys than any input can have prompts ("C" answers a More prompt with "continuous" and is
// any key to the Press-a-key prompt).
constexpr std::size_t prompt_keys = 8192;

struct session {
    halyard::test::toolkit_state_guard toolkit_reset;
    pc::test::scripted_machine machine{12, 0, 0};
    pc::test::scripted_line line;

    explicit session(halyard::graphics graphics) {
        pc::attach_com_port(0, &line);
        halyard::startup.bbs_name = "The Harbour";
        halyard::caller.caller_name = "JOHN SMITH";
        halyard::caller.caller_first_name = "JOHN";
        halyard::caller.comm_port = 1;
        halyard::caller.baud_rate = 2400;
        halyard::caller.graphics_mode = graphics;
        halyard::caller.logoff_minute = halyard::session_minute() + 600;
        halyard::caller.minutes_left = 600;
        if (halyard::port_open(1, 2400, halyard::parity_code::none, 1, 8) !=
            halyard::port_status::ok)
            std::abort();
        line.feed(std::string(prompt_keys, 'C'));
    }
    ~session() {
        halyard::port_close(1);
        pc::detach_line_backend(&line);
    }

    // Everything queued for the caller, once the port's interrupt has emptied the queue.
    std::string received() {
        for (;;) {
            int sent = 0, queued = 0;
            if (halyard::port_tx_status(1, sent, queued) != halyard::port_status::ok) break;
            if (queued == 0) break;
            pc::safe_point();
        }
        return line.take_sent();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const halyard::graphics graphics =
        (data[0] & 1) ? halyard::graphics::ansi : halyard::graphics::plain;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::optional<session> s;
    s.emplace(graphics);

    halyard::print_codes(text);
    const std::string sent = s->received();

    if (graphics == halyard::graphics::plain && text.find(escape) == std::string_view::npos &&
        sent.find(escape) != std::string::npos)
        std::abort(); // a colour sequence reached a plain terminal
    int row = 0, column = 0;
    halyard::local_cursor(row, column);
    if (halyard::startup.active_window == 1 &&
        (row < main_top || row > main_bottom || column < left || column > right))
        std::abort();
    return 0;
}
