// The carrier watch and the small key operations on both sides: the line through the serial
// driver, the local keyboard through the BIOS.
#include "toolkit/input/input.hpp"
#include "toolkit/input/key_codes.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/state_reset.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/program.hpp"

#include <algorithm>
#include <array>
#include <deque>

namespace halyard {

input_state input;

void reset_input_state() {
    input = input_state{};
}

namespace {
[[maybe_unused]] const bool state_reset_registered = add_state_reset(reset_input_state);
} // namespace

namespace {

bool local_session() {
    return caller.baud_rate == local_baud;
}

int caller_port() {
    return static_cast<int>(caller.comm_port);
}

// Runs at the stand-in's first safe point after the signal: only noted, since the session ends
// from the toolkit's own waits, not from inside a stand-in service.
void note_local_hang_up() {
    input.local_hang_up = true;
}

} // namespace

void watch_hang_up_of_local_caller() {
    // The stand-in's own handler is replaced, not passed on: for a local caller it would only end
    // the program, or drop the carrier of a line the session does not use.
    pc::set_hangup_handler(note_local_hang_up);
}

int carrier_present() {
    if (local_session()) return 1;
    // A port the driver refuses leaves every flag 0, which reads as no carrier.
    std::array<int, 8> flags{};
    port_modem_status(caller_port(), flags);
    return flags[key_code::modem_carrier_detect_bit] != 0 ? 1 : 0;
}

void carrier_test() {
    if (local_session()) {
        if (!input.local_hang_up) return;
        input.local_hang_up = false;
        carrier_loss();
    }
    if (carrier_present() == 1) {
        caller.carrier_lost = 0;
        return;
    }
    carrier_loss();
}

void carrier_loss() {
    set_local_colour(colour::light_red, colour::black);
    print_local("", 1);
    print_local("Carrier Dropped...", 1);
    // From here on the session is local: nothing more goes to the line.
    caller.carrier_lost = 1;
    caller.baud_rate = local_baud;
    end_session();
}

namespace {

// The next byte from the caller: a kept one first, else one from the receive ring; false when
// none waits.
bool next_line_byte(char& byte) {
    std::deque<char>& kept = input.typed_ahead;
    if (!kept.empty()) {
        byte = kept.front();
        kept.pop_front();
        return true;
    }
    int count = 0;
    port_rx_count(caller_port(), count);
    if (count <= 0) return false;
    std::string received;
    port_read(caller_port(), 1, received);
    if (received.empty()) return false;
    byte = received[0];
    return true;
}

} // namespace

int line_key_count() {
    // In a local session only a hang-up of the program is tested for.
    carrier_test();
    if (local_session()) return 0;
    int count = 0;
    port_rx_count(caller_port(), count);
    return static_cast<int>(input.typed_ahead.size()) + count;
}

void line_read_key(std::string& key) {
    if (local_session()) return;
    carrier_test();
    char byte = 0;
    while (next_line_byte(byte)) {
        const bool after_enter = input.line_after_enter;
        input.line_after_enter = byte == key_code::enter;
        // Terminals and telnet clients send Enter as CR LF or CR NUL: the byte after the CR
        // belongs to the same key, whether or not an outside program ran between the two. A lone
        // LF or NUL stays a key of its own.
        if (after_enter && (byte == key_code::line_feed || byte == key_code::extended_prefix))
            continue;
        key = std::string(1, byte);
        return;
    }
}

void keep_typed_ahead() {
    if (local_session()) return;
    std::deque<char>& kept = input.typed_ahead;
    std::string received;
    int count = 0;
    // More than a ring's worth of typing nobody read goes with the ring, as the driver drops what
    // a full ring cannot take.
    while (kept.size() < static_cast<std::size_t>(ring_size) &&
           port_rx_count(caller_port(), count) == port_status::ok && count > 0) {
        const int room = ring_size - static_cast<int>(kept.size());
        port_read(caller_port(), std::min(room, port_read_max), received);
        kept.insert(kept.end(), received.begin(), received.end());
    }
}

std::string line_inkey() {
    std::string key;
    if (line_key_count() > 0) line_read_key(key);
    return key;
}

std::string poll_key() {
    input.answer.clear();
    if (line_key_count() > 0) line_read_key(input.answer);
    // The sysop's key wins; a caller's character read in the same poll is dropped with it, since
    // either key ends the wait for "any key".
    std::string local = pc::bios::inkey();
    if (!local.empty()) input.answer = local;
    return input.answer;
}

void echo_key(std::string_view key) {
    print_local(key, 0);
    send_to_caller(key);
}

void erase_last_char(std::string& text) {
    if (text.empty()) return;
    text.pop_back();
    print_local(key_code::erase_sequence, 0);
    send_to_caller(key_code::erase_sequence);
}

} // namespace halyard
