// The sysop chat: started by F10 inside a prompted input, carried by the same input wait and line
// editor, ended by the sysop's Esc. The chat line is `answer`, so the line editor's echo and
// Backspace work on it unchanged; the word wrap keeps it in step with the screen line.
#include "toolkit/input/input.hpp"
#include "toolkit/input/input_wait.hpp"
#include "toolkit/input/key_codes.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"

#include <string>

namespace halyard {

namespace {

constexpr int no_bell = 0;
constexpr int no_limit = 0;
} // namespace

void chat_start(input_wait& wait) {
    new_lines(3);
    print_text("Sysop started chat at " + clock_text(), no_bell, 1, colour::white);
    new_lines(1);
    const std::string greeting =
        "Hello, " + caller.caller_name + ". This is " + caller.sysop_name + ". ";
    // The names come from the BBS as the caller and the sysop typed them: shown as typed, never
    // read as colour codes or macros.
    print_typed(greeting, no_bell, 0, colour::light_green);

    wait.chat.saved_answer = input.answer;
    wait.chat.saved_max_length = wait.editor->max_length;
    // The greeting stands at the start of the screen line, so it is the first chat line.
    input.answer = greeting;
    wait.editor->max_length = no_limit;

    input.chat_active = 1;
    wait.chat.start_second = session_second();
}

void chat_end(input_wait& wait) {
    input.chat_active = 0;
    new_lines(3);
    print_text("Sysop ended chat at " + clock_text(), no_bell, 1, colour::white);
    input.answer.clear();
    new_lines(2);
    wait.editor->max_length = wait.chat.saved_max_length;
    credit_chat_time(wait.chat.start_second);
    input.answer = wait.chat.saved_answer;
    show_prompt(*wait.editor);
}

void chat_word_wrap() {
    const std::size_t blank = input.answer.rfind(' ');
    if (blank == std::string::npos) {
        // A word as wide as the line stays where it is; the chat goes on at the start of the next
        // line, so the cursor leaves the wrap column and keys are read again.
        input.answer.clear();
        new_lines(1);
        return;
    }
    erase_to_column(static_cast<int>(blank) + 1);
    new_lines(1);
    const std::string word = input.answer.substr(blank + 1);
    input.answer = word;
    // Written as it was typed and echoed, in the colour it had: typed text is no macro or colour
    // code, so an "@CLS@" the caller typed does not clear the screen when its word is carried.
    echo_key(word);
}

void chat_new_line() {
    input.answer.clear();
    new_lines(1);
}

void chat_colour_for(key_side side) {
    const int colour = side == key_side::line ? input.input_colour : colour::light_green;
    send_to_caller(make_colour(colour, output.current_background));
}

void erase_to_column(int column) {
    int row = 0, current = 0;
    local_cursor(row, current);
    std::string erase;
    for (int at = column; at < current; ++at)
        erase += key_code::erase_sequence;
    if (erase.empty()) return;
    print_local(erase, 0);
    send_to_caller(erase);
}

} // namespace halyard
