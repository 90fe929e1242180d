// Queueing text for the caller on the serial port's transmit queue. Internal to the output module.
#pragma once

#include <string_view>

namespace halyard {

// True while a caller is on the line (baud_rate is not the local value).
bool caller_on_line();

// Queues plain characters of a text body: whatever fits goes at once; when the queue is full the
// rest waits for room, testing the carrier while it waits, so nothing is dropped.
void queue_plain_text(std::string_view text);

// send_to_caller after its carrier test: waits until the whole text fits in the queue (a text
// longer than the queue goes in pieces), then queues it.
void queue_text(std::string_view text);

// A code's or macro's bytes whose carrier test was made (held) and the plain characters that
// follow them in a text body: one piece for the port when the queue has room for both at once;
// otherwise queue_text of the held bytes, then queue_plain_text of the characters, as each goes
// on its own.
void queue_held_and_plain(std::string_view held, std::string_view plain);

} // namespace halyard
