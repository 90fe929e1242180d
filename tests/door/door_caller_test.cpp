// The real door with a caller on COM1, the caller's socket handed over as the BBS hands it: what
// the caller types and receives, byte for byte, and the sysop's screen beside it.
#include "tests/door/node_directory.hpp"
#include "tests/harness/caller_line.hpp"
#include "tests/harness/harness.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using door_test::node_directory;

constexpr auto step = 20s;
constexpr std::string_view question = "Please choose filename (H = Help-Info/[ENTER] = Quit):";

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// One node with a caller on a socket line, the sysop's screen a terminal.
struct remote_node {
    node_directory dir{"portsend_line"};
    harness::caller_line caller;
    std::unique_ptr<harness::session> door;

    void start(const char* drop_file = "DOOR1.SYS") {
        dir.put_drop_file(drop_file);
        door = std::make_unique<harness::session>(
            dir.run({"DOORCONF.CFG"}, {{"PC_COM1", caller.setting()}}));
        caller.program_started();
    }
    // Until the caller has been sent this text this many times in all.
    bool received(std::string_view text, std::size_t times = 1) {
        const auto until = std::chrono::steady_clock::now() + step;
        while (count_of(caller.received(), text) < times) {
            if (std::chrono::steady_clock::now() >= until || caller.ended()) return false;
            caller.wait_for("\x01 not sent", 50ms); // reads what comes meanwhile
        }
        return true;
    }
    void leave(std::string_view enter) {
        caller.send(enter);
        EXPECT_TRUE(caller.wait_for("Returning you to", step)) << caller.received();
        EXPECT_EQ(door->wait_exit(step), 0) << door->screen_text();
        EXPECT_TRUE(door->terminal_restored());
    }
};

// Enter as PuTTY, a telnet client in line mode or BBS software passes it on: CR LF, or CR NUL.
// The byte after the CR is no second key: the confirmation waits for the caller's own answer (so
// A can abort), and the help screen waits for a key of its own.
TEST(door_caller, one_enter_is_one_key) {
    for (const std::string& enter : {std::string("\r\n"), std::string("\r\0", 2)}) {
        SCOPED_TRACE(enter[1] == '\n' ? "CR LF" : "CR NUL");
        remote_node node;
        node.start();
        ASSERT_TRUE(node.received(question)) << node.caller.received();

        node.caller.send("demo" + enter);
        ASSERT_TRUE(node.received("] to abort ")) << node.caller.received();
        node.caller.send("A");
        ASSERT_TRUE(node.received(question, 2)) << node.caller.received();

        // The help waits: its key is the d, and the name typed at the menu after it is EMO.
        node.caller.send("h" + enter);
        ASSERT_TRUE(node.received("Press RETURN to continue")) << node.caller.received();
        node.caller.send("d");
        ASSERT_TRUE(node.received(question, 3)) << node.caller.received();
        node.caller.send("emo" + enter);
        ASSERT_TRUE(node.received("Ready to send music file: ")) << node.caller.received();
        ASSERT_TRUE(node.received("] to abort ", 2)) << node.caller.received();
        const std::string after_help =
            node.caller.received().substr(node.caller.received().find("Press RETURN"));
        EXPECT_NE(after_help.find("Ready to send music file: \x1b[1;36;40mEMO.ORB"),
                  std::string::npos)
            << after_help;
        node.caller.send("a");
        ASSERT_TRUE(node.received(question, 4)) << node.caller.received();
        node.leave(enter);
        // No music was sent: only the terminal screens.
        EXPECT_EQ(node.dir.sent(),
                  (std::vector<std::string>{"0START.ORB", "0MENU.ORB", "0MENU.ORB", "0MENU.ORB",
                                            "0MENU.ORB", "0EXIT.ORB"}));
    }
}

// The music name the caller types is shown back as typed, on the caller's screen and the sysop's:
// not the caller's name for @USER@, no MORE prompt for @MORE@, no colour change for @X1F.
TEST(door_caller, a_typed_name_is_shown_as_typed) {
    remote_node node;
    node.start();
    ASSERT_TRUE(node.received(question)) << node.caller.received();
    std::size_t confirmations = 0, questions = 1;
    for (const std::string name : {"@user@", "@more@", "@x1f", "a@x0c@"}) {
        SCOPED_TRACE(name);
        std::string shown = name + ".ORB";
        for (char& c : shown)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        node.caller.send(name + "\r");
        ASSERT_TRUE(node.received("] to abort ", ++confirmations)) << node.caller.received();
        const std::string& got = node.caller.received();
        const std::string confirmation = got.substr(got.rfind("Ready to send music file: "));
        // The light cyan of the name, then the name itself.
        EXPECT_EQ(confirmation.substr(0, 26 + 10 + shown.size() + 2),
                  "Ready to send music file: \x1b[1;36;40m" + shown + "\r\n")
            << confirmation;
        EXPECT_EQ(confirmation.find("JOHN DOE"), std::string::npos);
        EXPECT_EQ(confirmation.find("More"), std::string::npos);
        ASSERT_TRUE(node.door->wait_for_text("Ready to send music file: " + shown, step))
            << node.door->screen_text();
        node.caller.send("a");
        ASSERT_TRUE(node.received(question, ++questions)) << node.caller.received();
    }
    node.leave("\r");
    // None of them is a plain base name: nothing but the terminal screens was sent.
    std::vector<std::string> expected = {"0START.ORB"};
    expected.insert(expected.end(), 5, "0MENU.ORB");
    expected.push_back("0EXIT.ORB");
    EXPECT_EQ(node.dir.sent(), expected);
}

// What the caller types while the music file is being sent answers the next question: the keys
// wait on the line while the sender runs, reach the door once it has the port again, and are
// still there when the menu file has been sent in its turn and the question comes.
TEST(door_caller, keys_typed_while_the_music_is_sent_answer_the_next_question) {
    remote_node node;
    const std::filesystem::path release = node.dir.path("typed");
    node.dir.put_drop_file("DOOR1.SYS");
    node.door = std::make_unique<harness::session>(
        node.dir.run({"DOORCONF.CFG"}, {{"PC_COM1", node.caller.setting()},
                                        {"SENDER_HOLDS", "0SONG.ORB"},
                                        {"SENDER_RELEASE", release.string()}}));
    node.caller.program_started();
    ASSERT_TRUE(node.received(question)) << node.caller.received();

    node.caller.send("song\r");
    ASSERT_TRUE(node.received("] to abort ")) << node.caller.received();
    node.caller.send("\r");
    ASSERT_TRUE(node.received("[sent 0SONG.ORB]")) << node.caller.received();
    // The sender still runs: the caller answers the question to come, then the sender ends.
    node.caller.send("demo\r");
    node.dir.file("typed");

    ASSERT_TRUE(node.received(question, 2)) << node.caller.received();
    ASSERT_TRUE(node.received("] to abort ", 2)) << node.caller.received();
    const std::string& got = node.caller.received();
    const std::string after_music = got.substr(got.find("[sent 0SONG.ORB]"));
    EXPECT_NE(after_music.find("Playing Back music in buffer"), std::string::npos) << after_music;
    EXPECT_NE(after_music.find("[sent 0MENU.ORB]"), std::string::npos) << after_music;
    // The typed name was echoed at the question and confirmed.
    EXPECT_NE(after_music.find("Ready to send music file: \x1b[1;36;40mDEMO.ORB"),
              std::string::npos)
        << after_music;
    node.caller.send("a");
    ASSERT_TRUE(node.received(question, 3)) << node.caller.received();
    node.leave("\r");
    EXPECT_EQ(node.dir.sent(), (std::vector<std::string>{"0START.ORB", "0MENU.ORB", "0SONG.ORB",
                                                         "0MENU.ORB", "0MENU.ORB", "0EXIT.ORB"}));
}

// A caller who enters with five minutes left is warned with the first text the door writes; that
// text then goes on in its own colour, not the warning's light red.
TEST(door_caller, after_a_time_warning_the_text_has_its_own_colour) {
    remote_node node;
    node.start("DOOR5.SYS");
    ASSERT_TRUE(node.received(question)) << node.caller.received();
    const std::string& got = node.caller.received();
    const std::string warning = "\x1b[1;31;40mYou have 5 minutes remaining.\a\r\n";
    const std::size_t at = got.find(warning);
    ASSERT_NE(at, std::string::npos) << got;
    // The opening screen's first line, "I#I>0:", in light grey.
    EXPECT_EQ(got.substr(at + warning.size(), 16), "\x1b[0;37;40mI#I>0:") << got;
    EXPECT_EQ(count_of(got, "You have 5 minutes remaining."), 1u);
    node.leave("\r");
}

} // namespace
