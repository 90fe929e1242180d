// The input wait: the turns a prompt runs while it waits for a key. Each turn keeps the caller's
// time, enforces the keyboard inactivity limit, keeps the status line current, hands the sysop's
// extended keys on, and reads one key from the local keyboard or else from the line.
#pragma once

#include <cstdint>
#include <string>

namespace halyard {

// The prompted input a wait serves: a chat interrupts it and shows its prompt again after.
struct prompted_line {
    std::string prompt;
    int prompt_colour = 0;
    int max_length = 0; // -1 single key, 0 no limit, n > 0 at most n characters
};

// What a chat puts back when it ends, and when it began.
struct chat_memory {
    std::string saved_answer;
    int saved_max_length = 0;
    std::int64_t start_second = 0; // on the session's continuous scale
};

// Belongs to one wait.
struct input_wait {
    // Session second (continuous past midnight) at which the wait ends for inactivity.
    std::int64_t inactivity_deadline = 0;
    // The clock ("hh:mm") and minutes left the status line was last drawn for; "" and 0 at the
    // start, so the first turn always draws it.
    std::string shown_clock;
    long shown_minutes = 0;
    // The input the keys are edited into; without one, F10 starts no chat.
    prompted_line* editor = nullptr;
    chat_memory chat;
};

enum class key_side { local, line };

struct waited_key {
    std::string key;
    key_side side = key_side::local;
};

void begin_input_wait(input_wait& wait, prompted_line* editor = nullptr);

// The wait of the prompt being answered now (the innermost), nullptr outside one: a wait for the
// line inside it goes by its inactivity deadline.
input_wait* running_input_wait();
// Makes a wait the running one for its lifetime, the one before it again afterwards (also when a
// run-time error leaves the prompt).
class running_input_wait_scope {
  public:
    explicit running_input_wait_scope(input_wait& wait);
    ~running_input_wait_scope();
    running_input_wait_scope(const running_input_wait_scope&) = delete;
    running_input_wait_scope& operator=(const running_input_wait_scope&) = delete;

  private:
    input_wait* previous_;
};
// The limit counts again from now: after an accepted character, or the sysop's return.
void restart_inactivity_limit(input_wait& wait);
// One turn. True with a key for the line editor; false when the turn ended without one. Does not
// return when the time or the inactivity limit ends the session, or the carrier is lost.
bool input_wait_turn(input_wait& wait, waited_key& out);

// The prompt, then what was typed so far, then the typing colour on both sides.
void show_prompt(const prompted_line& line);

// The sysop chat inside a prompted input. The chat line is `answer`; the chat ends with the
// interrupted input going on where it was.
constexpr int chat_wrap_column = 79;
void chat_start(input_wait& wait);
void chat_end(input_wait& wait);
// At the wrap column: the unfinished word moves to a new line on both sides.
void chat_word_wrap();
// Enter in a chat: a new, empty chat line.
void chat_new_line();
// Before an echo in a chat: the caller types in the input colour, the sysop in light green.
void chat_colour_for(key_side side);

} // namespace halyard
