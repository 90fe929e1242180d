#include "tests/support/toolkit_state.hpp"

#include "pc/machine/reset.hpp"
#include "toolkit/session/state_reset.hpp"

namespace halyard::test {

void reset_toolkit_state() {
    pc::reset_machine();
    reset_toolkit_modules();
}

} // namespace halyard::test
