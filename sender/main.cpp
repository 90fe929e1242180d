// portsend: sends files unaltered out of a serial port through the FOSSIL driver.
#include "sender/portsend.hpp"

#include "pc/machine/run.hpp"

namespace {

constexpr const char* usage =
    "Usage: portsend PFILE [PFILE ...]\n"
    "       portsend --help | --version\n"
    "Sends each FILE byte for byte out of serial port P (0-3 for COM1-COM4) through the FOSSIL\n"
    "driver; a FILE not found is tried again with .orb appended. Example: portsend 0MENU.ORB\n"
    "The port's line is set by PC_COM1 .. PC_COM4. See portsend(1).\n";

constexpr const char* version = "portsend " LYRA_VERSION "\n";

} // namespace

int main(int argc, char** argv) {
    // Questions to the host program, answered before the PC powers on: no argument starting
    // with a dash names a port.
    pc::answer_host_questions(argc, argv, usage, version);
    pc::run_program(argc, argv, portsend::portsend_main);
}
