// A program's run on the stand-in PC. run_program() powers the PC on as the machine settings say
// (a bad PC_ variable, or a line that cannot be opened, is a clear message and exit code 1):
// memory, hardware, BIOS, DOS, the host lines on their COM ports and the console; then it runs the
// program's main. An uncaught run-time error is reported on the local screen and ends the
// program; the console and the lines are restored on every way out.
#pragma once

namespace pc {

using program_main = int (*)(int argc, char** argv);

[[noreturn]] void run_program(int argc, char** argv, program_main main_fn);

} // namespace pc
