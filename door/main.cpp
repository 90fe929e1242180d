#include "door/door.hpp"
#include "pc/machine/run.hpp"

namespace {

constexpr const char* usage =
    "Usage: lyrafon CONFIG [LOCAL] [PCB121 | PCB122 | DOORSYS | WILDCAT | RBBS | DOOR32]\n"
    "               [IRQ=n ADDR=&Hhhh] [PS2] [LOCKED:rate] [NETWORK]\n"
    "       lyrafon --help | --version\n"
    "The Lyrafon music door. CONFIG is its four-line configuration file: the drop file the BBS\n"
    "writes for this node, the board's name, the sysop's first and last name. Options are\n"
    "words in any case and order. The PC the door runs on is set by PC_ environment variables\n"
    "(PC_COM1=stdio, PC_DRIVE_C=/srv/bbs, PC_CONSOLE=unix:PATH, ...). See lyrafon(1).\n";

constexpr const char* version = "lyrafon " LYRA_VERSION "\n";

} // namespace

int main(int argc, char** argv) {
    // Questions to the host program, answered before the PC powers on; a configuration file by
    // either name is not plausible.
    pc::answer_host_questions(argc, argv, usage, version);
    pc::run_program(argc, argv, lyrafon::door_main);
}
