// notemill: the sysop's converter front end. Asks for the name of a ROL song in the current
// directory and runs the two outside converters that turn it into an ORB music file for the door:
// Convert (ROL to MUS and SND) and TUNEPACK (MUS and SND to ORB), then removes the intermediate
// files and offers another song.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notemill {

// Screen colours, each on black.
namespace colour {
enum : std::uint8_t {
    light_grey = 7,
    light_cyan = 11,
    light_red = 12,
    yellow = 14,
    white = 15,
};
}

inline constexpr std::string_view title_line =
    "Adlib(tm) ROL to ORB converting Utility for the Lyrafon music door";
inline constexpr std::string_view no_rol_files_message =
    "No ROL files present in sub directory, Aborting!";
inline constexpr std::string_view name_question = "Enter filename of ROL file to convert to ORB: ";
inline constexpr std::string_view another_question = "Convert Another? <Y/N> ";
inline constexpr std::string_view rol_pattern = "*.ROL";

// Longest song name the line editor takes, as DOS's buffered input allows.
inline constexpr int name_length_limit = 254;

// The wide listing: names in cells of this width across the screen.
inline constexpr int listing_cell_width = 16;
inline constexpr int listing_line_width = 80;

// The two command lines of a pass, built from the name exactly as typed.
std::string convert_command(std::string_view name);
std::string tunepack_command(std::string_view name);

// The screen lines of the wide listing: each name in a cell of listing_cell_width (a longer name
// takes as many cells as it needs), as many cells on a line as fit, no trailing blanks.
std::vector<std::string> wide_listing(const std::vector<std::string>& names);

// The names in the current directory that match *.ROL, in name order. Throws the file-not-found
// run-time error when there is none.
std::vector<std::string> rol_files();

// One pass for one song, from the clear screen to the answer of the last question. Returns true
// when the sysop wants another song.
bool convert_one_song();

// Passes until the sysop declines another song or a run-time error ends the run (the error
// handler then shows the title and, for a missing ROL file, the message). Returns in both cases;
// the caller ends the program.
void run_passes();

// The program's main: runs the passes and ends the program with exit code 0.
int notemill_main(int argc, char** argv);

} // namespace notemill
