// The caller's port set up from the caller record: opened with the IRQ and address options and
// the locked rate once the record is filled, and the pause that keeps watching its carrier.
#pragma once

#include <string_view>

namespace halyard {

// Run by start-up when baud_rate <> 1. On failure shows its message and ends the program.
void open_caller_port(std::string_view irq_option, std::string_view address_option);
// Waits whole seconds testing the carrier; a lost carrier ends the session (does not return).
void carrier_pause(int seconds);
// The driver's rate code for a rate in bit/s (38400 -384, 57600 -576, 115200 -1152).
int rate_code_for(long rate);

} // namespace halyard
