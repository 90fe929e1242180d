// Inside pc/hw: setting the interrupt flag without a safe point, as IRET restores the flags on
// return from a handler the delivery loop is already running.
#pragma once

namespace pc::hw {

void set_interrupt_flag(bool enabled);

} // namespace pc::hw
