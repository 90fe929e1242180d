#include "toolkit/session/state_reset.hpp"

#include <vector>

namespace halyard {

namespace {

// Made on first use: modules register while the program's statics are initialised, in any order.
std::vector<state_reset>& resets() {
    static std::vector<state_reset> registered;
    return registered;
}

} // namespace

bool add_state_reset(state_reset reset) {
    resets().push_back(reset);
    return true;
}

void reset_toolkit_modules() {
    for (state_reset reset : resets())
        reset();
}

} // namespace halyard
