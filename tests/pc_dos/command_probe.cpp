// A small program for the end-to-end tests of the command interpreter: runs its command tail as a
// DOS command line, then says so on its standard output and waits for a key.
#include "pc/bios/bios.hpp"
#include "pc/dos/command.hpp"
#include "pc/dos/dos.hpp"
#include "pc/machine/run.hpp"

namespace {

int probe_main(int, char**) {
    pc::dos::write_stdout("probe running\r\n");
    int code = pc::dos::run_command_line(pc::dos::command_tail());
    pc::dos::write_stdout("probe back, code " + std::to_string(code) + "\r\n");
    pc::bios::read_key();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    pc::run_program(argc, argv, probe_main);
}
