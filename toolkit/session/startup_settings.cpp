#include "toolkit/session/startup_settings.hpp"

namespace halyard {

startup_settings startup;

void reset_startup_settings() {
    startup = startup_settings{};
}

} // namespace halyard
