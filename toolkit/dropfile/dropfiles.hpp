// The drop files of the four families, read at start-up and rewritten at the close, and the text
// line reader they share with the configuration file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halyard {

// A text file as lines: CR LF, LF and CR all end a line; a last line without one counts.
struct text_lines {
    std::vector<std::string> lines;
    std::string line_end = "\r\n"; // the file's own line end (CR LF when it cannot be told)
};
text_lines read_text_lines(std::string_view dos_name); // run-time errors as pc/dos raises them

// The drop file of the family startup.bbs_type names, read into the caller record or rewritten
// from it; nothing for "LOCAL". A run-time error that names no file is given the drop file's name.
void read_drop_file();
void write_drop_file();

void read_pcboard_14();
void read_pcboard_12();
void read_door_sys();
void read_callinfo();
void read_dorinfo();
void write_pcboard_14();
void write_pcboard_12();
void write_door_sys();
void write_callinfo();
void write_dorinfo();

} // namespace halyard
