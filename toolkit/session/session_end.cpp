#include "toolkit/session/session_end.hpp"

#include "pc/dos/dos.hpp"
#include "toolkit/session/state_reset.hpp"

namespace halyard {

namespace {

session_end_procedure registered = nullptr;

// No end registered: start-up has not finished.
[[maybe_unused]] const bool state_reset_registered = add_state_reset([] { registered = nullptr; });

} // namespace

session_end_procedure set_session_end(session_end_procedure procedure) {
    const session_end_procedure previous = registered;
    registered = procedure;
    return previous;
}

session_end_procedure session_end() {
    return registered;
}

void end_session() {
    if (registered != nullptr) registered();
    // A registered end never comes back; if one did, the session still ends here.
    pc::dos::end_program(0);
}

} // namespace halyard
