// libFuzzer target for the DOS command-line parser: any bytes as a command line. The words it
// gives never hold a blank or a redirection sign, and the line written back from them parses the
// same, so no byte of the line can change what is run beyond its plain words.
#include "pc/dos/command_line.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool plain_word(const std::string& w) {
    if (w.empty()) return false;
    for (char c : w)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '<' || c == '>') return false;
    return true;
}

bool same(const pc::dos::parsed_command& a, const pc::dos::parsed_command& b) {
    return a.program == b.program && a.arguments == b.arguments && a.input == b.input &&
           a.output == b.output && a.append_output == b.append_output;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    pc::dos::parsed_command cmd = pc::dos::parse_command_line(line);
    if (!cmd.program.empty() && !plain_word(cmd.program)) std::abort();
    if (cmd.program.empty() && !cmd.arguments.empty()) std::abort(); // arguments need a program
    for (const std::string& a : cmd.arguments)
        if (!plain_word(a)) std::abort();
    if (!cmd.input.empty() && !plain_word(cmd.input)) std::abort();
    if (!cmd.output.empty() && !plain_word(cmd.output)) std::abort();
    if (cmd.output.empty() && cmd.append_output) std::abort();

    std::string again = cmd.program;
    for (const std::string& a : cmd.arguments)
        again += " " + a;
    if (!cmd.input.empty()) again += " <" + cmd.input;
    if (!cmd.output.empty()) again += (cmd.append_output ? " >>" : " >") + cmd.output;
    if (!same(pc::dos::parse_command_line(again), cmd)) std::abort();
    return 0;
}
