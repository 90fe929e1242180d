// A private scratch directory for the running program. Many nodes run one installed program from
// a directory they share and often may not write, so what a program keeps for itself while it runs
// (the screen it saves around a child program) goes here instead: a directory of its own, made at
// the first use under $TMPDIR (an absolute path; /tmp otherwise) with mode 0700, and removed with
// the files in it when the program ends, whatever way it ends (its own end, a run-time error, a
// hang-up signal). A program killed outright (SIGKILL) leaves it behind for the system's cleaning
// of the temporary directory.
#pragma once

#include <string>

namespace pc::dos {

// The directory as a DOS name that ends in a separator, so that a file name can follow it
// ("/tmp/lyrafon.Ab12Cd/" + "HY40.BSV"). The same directory for the whole run. Throws the run-time
// error of a directory that cannot be made (76 when $TMPDIR does not exist, 70 when it may not be
// written, ...).
std::string scratch_directory();

// Removes the directory and its files now and forgets it (the program's end runs it).
void remove_scratch_directory();
// The same, and the end hook forgotten with the rest of the program state; for the machine's reset.
void reset_scratch_directory();

} // namespace pc::dos
