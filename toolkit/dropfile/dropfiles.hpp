// The drop files of the BBS families, read at start-up and rewritten at the close, and the text
// line reader they share with the configuration file.
#pragma once

#include "toolkit/session/startup_settings.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halyard {

// A text file as lines: CR LF, LF, CR and CR CR LF (a file converted twice) each end a line; a
// last line without one counts. Everything that is not a line's text is kept, so the file can be
// put back byte for byte: each line's own end, a UTF-8 byte-order mark before the first line, and
// a Ctrl-Z with whatever follows it.
struct text_lines {
    std::vector<std::string> lines;
    std::vector<std::string> ends; // ends[i] ends lines[i]; "" for a last line without one
    std::string line_end = "\r\n"; // the file's most common end (CR LF when it has none)
    std::string before;            // a byte-order mark the file began with, or ""
    std::string after;             // from the Ctrl-Z that ended the text on, or ""
};
text_lines read_text_lines(std::string_view dos_name); // run-time errors as pc/dos raises them

// One BBS family: the word that names it, how configuration line 1 names its drop file, and how
// the file's bytes are read into the caller record and rewritten from it. The local session is a
// row too: chosen by its word only, with no drop file.
struct drop_file_family {
    bbs type;
    std::string_view word;      // as start-up names the family ("PCB14", "DOORSYS", ...)
    bool option_word;           // the word chooses the family on the command line
    std::string_view file_name; // what configuration line 1 ends in, "" when it never names it
    bool file_name_anywhere;    // the name may stand anywhere in line 1 (DORINFO and the node)
    // The drop file's bytes into the caller record; the BBS's file rewritten from the record.
    // Both nullptr for the local session.
    void (*read)(std::span<const std::uint8_t> file);
    std::vector<std::uint8_t> (*rewrite)(std::vector<std::uint8_t> file);
    // A record of this many bytes at the head of the file is all the writer changes: it is
    // written over in place and the rest of the file is never touched. 0: the whole file is
    // replaced, each line keeping its place.
    std::size_t record_in_place;
};

// Every family, in the order the command line's family words are looked for: a later word found
// overrides an earlier one.
std::span<const drop_file_family> drop_file_families();
const drop_file_family& family_of(bbs type);

// The drop file of the family startup.bbs_type names, read into the caller record or rewritten
// from it; nothing for the local session. Before reading, temporary files of an earlier rewrite
// that was killed are taken away. A run-time error that names no file is given the drop file's
// name (configuration line 1).
void read_drop_file();
void write_drop_file();

} // namespace halyard
