/*
 * Holds the one shared caller record, gives it its start values and splits the caller's name. The
 * reset runs during static initialisation and is also handed to add_state_reset. Both splitters
 * read caller.caller_name and write the parts back into the record, so the full name must be set
 * first.
 */
#include "toolkit/session/caller_record.hpp"

#include "toolkit/session/state_reset.hpp"

namespace halyard {

// Must stay defined above start_values: objects in one source file are initialised in order, and
// that initialiser writes to this record.
caller_record caller;

std::string fixed_text(std::string_view value, int width) {
    std::string text(value.substr(0, static_cast<std::size_t>(width)));
    text.resize(static_cast<std::size_t>(width), ' ');
    return text;
}

void reset_caller_record() {
    caller = caller_record{};
    auto zero_bytes = [](int width) { return std::string(static_cast<std::size_t>(width), '\0'); };
    caller.city = zero_bytes(field_width::city);
    caller.password = zero_bytes(field_width::password);
    caller.data_phone = zero_bytes(field_width::data_phone);
    caller.home_phone = zero_bytes(field_width::home_phone);
    caller.last_date_on = zero_bytes(field_width::last_date_on);
    caller.last_time_on = zero_bytes(field_width::last_time_on);
    caller.expiration_date = zero_bytes(field_width::expiration_date);
    caller.expert_mode = zero_bytes(field_width::expert_mode);
    caller.protocol = zero_bytes(field_width::protocol);
    caller.conferences = zero_bytes(field_width::conferences);
}

namespace {
// Fixed-width fields start as zero bytes even before the first reset.
[[maybe_unused]] const bool start_values = (reset_caller_record(), true);
[[maybe_unused]] const bool state_reset_registered = add_state_reset(reset_caller_record);
} // namespace

void split_name_pcb() {
    const std::string& name = caller.caller_name;
    std::size_t blank = name.find(' ');
    if (blank == std::string::npos) {
        // The last name is not touched here, so it is empty only if it was empty before the call.
        caller.caller_first_name = name;
        return;
    }
    caller.caller_first_name = name.substr(0, blank);
    caller.caller_last_name = name.substr(blank + 1);
}

void split_name_doorsys() {
    const std::string& name = caller.caller_name;
    std::size_t blank = name.find(' ');
    if (blank == std::string::npos) {
        caller.caller_first_name = name;
        caller.caller_last_name = name;
        return;
    }
    // The blank lands in both parts: "ANN LEE" gives "ANN " and " LEE".
    caller.caller_first_name = name.substr(0, blank + 1);
    caller.caller_last_name = name.substr(blank);
}

} // namespace halyard
