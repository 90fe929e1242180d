/*
 * Defines the one settings object the toolkit shares and registers a reset that reassigns its
 * default member values.
 */
#include "toolkit/session/startup_settings.hpp"

#include "toolkit/session/state_reset.hpp"

namespace halyard {

startup_settings startup;

void reset_startup_settings() {
    startup = startup_settings{};
}

namespace {
[[maybe_unused]] const bool state_reset_registered = add_state_reset(reset_startup_settings);
} // namespace

} // namespace halyard
