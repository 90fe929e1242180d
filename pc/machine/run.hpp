// A program's run on the stand-in PC. run_program() powers the PC on as the machine settings say
// (a bad PC_ variable, or a line that cannot be opened, is a clear message and exit code 1):
// memory, hardware, BIOS, DOS, the host lines on their COM ports and the console; then it runs the
// program's main. An uncaught run-time error is reported on the local screen and ends the
// program; the console and the lines are restored on every way out.
#pragma once

namespace pc {

using program_main = int (*)(int argc, char** argv);

[[noreturn]] void run_program(int argc, char** argv, program_main main_fn);

// The host's own questions, asked before the PC powers on: a first argument of --help writes the
// usage, --version the version line, to standard output, and the program ends with exit code 0
// (1 when standard output will not take the text). For any other arguments it returns.
void answer_host_questions(int argc, char** argv, const char* usage, const char* version);

} // namespace pc
