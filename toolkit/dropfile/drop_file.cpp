// The choice of reader and writer by family, and the drop file's name on their run-time errors.
#include "pc/core/run_time_error.hpp"
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/session/startup_settings.hpp"

namespace halyard {

dropfile_state dropfile;

void reset_dropfile_state() {
    dropfile = dropfile_state{};
}

namespace {

using family_step = void (*)();

struct family {
    void (*reader)();
    void (*writer)();
};

// The family of a bbs_type; nullptr for "LOCAL" (and anything that names no drop file).
const family* family_of(std::string_view bbs_type) {
    static constexpr family pcboard_14{read_pcboard_14, write_pcboard_14};
    static constexpr family pcboard_12{read_pcboard_12, write_pcboard_12};
    static constexpr family door_sys{read_door_sys, write_door_sys};
    static constexpr family callinfo{read_callinfo, write_callinfo};
    static constexpr family dorinfo{read_dorinfo, write_dorinfo};
    if (bbs_type == "PCB14") return &pcboard_14;
    if (bbs_type.substr(0, 5) == "PCB12") return &pcboard_12;
    if (bbs_type == "DOORSYS") return &door_sys;
    if (bbs_type == "WILDCAT") return &callinfo;
    if (bbs_type == "RBBS") return &dorinfo;
    return nullptr;
}

// Runs a family step; an error that does not say which file it hit is given the drop file's name.
void on_drop_file(family_step step) {
    try {
        step();
    } catch (const pc::run_time_error& error) {
        if (!error.detail().empty()) throw;
        throw pc::run_time_error(error.number(), startup.drop_file_path);
    }
}

} // namespace

void read_drop_file() {
    if (const family* chosen = family_of(startup.bbs_type)) on_drop_file(chosen->reader);
}

void write_drop_file() {
    if (const family* chosen = family_of(startup.bbs_type)) on_drop_file(chosen->writer);
}

} // namespace halyard
