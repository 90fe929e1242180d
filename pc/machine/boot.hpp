// The PC's power-on and a program's run. boot() reads the machine settings (a bad PC_ variable is
// a clear message and exit code 1), sets up memory, BIOS, DOS, hardware and console, then runs
// the program's main. An uncaught run-time error is reported on the local screen and ends the
// program; the console is restored on every way out.
#pragma once

namespace pc {

using program_main = int (*)(int argc, char** argv);

int boot(int argc, char** argv, program_main main_fn);

// The command tail as DOS hands it over: the arguments joined with single blanks.
const char* command_tail();

} // namespace pc
