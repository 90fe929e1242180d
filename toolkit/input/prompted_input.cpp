// Prompted input: the prompt, then the input wait's keys edited into `answer` until Enter.
#include "toolkit/input/input.hpp"
#include "toolkit/input/input_wait.hpp"
#include "toolkit/input/key_codes.hpp"
#include "toolkit/output/output.hpp"

#include <string>

namespace halyard {

namespace {

constexpr int single_key = -1; // maximum length: the first accepted key is the answer
constexpr int no_limit = 0;

} // namespace

void show_prompt(const prompted_line& line) {
    print_text(line.prompt, 0, 0, line.prompt_colour);
    // What was typed before a chat comes back as it was typed and echoed: typed text is no macro
    // or colour code, so it can neither act (clear the screen, ask a question) nor change.
    const std::string typed = input.answer;
    print_text("", 0, 0, input.input_colour);
    echo_key(typed);
    send_to_caller(make_colour(input.input_colour, output.current_background));
}

namespace {

enum class edit_result { go_on, enter };

edit_result edit_key(const waited_key& waited, const prompted_line& line, input_wait& wait) {
    const std::string& key = waited.key;
    const int max_length = line.max_length;
    if (key.size() == 1) {
        switch (key[0]) {
        case key_code::enter:
            if (input.chat_active == 1) {
                // Enter belongs to the chat and accepts no character: the deadline stays.
                chat_new_line();
                return edit_result::go_on;
            }
            return edit_result::enter;
        case key_code::backspace:
            erase_last_char(input.answer);
            return edit_result::go_on;
        case key_code::extended_prefix: // byte 0 from the line
            return edit_result::go_on;
        default:
            break;
        }
    }
    if (max_length == single_key) {
        input.answer = key;
        echo_key(key);
        return edit_result::enter;
    }
    if (max_length > no_limit && input.answer.size() >= static_cast<std::size_t>(max_length))
        return edit_result::go_on; // full: ignored without a sound
    input.answer += key;
    if (input.chat_active == 1) chat_colour_for(waited.side);
    restart_inactivity_limit(wait);
    echo_key(key);
    return edit_result::go_on;
}

} // namespace

void get_input(std::string_view prompt, int max_length, int prompt_colour) {
    // The prompt may be a view of `answer` itself, which is cleared next.
    const std::string prompt_text(prompt);
    input.answer.clear();
    prompted_line line{prompt_text, prompt_colour, max_length};
    input_wait wait;
    begin_input_wait(wait, &line);
    running_input_wait_scope running(wait);
    show_prompt(line);

    waited_key waited;
    for (;;) {
        if (!input_wait_turn(wait, waited)) continue;
        if (edit_key(waited, line, wait) == edit_result::enter) break;
    }

    if (output.no_line_end_once == 0) {
        new_lines(1);
    } else {
        output.no_line_end_once = 0;
    }
}

void field_input(std::string_view prompt, int length, int box_colour, int prompt_colour) {
    // The box starts at the prompt's length, so its first dash stands above the first typed
    // character on the next line.
    output.pending_tab_column = static_cast<int>(prompt.size());
    const std::string box =
        "(" + std::string(static_cast<std::size_t>(length > 0 ? length : 0), '-') + ")";
    print_text(box, 0, 1, box_colour);
    get_input(prompt, length, prompt_colour);
}

} // namespace halyard
