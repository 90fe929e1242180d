/*
 * Reads the line in one left-to-right pass: each turn skips blanks, then takes a redirection with
 * its target or one plain word.
 */
#include "pc/dos/command_line.hpp"

namespace pc::dos {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

parsed_command parse_command_line(std::string_view line) {
    parsed_command cmd;
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < line.size() && blank(line[i]))
            ++i;
    };
    // Stops at a redirection sign too, so "dir>out" needs no blanks; at a sign or the line's end
    // the word is empty.
    auto word = [&] {
        std::size_t start = i;
        while (i < line.size() && !blank(line[i]) && line[i] != '<' && line[i] != '>')
            ++i;
        return std::string(line.substr(start, i - start));
    };
    bool have_program = false;
    for (;;) {
        skip_blanks();
        if (i >= line.size()) break;
        char c = line[i];
        if (c == '<') {
            ++i;
            skip_blanks();
            std::string target = word();
            if (!target.empty()) cmd.input = target;
        } else if (c == '>') {
            ++i;
            // Only an adjacent second sign appends: "a > >b" drops the first, targetless ">" and
            // truncates b.
            bool append = i < line.size() && line[i] == '>';
            if (append) ++i;
            skip_blanks();
            std::string target = word();
            if (!target.empty()) {
                cmd.output = target;
                cmd.append_output = append;
            }
        } else if (!have_program) {
            cmd.program = word();
            have_program = true;
        } else {
            // Never empty, as c is neither blank nor a sign, so the loop always advances.
            cmd.arguments.push_back(word());
        }
    }
    return cmd;
}

} // namespace pc::dos
