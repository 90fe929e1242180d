// libFuzzer target for one drop-file family: any bytes as the family's file, through the field
// reading and the rewrite. Run-time errors are the readers' answer to a bad file; anything else
// (a crash, a hang, an access out of bounds) is a fault.
#include "pc/core/clock.hpp"
#include "pc/core/run_time_error.hpp"
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/dropfile/text_items.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

constexpr int ten_o_clock = 10 * 3600;

// Splitting a text file into lines loses nothing: joined again, the lines are the same bytes.
// (The PCBOARD.SYS target reads a binary record and has no lines.)
[[maybe_unused]] void lines_join_back(std::string_view text) {
    if (halyard::join_lines(halyard::split_text_lines(text)) != text) std::abort();
}

template <typename Step> void run(Step step) {
    try {
        step();
    } catch (const pc::run_time_error&) {
    }
}

void one_input(const std::uint8_t* data, std::size_t size) {
    using namespace halyard;
    std::string_view text(reinterpret_cast<const char*>(data), size);
#if defined(DROPFILE_FUZZ_PCBOARD)
    // The first byte chooses the layout; the rest is the file.
    if (size == 0) return;
    std::vector<std::uint8_t> file(data + 1, data + size);
    bool older = (data[0] & 1) != 0;
    startup.bbs_type = older ? bbs::pcb121 : bbs::pcb14;
    run([&] {
        if (older)
            read_pcboard_12_record(file, startup.bbs_type);
        else
            read_pcboard_14_record(file);
    });
    run([&] { older ? rewrite_pcboard_12(file) : rewrite_pcboard_14(file); });
#elif defined(DROPFILE_FUZZ_DOOR_SYS)
    lines_join_back(text);
    run([&] { read_door_sys_lines(split_text_lines(text)); });
    run([&] { rewrite_door_sys(split_text_lines(text)); });
#elif defined(DROPFILE_FUZZ_CALLINFO)
    lines_join_back(text);
    run([&] { read_callinfo_lines(split_text_lines(text)); });
    run([&] { rewrite_callinfo(split_text_lines(text)); });
#elif defined(DROPFILE_FUZZ_DORINFO)
    lines_join_back(text);
    run([&] { read_dorinfo_lines(split_text_lines(text)); });
    run([&] { rewrite_dorinfo(split_text_lines(text)); });
#elif defined(DROPFILE_FUZZ_DOOR32)
    lines_join_back(text);
    run([&] { read_door32_lines(split_text_lines(text)); });
#else
#error "choose a family"
#endif
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool clock_set = (pc::clock::use_scripted_clock(ten_o_clock), true);
    (void)clock_set;
    halyard::reset_caller_record();
    halyard::reset_dropfile_state();
    halyard::reset_startup_settings();
    one_input(data, size);
    return 0;
}
