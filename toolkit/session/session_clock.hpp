// The session clock: the caller's time on one continuous scale from the midnight of the day the
// session began, going on past 1440 minutes (86400 seconds) after midnight.
//
// The logoff minute is set once, when the caller record is filled (entry minute + minutes allowed,
// possibly 1440 or more), and moved only by time given back. On the same scale a session whose end
// falls after midnight neither gains a day nor loses its time-up when no check happens to fall
// inside its last minute.
#pragma once

#include <cstdint>
#include <string>

namespace halyard {

// Seconds and minutes since the entry day's midnight, going past 86400 and 1440.
std::int64_t session_second();
long session_minute();

// The clock's "hh:mm" (24-hour), from one clock read.
std::string clock_text();

// The caller's time starts: logoff_minute = now + minutes_allowed, minutes_left from it, and the
// entry time ("hh:mm" of the clock).
void start_session_clock();

// Whole minutes left until the logoff minute, 0 once it has passed. Changes nothing.
long minutes_left_now();
// caller.minutes_left = minutes_left_now(), returned: the minutes the time checks go by and the
// status line shows. The one place that keeps the caller record's copy current.
long update_minutes_left();

// The whole minutes since a chat began (a session second) given back: added to the logoff minute
// and to the time credit the BBS is told about.
void credit_chat_time(std::int64_t start_second);

} // namespace halyard
