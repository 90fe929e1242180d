// Connecting the caller record to the serial port: opening the caller's port with the IRQ and
// address options and the locked rate, and the pause that keeps watching the carrier.
#pragma once

#include <string_view>

namespace halyard {

// Called by each reader when baud_rate <> 1. On failure shows its message and ends the program.
void open_caller_port(std::string_view irq_option, std::string_view address_option);
// Waits whole seconds testing the carrier; a lost carrier closes the door (does not return).
void carrier_pause(int seconds);
// The driver's rate code for a rate in bit/s (38400 -384, 57600 -576, 115200 -1152).
int rate_code_for(long rate);

} // namespace halyard
