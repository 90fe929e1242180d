// notemill: turns AdLib ROL songs into ORB music files by running two outside converters.
#include "converter/notemill.hpp"

#include "pc/machine/run.hpp"

namespace {

constexpr const char* usage =
    "Usage: notemill\n"
    "       notemill --help | --version\n"
    "Turns the AdLib ROL songs of the current directory into ORB music files for the Lyrafon\n"
    "door: asks for a song's name and runs the converters Convert and TUNEPACK on it.\n"
    "See notemill(1).\n";

constexpr const char* version = "notemill " LYRA_VERSION "\n";

} // namespace

int main(int argc, char** argv) {
    // Questions to the host program, answered before the PC powers on; otherwise the program
    // takes no arguments.
    pc::answer_host_questions(argc, argv, usage, version);
    pc::run_program(argc, argv, notemill::notemill_main);
}
