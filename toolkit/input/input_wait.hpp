// The input wait: the turns a prompt runs while it waits for a key. Each turn keeps the caller's
// time, enforces the keyboard inactivity limit, keeps the status line current, hands the sysop's
// extended keys on, and reads one key from the local keyboard or else from the line.
#pragma once

#include <cstdint>
#include <string>

namespace halyard {

// Belongs to one wait.
struct input_wait {
    // Session second (continuous past midnight) at which the wait ends for inactivity.
    std::int64_t inactivity_deadline = 0;
    // The clock ("hh:mm") and minutes left the status line was last drawn for; "" and 0 at the
    // start, so the first turn always draws it.
    std::string shown_clock;
    long shown_minutes = 0;
};

enum class key_side { local, line };

struct waited_key {
    std::string key;
    key_side side = key_side::local;
};

void begin_input_wait(input_wait& wait);
// The limit counts again from now: after an accepted character, or the sysop's return.
void restart_inactivity_limit(input_wait& wait);
// One turn. True with a key for the line editor; false when the turn ended without one. Does not
// return when the time or the inactivity limit ends the session, or the carrier is lost.
bool input_wait_turn(input_wait& wait, waited_key& out);

} // namespace halyard
