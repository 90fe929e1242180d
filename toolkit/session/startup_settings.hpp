// The start-up settings: what the command line and the configuration file said, the drop-file
// family chosen, and the few machine facts start-up found (video segment, network mode). Start-up
// fills them once; the whole toolkit reads them.
#pragma once

#include <cstdint>
#include <string>

namespace halyard {

// The BBS family, bbs_type: which drop file is read at start-up and written back at the close
// (toolkit/dropfile/dropfiles.hpp has each family's word, file name, reader and writer).
enum class bbs { pcb14, pcb121, pcb122, door_sys, wildcat, rbbs, door32, local };

struct startup_settings {
    bbs bbs_type = bbs::pcb14;
    std::string drop_file_path;   // configuration line 1
    std::string bbs_name;         // line 2
    std::string sysop_first_name; // line 3
    std::string sysop_last_name;  // line 4
    std::int32_t locked_baud = 0;
    bool network_mode = false;
    std::uint16_t video_segment = 0xB800;
    int active_window = 1;
    std::string door_start_time; // "hh:mm"
    std::string irq_option;      // whole "IRQ=" word, "" when not given
    std::string address_option;  // whole "ADDR=&H" word, "" when not given
};

extern startup_settings startup;
void reset_startup_settings();

} // namespace halyard
