/*
 * Builds new strings from views, leaving the caller's text unchanged, and asks DOS whether a name
 * exists; the helpers share no state.
 */
#include "toolkit/session/text_helpers.hpp"

#include "pc/core/run_time_error.hpp"
#include "pc/dos/files.hpp"

#include <algorithm>
#include <string>

namespace halyard {

std::string trim_blanks(std::string_view text) {
    std::size_t first = text.find_first_not_of(' ');
    // Empty or all-blank text stops here, since substr would throw with npos as its start.
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::string delete_range(std::string_view text, int first, int last) {
    const int length = static_cast<int>(text.size());
    std::string result;
    if (first > 1)
        result = std::string(text.substr(0, static_cast<std::size_t>(std::min(first - 1, length))));
    // 1-based `last` is also the 0-based index of the first character kept after the gap: "ABCDE"
    // with 2, 3 gives "A" + "DE".
    if (last < length && last >= 0) result += text.substr(static_cast<std::size_t>(last));
    return result;
}

// The sign column lets messages join it straight to a word: "port" with 2 gives "port 2".
std::string number_text(long long value) {
    return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

std::string upper_case(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

bool file_exists(std::string_view name) {
    pc::dos::find_data found;
    int error = 0;
    try {
        error = pc::dos::find_first(name, pc::dos::attribute::any, found);
    } catch (const pc::run_time_error&) {
        // Only "not found" answers count as absent; every other failure shows up when the file
        // is opened.
        return true;
    }
    return error != pc::dos::dos_error::file_not_found &&
           error != pc::dos::dos_error::no_more_files;
}

} // namespace halyard
