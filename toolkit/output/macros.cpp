// Text macros and the command dispatcher with its prompts.
#include "toolkit/output/output.hpp"

#include "pc/core/clock.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <cmath>
#include <string>

namespace halyard {

namespace {

// Turns a macro name into its replacement text through a fixed table, and runs the short commands
// behind some of those macros. Entries read the caller, startup and clock state when they are
// expanded; others ring the bell, clear the display or prompt, and yield an empty text. The
// dispatcher takes its word and argument from the shared output state, so both must be set before
// run_command is called, and NAME and MORE leave their result there.
constexpr int bytes_per_kb = 1024;
constexpr std::size_t command_letters = 4;

constexpr int prompt_colour = colour::yellow;
constexpr int one_key = -1;
// The embedded colour codes need print_text; print_typed would write them out as characters.
constexpr std::string_view more_prompt = "More [@X0CY@X0E]es, [@X0CN@X0E]o, [@X0CC@X0E]ontinous? ";
constexpr std::string_view key_prompt =
    "                         Press [@X0CANY KEY@X0E] to continue:";

// Drops the fraction toward zero, so 1536.9 gives 1536; the value must fit in a long long.
std::string number_of(double value) {
    return number_text(static_cast<long long>(value));
}

// Raises the first letter of each word and lowers the rest, ASCII letters only: "JOHN O'BRIEN"
// becomes "John O'Brien".
std::string name_case(std::string_view argument) {
    std::string name = trim_blanks(argument);
    auto is_small = [](char c) { return c >= 'a' && c <= 'z'; };
    auto is_capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto capital = [](char c) { return static_cast<char>(c - 'a' + 'A'); };
    auto small = [](char c) { return static_cast<char>(c - 'A' + 'a'); };
    if (name.empty()) return name;
    if (is_small(name[0])) name[0] = capital(name[0]);
    for (std::size_t k = 1; k < name.size(); ++k) {
        const char c = name[k];
        if (c == '.' || c == '\'' || c == ' ') {
            // The character after a word break starts a word: it is raised, never lowered.
            if (k + 1 < name.size()) {
                if (is_small(name[k + 1])) name[k + 1] = capital(name[k + 1]);
                // Steps past the raised letter, which the next pass would otherwise lower again.
                ++k;
            }
        } else if (is_capital(c)) {
            name[k] = small(c);
        }
    }
    return name;
}

void show_prompt(std::string_view prompt) {
    output.no_line_end_once = 1;
    // Zero line ends keep the cursor on the prompt's row, where erase_line later rubs out from the
    // cursor back to column 1.
    print_text(prompt, 0, 0, prompt_colour);
    get_input("", one_key, prompt_colour);
}

// Overwrites the shared command fields. PRES sets no result, so after it the returned text is
// whatever an earlier command left.
std::string run_named_command(std::string_view word, std::string_view argument) {
    output.command_word = word;
    output.command_argument = argument;
    run_command();
    return output.command_result;
}

struct macro_entry {
    std::string_view name;
    std::string (*expand)();
};

// Names are matched whole and case-sensitively, both "@" signs included.
const macro_entry macro_table[] = {
    {"@BYTESLEFT@", [] { return number_of(caller.download_bytes_left); }},
    {"@BYTELIMIT@", [] { return number_of(caller.byte_limit); }},
    {"@CITY@", [] { return caller.city; }},
    {"@DATAPHONE@", [] { return caller.data_phone; }},
    {"@DLBYTES@", [] { return number_of(caller.dl_bytes); }},
    {"@DLFILES@", [] { return number_text(caller.dl_files); }},
    {"@EXPDATE@", [] { return caller.expiration_date; }},
    {"@FIRST@", [] { return run_named_command("NAME", caller.caller_first_name); }},
    {"@FIRSTU@", [] { return caller.caller_first_name; }},
    {"@HOMEPHONE@", [] { return caller.home_phone; }},
    {"@KBLEFT@", [] { return number_of(std::floor(caller.download_bytes_left / bytes_per_kb)); }},
    {"@LASTDATEON@", [] { return caller.last_date_on; }},
    {"@LASTTIMEON@", [] { return caller.last_time_on; }},
    {"@MINLEFT@", [] { return number_text(minutes_left_now()); }},
    {"@NUMTIMESON@", [] { return number_text(caller.times_on); }},
    {"@SECURITY@", [] { return number_text(caller.security_level); }},
    {"@TIMELEFT@", [] { return number_text(minutes_left_now()); }},
    {"@UPBYTES@", [] { return number_of(caller.up_bytes); }},
    {"@UPFILES@", [] { return number_text(caller.up_files); }},
    {"@USER@", [] { return caller.caller_name; }},
    {"@BOARDNAME@", [] { return startup.bbs_name; }},
    {"@NODE@", [] { return number_text(caller.node_number); }},
    {"@SYSDATE@", [] { return pc::clock::date_text(); }},
    {"@SYSTIME@", [] { return clock_text(); }},
    {"@BEEP@",
     [] {
         ring_bell();
         return std::string();
     }},
    {"@CLS@",
     [] {
         clear_display();
         return std::string();
     }},
    {"@MORE@",
     [] {
         run_named_command("MORE", "");
         return std::string();
     }},
    {"@WAIT@",
     [] {
         run_named_command("PRES", "");
         return std::string();
     }},
};

} // namespace

std::string expand_macro(std::string_view name) {
    for (const macro_entry& entry : macro_table)
        if (entry.name == name) return entry.expand();
    // An unknown name gives the same empty text as an action macro, so the two look alike to the
    // code that called.
    return {};
}

void run_command() {
    output.command_word = upper_case(output.command_word);
    // Four letters decide, so "PRESS" runs PRES. This is a view into command_word and must not be
    // read once that string changes.
    const std::string_view word = std::string_view(output.command_word).substr(0, command_letters);
    if (word == "MORE") {
        show_prompt(more_prompt);
        input.answer = upper_case(input.answer);
        // An empty answer or another key, such as "Q", counts as "Y".
        if (input.answer != "Y" && input.answer != "N" && input.answer != "C") input.answer = "Y";
        output.command_result = input.answer;
        erase_line();
    } else if (word == "PRES") {
        show_prompt(key_prompt);
        erase_line();
    } else if (word == "NAME") {
        output.command_result = name_case(output.command_argument);
    }
}

} // namespace halyard
