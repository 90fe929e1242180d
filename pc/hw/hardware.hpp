// The machine's hardware: 8259 pair, timer tick, UARTs at their COM bases. install_hardware()
// sets power-on state and installs the interrupt delivery that safe points run.
#pragma once

namespace pc {

void install_hardware();

} // namespace pc
