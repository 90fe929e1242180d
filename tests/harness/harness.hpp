// End-to-end test harness: runs a built program with its console on a new pseudo-terminal and
// reads the screen through a terminal model (libvterm), as the sysop would see it.
//
// Locating programs: a test that runs a program gets its path from CMake, for example
//
//   lyra_test(door_end_to_end_test door_end_to_end_test.cpp LIBS test_harness)
//   target_compile_definitions(door_end_to_end_test PRIVATE
//                              LYRAFON_PATH="$<TARGET_FILE:lyrafon>")
//   add_dependencies(door_end_to_end_test lyrafon)
//
// and starts it with harness::session s({.program = LYRAFON_PATH, .args = {...}}).
//
// Colours: colour() reports terminal palette indexes, which the console renderer emits for the
// PC colours as follows (foreground 0-15, background 0-7):
//   PC 0 black -> 0,  1 blue -> 4,  2 green -> 2,  3 cyan -> 6,  4 red -> 1,  5 magenta -> 5,
//   6 brown -> 3,  7 light grey -> 7,  8 dark grey -> 8,  9 light blue -> 12,
//   10 light green -> 10,  11 light cyan -> 14,  12 light red -> 9,  13 light magenta -> 13,
//   14 yellow -> 11,  15 white -> 15.
// pc_colour_index() gives the same mapping; -1 is the terminal's default colour.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTermScreen;

namespace harness {

// One row (1-based) of a libvterm screen `columns` wide as UTF-8 text, trailing blanks dropped.
std::string screen_row_text(VTermScreen* screen, int row, int columns);

// Palette index the console shows a PC colour (0-15) in.
int pc_colour_index(int pc_colour);

struct options {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;                                      // "" = the test's own directory
    std::vector<std::pair<std::string, std::string>> env; // added to (or replacing in) the
                                                          // test's environment; the test's
                                                          // own PC_CONSOLE is never passed on
    int rows = 25, cols = 80;
};

// A program started on a new pty of the given size, which is its controlling terminal and its
// standard input, output and error.
class session {
  public:
    explicit session(const options& opts);
    ~session(); // kills the program if it still runs
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Bytes as a terminal sends them for keys, e.g. "\r" for Enter, "\x1b[21~" for F10.
    void send(std::string_view bytes);

    // Reads the program's output until cond holds or the deadline passes; true when it held.
    bool wait_for(const std::function<bool(const session&)>& cond,
                  std::chrono::milliseconds deadline);
    bool wait_for_text(std::string_view text, std::chrono::milliseconds deadline);

    // Row 1-25 as shown, UTF-8, trailing blanks removed.
    std::string row_text(int row) const;
    std::string screen_text() const; // every row, each followed by "\n"

    struct cell_colour {
        int fg, bg; // palette indexes, -1 = the terminal's default
        bool bold, blink;
    };
    cell_colour colour(int row, int col) const; // 1-based
    std::pair<int, int> cursor() const;         // 1-based row, column
    bool cursor_visible() const;

    // Exit code, 128 + signal when killed by a signal, or -1 when still running at the deadline.
    int wait_exit(std::chrono::milliseconds deadline);
    bool exited() const;
    int pid() const;
    void signal(int sig);

    // While paused the terminal reads nothing of what the program writes, as a terminal in
    // Scroll Lock or a stopped ssh client: the waits above only wait (wait_exit still sees the
    // program end), and the program's output stays where the pty holds it. With `full` the pty
    // is also filled up to what it holds (with NUL bytes, which the terminal shows as nothing),
    // so the program's very next write finds no room.
    void pause_reading(bool paused, bool full = false);

    // The pty's terminal settings are again those it had before the program started.
    bool terminal_restored() const;
    // Everything the program wrote, as raw bytes.
    const std::string& output() const;

    struct impl;

  private:
    std::unique_ptr<impl> p_;
};

} // namespace harness
