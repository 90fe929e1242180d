// The table of the BBS families, and the reading and rewriting of the drop file of the one chosen.
#include "pc/core/run_time_error.hpp"
#include "pc/dos/files.hpp"
#include "pc/lines/lines.hpp"
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/dropfile/text_items.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/state_reset.hpp"

#include <array>

namespace halyard {

dropfile_state dropfile;

void reset_dropfile_state() {
    dropfile = dropfile_state{};
}

namespace {
[[maybe_unused]] const bool state_reset_registered = add_state_reset(reset_dropfile_state);
} // namespace

namespace {

using bytes = std::vector<std::uint8_t>;

text_lines lines_of(std::span<const std::uint8_t> file) {
    return split_text_lines(
        std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

bytes bytes_of(const text_lines& file) {
    const std::string text = join_lines(file);
    return bytes(text.begin(), text.end());
}

// A family of text lines: its field reading and rewriting on the lines of the file's bytes.
template <void (*read_lines)(const text_lines&)>
void read_text(std::span<const std::uint8_t> file) {
    read_lines(lines_of(file));
}
template <text_lines (*rewrite_lines)(const text_lines&)> bytes rewrite_text(bytes file) {
    return bytes_of(rewrite_lines(lines_of(file)));
}

void read_pcboard_121(std::span<const std::uint8_t> file) {
    read_pcboard_12_record(file, bbs::pcb121);
}
void read_pcboard_122(std::span<const std::uint8_t> file) {
    read_pcboard_12_record(file, bbs::pcb122);
}

constexpr std::size_t whole_file = 0;

constexpr std::array<drop_file_family, 8> families{{
    {bbs::pcb14, "PCB14", false, "PCBOARD.SYS", false, read_pcboard_14_record, rewrite_pcboard_14,
     pcboard_record_size},
    {bbs::local, "LOCAL", true, "", false, nullptr, nullptr, whole_file},
    {bbs::pcb121, "PCB121", true, "", false, read_pcboard_121, rewrite_pcboard_12,
     pcboard_record_size},
    {bbs::pcb122, "PCB122", true, "", false, read_pcboard_122, rewrite_pcboard_12,
     pcboard_record_size},
    {bbs::door_sys, "DOORSYS", true, "DOOR.SYS", false, read_text<read_door_sys_lines>,
     rewrite_text<rewrite_door_sys>, whole_file},
    {bbs::rbbs, "RBBS", true, "DORINFO", true, read_text<read_dorinfo_lines>,
     rewrite_text<rewrite_dorinfo>, whole_file},
    {bbs::wildcat, "WILDCAT", true, "CALLINFO.BBS", false, read_text<read_callinfo_lines>,
     rewrite_text<rewrite_callinfo>, whole_file},
    // Never written back: the BBS does not read it again.
    {bbs::door32, "DOOR32", true, "DOOR32.SYS", false, read_text<read_door32_lines>, nullptr,
     whole_file},
}};

// COM1, where a drop file that hands over the caller's line puts it.
constexpr int caller_com_index = 0;

// The line the drop file handed over, on COM1 unless the sysop gave COM1 a line of its own.
void attach_caller_line() {
    if (dropfile.caller_line.empty()) return;
    try {
        pc::lines::attach_line(caller_com_index, dropfile.caller_line);
    } catch (const pc::lines::line_open_error& error) {
        throw pc::run_time_error(pc::rte::bad_file_number,
                                 startup.drop_file_path + ": " + error.what());
    }
}

// Runs a family step on the drop file; an error that does not say which file it hit is given the
// drop file's name.
template <typename Step> void on_drop_file(Step step) {
    try {
        step(startup.drop_file_path);
    } catch (const pc::run_time_error& error) {
        if (!error.detail().empty()) throw;
        throw pc::run_time_error(error.number(), startup.drop_file_path);
    }
}

} // namespace

std::span<const drop_file_family> drop_file_families() {
    return families;
}

const drop_file_family& family_of(bbs type) {
    for (const drop_file_family& family : families)
        if (family.type == type) return family;
    return families.front();
}

void read_drop_file() {
    const drop_file_family& family = family_of(startup.bbs_type);
    if (family.read == nullptr) return;
    on_drop_file([&](const std::string& path) {
        pc::dos::remove_stale_replacements(path);
        family.read(pc::dos::read_whole_file(path));
        attach_caller_line();
    });
}

void write_drop_file() {
    const drop_file_family& family = family_of(startup.bbs_type);
    if (family.rewrite == nullptr) return;
    on_drop_file([&](const std::string& path) {
        bytes rewritten = family.rewrite(pc::dos::read_whole_file(path));
        if (family.record_in_place == whole_file) {
            pc::dos::replace_file(path, rewritten);
        } else {
            rewritten.resize(family.record_in_place);
            pc::dos::replace_file_start(path, rewritten);
        }
    });
}

} // namespace halyard
