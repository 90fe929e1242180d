#include "converter/notemill.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/dos/command.hpp"
#include "pc/dos/dos.hpp"
#include "pc/dos/files.hpp"

#include <algorithm>
#include <cctype>

namespace notemill {

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr char key_yes_lower = 'y';
constexpr char key_yes_upper = 'Y';
constexpr std::uint16_t key_character_mask = 0x00FF;

// The attribute byte of a colour on black: background in the high nibble.
constexpr std::uint8_t on_black(std::uint8_t foreground) {
    return foreground;
}

void write_text(std::string_view text, std::uint8_t foreground) {
    pc::bios::teletype(text, on_black(foreground));
}

void write_line(std::string_view text, std::uint8_t foreground) {
    std::string line(text);
    line += line_end;
    write_text(line, foreground);
}

bool name_before(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) <
               std::toupper(static_cast<unsigned char>(y));
    });
}

// Removes an intermediate file. One that is not there (the converter failed, or the name named
// no song) leaves nothing to remove, and a name that DOS would not take cannot name a file the
// converters made; neither stops the pass.
void remove_intermediate(const std::string& name) {
    try {
        pc::dos::delete_file(name);
    } catch (const pc::run_time_error& error) {
        switch (error.number()) {
        case pc::rte::file_not_found:
        case pc::rte::path_not_found:
        case pc::rte::bad_file_name:
            return;
        default:
            throw;
        }
    }
}

// Waits for one key without echo. An extended key has no character and counts as "any other
// key", which ends the run like N.
bool wants_another() {
    const std::uint16_t key = pc::bios::read_key();
    const char answer = static_cast<char>(key & key_character_mask);
    return answer == key_yes_lower || answer == key_yes_upper;
}

// The run's error handler: the title again and, when the listing found no ROL file, the reason.
void report_error(const pc::run_time_error& error) {
    write_line(title_line, colour::yellow);
    if (error.number() == pc::rte::file_not_found) {
        write_line(no_rol_files_message, colour::light_red);
    }
}

} // namespace

std::vector<std::string> rol_files() {
    std::vector<std::string> names;
    pc::dos::find_data entry;
    int result = pc::dos::find_first(rol_pattern, 0, entry);
    if (result == pc::dos::dos_error::path_not_found) {
        pc::raise_run_time_error(pc::rte::path_not_found, std::string(rol_pattern));
    }
    while (result == pc::dos::dos_error::none) {
        names.push_back(entry.name);
        result = pc::dos::find_next(entry);
    }
    if (names.empty()) pc::raise_run_time_error(pc::rte::file_not_found, std::string(rol_pattern));
    std::sort(names.begin(), names.end(), name_before);
    return names;
}

bool convert_one_song() {
    pc::bios::clear_screen(on_black(colour::light_grey));

    for (const std::string& line : wide_listing(rol_files()))
        write_line(line, colour::white);

    write_line(title_line, colour::yellow);
    write_line("", colour::yellow);

    write_text(name_question, colour::light_grey);
    const std::string name =
        pc::dos::read_console_line(name_length_limit, on_black(colour::light_grey));

    write_line("Converting " + name + ".ROL to " + name + ".MUS and " + name + ".SND",
               colour::light_cyan);
    // The converters' exit codes say nothing reliable; a failure shows in their own output and
    // in the missing ORB file.
    pc::dos::run_command_line(convert_command(name));
    write_line("Converting " + name + ".SND and " + name + ".MUS to " + name + ".ORB",
               colour::light_red);
    pc::dos::run_command_line(tunepack_command(name));

    remove_intermediate(name + ".MUS");
    remove_intermediate(name + ".SND");

    write_text(another_question, colour::light_red);
    return wants_another();
}

void run_passes() {
    try {
        while (convert_one_song()) {
        }
    } catch (const pc::run_time_error& error) {
        report_error(error);
    }
}

int notemill_main(int, char**) {
    run_passes();
    pc::dos::end_program(0);
}

} // namespace notemill
