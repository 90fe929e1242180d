// Inside DOS: where the command interpreter finds a program. The program word is looked up (also
// with a DOS program extension .EXE, .COM or .BAT dropped) in the current directory, then beside
// the running program, then on PATH. In the first two, DOS-like places, its case does not matter;
// on PATH, the host's program directories, the name must match as the command line writes it
// (Convert is not the host's convert). A word with a directory in it is looked up in that
// directory only, resolved as a DOS name, in any case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc::dos {

bool executable_file(const std::string& path);
std::optional<std::string> find_program(std::string_view word);

} // namespace pc::dos
