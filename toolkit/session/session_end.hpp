// The one way a session ends. Every part of the toolkit that ends a session (a lost carrier, the
// time used up, keyboard inactivity, the sysop's return key) calls end_session(); the close
// registers itself as the procedure that runs, the way the stand-in's hang-up handler is
// registered. Nothing below the close calls it by name.
#pragma once

namespace halyard {

// A procedure that ends the program and never returns.
using session_end_procedure = void (*)();

// Makes the procedure the session's end; returns the one it replaces (nullptr for none).
session_end_procedure set_session_end(session_end_procedure procedure);
session_end_procedure session_end();

// Runs the registered end. With none registered (start-up has not finished) the program ends with
// exit code 0, as every start-up failure does.
[[noreturn]] void end_session();

} // namespace halyard
