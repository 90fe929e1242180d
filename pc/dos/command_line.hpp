// The command interpreter's reading of a command line: the program word, its arguments split at
// blanks, and the "<", ">", ">>" redirections. Nothing else is special: ; | & $ ` and quotes are
// plain text, as no shell ever sees the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc::dos {

struct parsed_command {
    std::string program; // as written
    std::vector<std::string> arguments;
    std::string input;          // "<" target, "" none
    std::string output;         // ">" or ">>" target, "" none
    bool append_output = false; // ">>"
};

parsed_command parse_command_line(std::string_view command_line);

} // namespace pc::dos
