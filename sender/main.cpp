// portsend: sends files unaltered out of a serial port through the FOSSIL driver.
#include "sender/portsend.hpp"

#include "pc/machine/boot.hpp"

int main(int argc, char** argv) {
    return pc::boot(argc, argv, portsend::portsend_main);
}
