// The sysop's extended keys of the local keyboard.
#include "toolkit/input/input.hpp"

namespace halyard {

// No sysop key has an action in this version of the toolkit: every extended key is ignored and
// the input wait goes on.
void sysop_key(std::string_view key, std::int64_t& inactivity_deadline) {
    (void)key;
    (void)inactivity_deadline;
}

} // namespace halyard
