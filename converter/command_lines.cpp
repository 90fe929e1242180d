// The pure pieces of a pass: the command lines and the layout of the listing.
#include "converter/notemill.hpp"

namespace notemill {

// Builds text only and runs nothing: the two converter commands from a song name without
// extension, and the listing's rows from names in the order given.
std::string convert_command(std::string_view name) {
    std::string n(name);
    return "Convert " + n + ".ROL " + n + ".SND " + n + ".MUS >NUL";
}

std::string tunepack_command(std::string_view name) {
    std::string n(name);
    return "TUNEPACK " + n + ".MUS " + n + ".SND";
}

std::vector<std::string> wide_listing(const std::vector<std::string>& names) {
    std::vector<std::string> lines;
    std::string line;
    auto finish_line = [&] {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
        line.clear();
    };
    for (const std::string& name : names) {
        // The added cell keeps a blank after each name: one exactly a cell wide takes two cells.
        const std::size_t cells = name.size() / listing_cell_width + 1;
        const std::size_t width = cells * listing_cell_width;
        // A name too wide for the line still gets a row, because an empty line is not finished
        // first.
        if (!line.empty() && line.size() + width > static_cast<std::size_t>(listing_line_width)) {
            finish_line();
        }
        line += name;
        line.append(width - name.size(), ' ');
    }
    if (!line.empty()) finish_line();
    return lines;
}

} // namespace notemill
