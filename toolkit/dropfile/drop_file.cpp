// The steps every drop-file reader shares, and the choice of reader and writer by family.
#include "pc/core/clock.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/dos/dos.hpp"
#include "toolkit/dropfile/caller_record.hpp"
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/port_setup.hpp"
#include "toolkit/setup/startup.hpp"

namespace halyard {

dropfile_state dropfile;

void reset_dropfile_state() {
    dropfile = dropfile_state{};
}

namespace {

constexpr std::size_t hours_and_minutes = 5; // "hh:mm" of "hh:mm:ss"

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
    const family* chosen = family_of(startup.bbs_type);
    if (chosen == nullptr) return;
    caller.data_bits = 8;
    caller.sysop_name = startup.sysop_first_name + " " + startup.sysop_last_name;
    const std::string& path = startup.drop_file_path;
    if (!file_exists(path)) {
        set_local_colour(colour::light_red, colour::black);
        print_local("Could not find ( " + path + " )!", 1);
        pc::dos::end_program(0);
    }
    on_drop_file(chosen->reader);
    if (caller.baud_rate != local_baud)
        open_caller_port(startup.irq_option, startup.address_option);
    caller.logoff_minute = session_minute() + caller.minutes_allowed;
    caller.minutes_left = minutes_left_now();
    caller.entry_time = pc::clock::time_text().substr(0, hours_and_minutes);
    output.current_foreground = colour::light_grey;
}

void write_drop_file() {
    if (const family* chosen = family_of(startup.bbs_type)) on_drop_file(chosen->writer);
}

} // namespace halyard
