// The music door. Everything it shows goes through the toolkit's output path (local screen and
// caller); every terminal file reaches the caller through the sender, run by the command
// interpreter, never written to the line by the door itself.
#include "door/door.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/dos/log.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/state_reset.hpp"
#include "toolkit/session/text_helpers.hpp"
#include "toolkit/setup/startup.hpp"

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace lyrafon {

// Runs one caller's visit: run_session works out the sender's port digit, shows the opening
// screens, stays in the menu loop until the empty answer, then leaves. The steps share `door`,
// which holds the port digit, the foreground colour and the chosen song. The port digit has to be
// set before the first terminal file is sent, because an empty one makes send_terminal_file
// refuse. Text takes whatever colour set_colour stored last, so colour calls come before the
// writes they apply to. A run-time error in any step unwinds to run_session, which hands it to
// door_error_handler.
door_state door;

// Assigns a freshly built door_state, so the initialisers in the struct are the defaults and a new
// field is reset without being listed here.
void reset_door_state() {
    door = door_state{};
}

namespace {
// The variable exists only so that its initialiser registers the reset during static
// initialisation; nothing reads its value.
[[maybe_unused]] const bool state_reset_registered = halyard::add_state_reset(reset_door_state);
} // namespace

namespace {

namespace colour = halyard::colour;

constexpr int no_bell = 0;

// The fixed line the ORB terminal is sent after a cleared screen.
constexpr std::string_view orb_reset_line = "I#I>0:";

constexpr std::string_view door_title = "Adlib Music Door for ORB 1.5b (BETA TEST!)";
constexpr std::string_view support_line =
    "Questions about this door? Leave your Sysop a message on this board.";

// Serves both as the length given to the input field and as the limit in plain_base_name, so the
// two change together. Eight is the longest base name DOS allows.
constexpr int name_length = 8;
constexpr std::string_view file_question = "Please choose filename (H = Help-Info/[ENTER] = Quit):";

// The transmission screen: rows 1-4 blank, the box on rows 5-13 from column 12 to 65.
constexpr int box_first_row = 5;
constexpr int box_last_row = 13;
constexpr int box_column = 12;
constexpr int right_margin_column = 66;
constexpr int transmitting_row = 8;
// The name lands just after its label: border in column 12, five blanks in 13-17, "FileName:" in
// 18-26, one blank, then column 28.
constexpr int name_row = 10, name_column = 28;
constexpr int buffer_row = 12, buffer_column = 24;
// Excludes the two borders. A screen row adds up as 11 blanks, 52 + 2 for the box and 15 blanks,
// 80 columns in all; a change here needs the margins and the top border's run lengths changed too.
constexpr int box_inner_width = 52;

// Code page 437 box drawing.
constexpr char double_top_left = '\xC9', double_top_right = '\xBB';
constexpr char double_bottom_left = '\xC8', double_bottom_right = '\xBC';
constexpr char double_horizontal = '\xCD', double_vertical = '\xBA';
constexpr char hard_blank = '\xFF';

// The two notes after a transmission (A and B above middle C).
constexpr int note_a_hz = 440, note_b_hz = 494, note_ms = 180;
constexpr std::int64_t pause_after_sending_ns = 1'000'000'000;

// The digit is the port number minus one, so port 10 gives "9", the last that fits in one
// character.
constexpr int highest_named_port = 10;

// n must not be negative: the cast would turn it into a huge size and the string constructor would
// throw.
std::string blanks(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

// The resize pads short text and cuts long text, so the result is 54 bytes either way. The name
// row's 14 bytes, for example, get 38 blanks before the closing border.
std::string boxed(std::string_view inside) {
    std::string line(1, double_vertical);
    line += inside;
    line.resize(1 + box_inner_width, ' ');
    return line + double_vertical;
}

void clear_for_orb() {
    halyard::clear_display();
    write_text(orb_reset_line);
}

// Waits for a key from either side; only the carrier is watched meanwhile.
std::string wait_for_key() {
    std::string key;
    while (key.empty())
        key = halyard::poll_key();
    return key;
}

void set_status(std::string_view text) {
    halyard::output.status_text = text;
}

// The digit stands directly against the file name and the redirection brings its own leading
// blank: port 2 with START.ORB gives "PORTSEND 1START.ORB >NUL". Callers check first that the
// digit is not empty.
void run_sender(std::string_view file_name, std::string_view redirection) {
    halyard::run_external("PORTSEND " + door.port_digit + std::string(file_name) +
                          std::string(redirection));
}

} // namespace

// The two halves are kept apart: the foreground waits in `door` until the next write passes it on,
// while the background goes straight into the toolkit's output state.
void set_colour(int foreground, int background) {
    door.text_colour = foreground;
    halyard::output.current_background = background;
}

void write_text(std::string_view text, std::string_view terminator) {
    halyard::print_text(text, no_bell, terminator == alone ? 0 : 1, door.text_colour);
}

void write_typed(std::string_view text, std::string_view terminator) {
    halyard::print_typed(text, no_bell, terminator == alone ? 0 : 1, door.text_colour);
}

// Port 1 gives "0", the same as a local session, and port 10 gives "9". Port 11 and negative
// numbers give the empty string, which send_terminal_file takes as "cannot send".
std::string port_digit_for(long comm_port) {
    if (comm_port == 0) return "0";
    if (comm_port >= 1 && comm_port <= highest_named_port) return std::to_string(comm_port - 1);
    return {};
}

// Lower case fails, so the name must be upper-cased before it comes here. Blanks, dots and
// redirection signs fail too, since the command interpreter would give them a meaning of their
// own.
bool plain_base_name(std::string_view name) {
    if (name.empty() || name.size() > name_length) return false;
    for (char c : name) {
        bool fits = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!fits) return false;
    }
    return true;
}

std::string box_line(int row) {
    switch (row) {
    case box_first_row: {
        std::string line(1, double_top_left);
        // 4 + 11 + 37 characters make the 52 of the inner width; a longer caption needs a shorter
        // run after it.
        line +=
            std::string(4, double_horizontal) + "[ Sending ]" + std::string(37, double_horizontal);
        return line + double_top_right;
    }
    case transmitting_row:
        return boxed(blanks(5) + "Transmitting ADLIB" + hard_blank + "Data File");
    case name_row:
        return boxed(blanks(5) + "FileName:");
    case box_last_row: {
        std::string line(1, double_bottom_left);
        line += std::string(box_inner_width, double_horizontal);
        return line + double_bottom_right;
    }
    // Covers the rows without fixed text, among them the buffer row, whose message changes during
    // the transmission and is written over the blanks by transmission_screen.
    default:
        return boxed("");
    }
}

// The refusal returns normally, so the session goes on without the file. It also leaves light red
// as the current text colour.
void send_terminal_file(std::string_view file_name, std::string_view redirection) {
    if (door.port_digit.empty()) {
        // The sender numbers only ten ports; without a digit it would take the file name's
        // first character for one.
        set_colour(colour::light_red, colour::black);
        write_text("Sorry, " + std::string(file_name) + " cannot be sent on comm port" +
                   halyard::number_text(halyard::caller.comm_port) + "!");
        return;
    }
    run_sender(file_name, redirection);
}

void opening_screen() {
    clear_for_orb();
    set_colour(colour::light_grey, colour::black);
    write_text(door_title);
    set_colour(colour::yellow, colour::black);
    write_text("");
    write_text(support_line);
    for (int i = 0; i < 3; ++i)
        write_text("");
    set_colour(colour::yellow, colour::black);
    write_text(blanks(30) + "*** CAUTION ***");
    for (int i = 0; i < 3; ++i)
        write_text("");
    set_colour(colour::light_red, colour::black);
    // A write carries a single colour, so a line in several colours is built from pieces ended
    // with `alone`; the last piece, without it, ends the line.
    write_text("You must also have an", alone);
    set_colour(colour::yellow, colour::black);
    write_text(" ADLIB", alone);
    set_colour(colour::light_red, colour::black);
    write_text(" or compatable sound card available on your computer!");
    write_text("   Either way, you must be running the ", alone);
    set_colour(colour::light_cyan, colour::black);
    write_text("Orbital Raster Broadcast terminal (ORB)!!");
    set_colour(colour::light_cyan, colour::black);
    write_text("");
}

void start_screen() {
    halyard::clear_display();
    set_status("Status: Displaying opening screen");
    write_text("");
    // Clears the version number that run_session put there, which would otherwise stay beside the
    // new status text.
    halyard::output.status_detail = "";
    send_terminal_file("START.ORB", " >NUL");
}

void help_screen() {
    clear_for_orb();
    write_text("Information on ORB music files");
    set_colour(colour::light_red, colour::black);
    write_text(std::string(30, '-'));
    set_colour(colour::light_cyan, colour::black);
    for (std::string_view line : {
             "",
             "All you need to do in this door is enter the filename of the file you wish",
             "to listen to!",
             "",
             "The ORB file will then be sent to you, but will not play right away. The buffer",
             "will fill then after the file is sent, the music will play in the background!",
             "This will allow you to return back to the BBS and use the system while the",
             "music plays in the background!",
             "",
             "Since some converted ORB files are quite large, it may take a few seconds to a",
             "few minutes to complete the transfer. Do not be alarmed if it takes a little",
             "bit to fill the buffer.",
             "",
             "Enjoy the music!",
             "",
             "Press RETURN to continue",
         })
        write_text(line);
    // Holds the text on screen, because menu_loop sends the menu again as soon as this returns.
    // The key itself is not looked at.
    wait_for_key();
}

// False means back to the menu, either because the caller chose to abort or because the name fails
// plain_base_name. Keys other than A count as a yes, but the name still has to pass.
bool confirm_music() {
    clear_for_orb();
    set_colour(colour::light_red, colour::black);
    write_text("Ready to send music file: ", alone);
    set_colour(colour::light_cyan, colour::black);
    // The caller typed the name: shown as typed, never read as colour codes or macros.
    write_typed(door.music_name + ".ORB");
    set_colour(colour::light_blue, colour::black);
    write_text("");
    write_text("Press [", alone);
    set_colour(colour::white, colour::black);
    write_text("ENTER", alone);
    set_colour(colour::light_blue, colour::black);
    write_text("] to start or [", alone);
    set_colour(colour::white, colour::black);
    write_text("A", alone);
    set_colour(colour::light_blue, colour::black);
    write_text("] to abort ", alone);

    std::string key = wait_for_key();
    if (key == "a" || key == "A") return false;
    // Only a plain base name goes onto the sender's command line.
    return plain_base_name(door.music_name);
}

void transmission_screen() {
    set_colour(colour::white, colour::black);
    set_status("Door Status: SENDING ADLIB DATA: " + door.music_name + ".ORB");
    clear_for_orb();
    set_colour(colour::white, colour::blue);
    halyard::goto_xy(1, 1);
    write_text("");
    halyard::goto_xy(1, 1);
    set_colour(colour::white, colour::black);
    write_text(blanks(80));
    for (int row = 2; row <= 4; ++row) {
        halyard::goto_xy(row, 1);
        write_text(blanks(80));
    }
    for (int row = box_first_row; row <= box_last_row; ++row) {
        halyard::goto_xy(row, 1);
        set_colour(colour::white, colour::black);
        write_text(blanks(box_column - 1));
        halyard::goto_xy(row, box_column);
        set_colour(colour::white, colour::blue);
        write_text(box_line(row));
        // Has to stay between the box line and the right margin: the box line would blank out a
        // name written earlier, and after the margin's set_colour the name would lose its blue
        // background.
        if (row == name_row) {
            halyard::goto_xy(name_row, name_column);
            write_typed(door.music_name + ".ORB");
        }
        halyard::goto_xy(row, right_margin_column);
        set_colour(colour::white, colour::black);
        write_text(blanks(15));
    }

    halyard::goto_xy(buffer_row, buffer_column);
    set_colour(colour::light_red, colour::blue);
    write_text("Filling Callers Playback Buffer");
    send_terminal_file(door.music_name + ".ORB", " >nul");
    halyard::goto_xy(buffer_row, buffer_column);
    set_colour(colour::light_cyan, colour::blue);
    // Padded to the same 31 characters as the message it replaces, so nothing of the old text
    // remains.
    write_text(" Playing Back music in buffer  ");
    set_colour(colour::light_grey, colour::black);
    set_status("Door Status: ENDED transfer of " + door.music_name + ".ROL");

    // The BIOS layer's tone rings the console bell and returns at once, so the notes add no delay;
    // the wait comes from the loop below.
    pc::bios::tone(note_a_hz, note_ms);
    pc::bios::tone(note_b_hz, note_ms);
    // One second, or less when the sysop presses a key (left for the next question). Counted on
    // the elapsed-time clock: a whole-second clock would end it at the next second's turn.
    const std::int64_t end = pc::clock::monotonic_ns() + pause_after_sending_ns;
    // The body is empty because the condition does the work: key_waiting passes a safe point and
    // notes an idle poll on each turn, which a loop on the clock alone would leave out.
    while (pc::clock::monotonic_ns() < end && !pc::bios::key_waiting()) {
    }
}

void menu_loop() {
    for (;;) {
        set_status("Door Status: Displaying Main Menu File");
        halyard::output.status_detail = "";
        write_text("");
        send_terminal_file("MENU.ORB", " >NUL");

        halyard::field_input(file_question, name_length, colour::yellow, colour::white);
        const std::string answer = halyard::input.answer;
        if (answer.empty()) return;
        // A lone H is taken as the help request before it can count as a song name; longer names
        // starting with H go on as songs.
        if (answer == "h" || answer == "H") {
            help_screen();
            continue;
        }
        // Comes before confirm_music because plain_base_name accepts capitals only: "song1"
        // becomes "SONG1" and passes.
        door.music_name = halyard::upper_case(answer);
        if (!confirm_music()) continue;
        transmission_screen();
    }
}

// The exit file is sent first, since close_door ends the program and nothing after it would run.
void leave_door() {
    set_status("Door Status: Exiting Door");
    write_text("");
    send_terminal_file("EXIT.ORB", " >NUL");
    halyard::close_door();
}

void door_error_handler(int error_number, std::string_view detail) {
    const std::string report = "An error has occured, please notify the Sysop!";
    const std::string code = "Error Code: " + halyard::number_text(error_number);
    // With nobody at the sysop's screen the BBS's log gets it, with what failed.
    std::string logged = report + " " + code;
    if (!detail.empty()) logged += " (" + std::string(detail) + ")";
    // Logged before the screens are touched, so a failure in the display calls cannot lose the
    // report. The detail goes into the logged line only; the screens show the message and the
    // code.
    pc::dos::report_to_log(logged);
    halyard::clear_display();
    write_text(report);
    write_text(code);
    halyard::close_door();
}

void run_session() {
    // From here on every run-time error comes to the handler. One raised inside the handler (or
    // the close it calls) is not caught again and ends the program with the runtime's report.
    int error_number = 0;
    std::string detail;
    // leave_door does not return, so the code after the catch blocks is reached only with an
    // error. The handler is called there, outside the try, which is why its own errors are not
    // caught here.
    try {
        set_status("Adlib(tm) - ORB  Door");
        halyard::output.status_detail = "1.5b";
        set_colour(colour::light_grey, colour::black);
        // Needs the caller record that start_up prepares, and must come before start_screen, which
        // sends the first file.
        door.port_digit = port_digit_for(halyard::caller.comm_port);
        opening_screen();
        start_screen();
        menu_loop();
        leave_door();
    } catch (const pc::run_time_error& error) {
        error_number = error.number();
        detail = std::string(pc::run_time_error_text(error.number()));
        if (!error.detail().empty()) detail += ": " + error.detail();
    } catch (const std::bad_alloc&) {
        error_number = pc::rte::out_of_memory;
    } catch (const std::length_error&) {
        error_number = pc::rte::out_of_string_space;
    } catch (const std::exception&) {
        // The general case has to stay last: bad_alloc and length_error derive from std::exception
        // and would end up here with the wrong number.
        error_number = pc::rte::illegal_function_call;
    }
    door_error_handler(error_number, detail);
}

// start_up runs outside run_session's try, so its errors do not reach the door's handler. No
// return value is needed, as run_session never comes back.
int door_main(int, char**) {
    halyard::start_up();
    run_session();
}

} // namespace lyrafon
