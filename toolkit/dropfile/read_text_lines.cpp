/*
 * Reads a whole file by its DOS name and lets split_text_lines copy its bytes into lines.
 */
#include "pc/dos/files.hpp"
#include "toolkit/dropfile/text_items.hpp"

namespace halyard {

text_lines read_text_lines(std::string_view dos_name) {
    std::vector<std::uint8_t> bytes = pc::dos::read_whole_file(dos_name);
    return split_text_lines(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace halyard
