// Queueing text for the caller on the serial port's transmit queue. Internal to the output module.
#pragma once

#include <string_view>

namespace halyard {

// True while a caller is on the line (baud_rate is not the local value).
bool caller_on_line();

// Queues plain characters of a text body: whatever fits goes at once; when the queue is full the
// rest waits for room, testing the carrier while it waits, so nothing is dropped.
void queue_plain_text(std::string_view text);

} // namespace halyard
