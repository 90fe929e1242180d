// The family parts of the drop-file readers and writers, working on bytes and lines already in
// memory, and the values each family keeps from its reader for its writer.
#pragma once

#include "toolkit/dropfile/dropfiles.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace halyard {

// Values a reader keeps only so that its writer can put them back.
struct dropfile_state {
    std::vector<std::uint8_t> pcboard_kept; // PCBOARD.SYS bytes 121-124
    std::string door_sys_line_25;           // 10 characters
    std::int64_t callinfo_line_9 = 0, callinfo_line_13 = 0, callinfo_line_24 = 0;
    double callinfo_line_14 = 0;
    std::string callinfo_line_21; // 10 characters
    // The caller's line a drop file hands over for COM1 (a line setting such as "fd:5,telnet"),
    // attached unless COM1 has a line of its own; "" when the file hands none over.
    std::string caller_line;
};

extern dropfile_state dropfile;
void reset_dropfile_state();

// The PCBOARD.SYS record: bytes 0-127 of the file.
constexpr std::size_t pcboard_record_size = 128;

// Field reading: the record or the lines into the caller record. Malformed values raise
// pc::run_time_error (6 for a number beyond 32 bits, 62 for a file that is too short).
void read_pcboard_14_record(std::span<const std::uint8_t> record);
// The older layout names no port: PCB121 is a caller on COM1, PCB122 on COM2.
void read_pcboard_12_record(std::span<const std::uint8_t> record, bbs family);
void read_door_sys_lines(const text_lines& file);
void read_callinfo_lines(const text_lines& file);
void read_dorinfo_lines(const text_lines& file);
// DOOR32.SYS: comm type 0 is a local session; any other puts the caller on COM1, type 2 (telnet)
// on the socket at the descriptor of line 2 (caller_line).
void read_door32_lines(const text_lines& file);

// Rewriting: the BBS's file as it stands now, turned into the file to write back.
std::vector<std::uint8_t> rewrite_pcboard_14(std::vector<std::uint8_t> file);
std::vector<std::uint8_t> rewrite_pcboard_12(std::vector<std::uint8_t> file);
text_lines rewrite_door_sys(const text_lines& file);
text_lines rewrite_callinfo(const text_lines& file);
text_lines rewrite_dorinfo(const text_lines& file);

} // namespace halyard
