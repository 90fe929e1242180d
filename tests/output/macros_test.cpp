// Every text macro, the name-case command and the two prompts.
#include "output_fixture.hpp"

namespace output_test {
namespace {

using namespace halyard;

// Expands text macros and runs output commands for a caller whose fields hold known values, then
// compares the returned text, the bytes that reached the far end of the scripted line and the
// cells of the local video page. The fixture fills the caller record on top of an open remote
// session, and the prompt tests build on it. Commands read their word and argument from the shared
// output state and leave a result there. A prompt's key is queued before the prompt runs.
class macros : public remote_session {
  protected:
    void SetUp() override {
        remote_session::SetUp();
        caller.download_bytes_left = 1536;
        caller.byte_limit = 999;
        caller.city = fixed_text("LUND", field_width::city);
        caller.data_phone = fixed_text("046-123", field_width::data_phone);
        caller.dl_bytes = 20480;
        caller.dl_files = 12;
        caller.expiration_date = fixed_text("12-31-99", field_width::expiration_date);
        caller.caller_first_name = "JOHN";
        caller.caller_name = "JOHN SMITH";
        caller.home_phone = fixed_text("046-999", field_width::home_phone);
        caller.last_date_on = fixed_text("01-02-93", field_width::last_date_on);
        caller.last_time_on = fixed_text("10:15", field_width::last_time_on);
        caller.times_on = 42;
        caller.security_level = -3;
        caller.up_bytes = 0;
        caller.up_files = 7;
        caller.node_number = 1;
        startup.bbs_name = "The Harbour";
        caller.logoff_minute = session_minute() + 45;
    }
};

TEST_F(macros, every_text_macro) {
    // The clock stands at 13:05:09 on 7 March 2026.
    pc::clock::use_scripted_clock(13 * 3600 + 5 * 60 + 9, 2026, 3, 7);
    // SetUp counted its 45 minutes from noon, and the clock now stands 65 minutes later, so the
    // logoff minute is taken again; otherwise the time macros could not give 45.
    caller.logoff_minute = session_minute() + 45;
    struct row {
        const char* name;
        std::string expansion;
    };
    for (const row& r : {
             // Numbers carry a leading blank where a minus sign would stand, hence " 1536" but
             // "-3". Fixed-width fields keep their padding: LUND plus 20 blanks fills 24 columns,
             // a phone number 13 and a date 20. KBLEFT is 1536 / 1024 cut to 1.
             row{"@BYTESLEFT@", " 1536"},
             row{"@BYTELIMIT@", " 999"},
             row{"@CITY@", "LUND" + std::string(20, ' ')},
             row{"@DATAPHONE@", "046-123      "},
             row{"@DLBYTES@", " 20480"},
             row{"@DLFILES@", " 12"},
             row{"@EXPDATE@", "12-31-99" + std::string(12, ' ')},
             row{"@FIRST@", "John"},
             row{"@FIRSTU@", "JOHN"},
             row{"@HOMEPHONE@", "046-999      "},
             row{"@KBLEFT@", " 1"},
             row{"@LASTDATEON@", "01-02-93" + std::string(12, ' ')},
             row{"@LASTTIMEON@", "10:15"},
             row{"@MINLEFT@", " 45"},
             row{"@NUMTIMESON@", " 42"},
             row{"@SECURITY@", "-3"},
             row{"@TIMELEFT@", " 45"},
             row{"@UPBYTES@", " 0"},
             row{"@UPFILES@", " 7"},
             row{"@USER@", "JOHN SMITH"},
             row{"@BOARDNAME@", "The Harbour"},
             row{"@NODE@", " 1"},
             row{"@SYSDATE@", "03-07-2026"},
             row{"@SYSTIME@", "13:05"},
             // Not in the table: nothing.
             row{"@user@", ""},
             row{"@NODE", ""},
             row{"NODE@", ""},
             row{"@@", ""},
             row{"@NOSUCH@", ""},
         })
        EXPECT_EQ(expand_macro(r.name), r.expansion) << r.name;
    EXPECT_EQ(received(), "") << "expanding alone sends nothing";
}

TEST_F(macros, minutes_left_is_read_at_that_moment_without_storing_it) {
    caller.minutes_left = 99;
    // Ten minutes in nanoseconds; the LL keeps the product from overflowing int. 45 minutes less
    // 10 gives 35, and the 99 planted in minutes_left would be lost if the macro stored what it
    // worked out.
    pc::clock::advance_scripted_clock(10LL * 60 * 1'000'000'000);
    EXPECT_EQ(expand_macro("@MINLEFT@"), " 35");
    EXPECT_EQ(caller.minutes_left, 99);
}

TEST_F(macros, kilobytes_left_round_down) {
    struct row {
        double bytes;
        const char* text;
    };
    for (const row& r :
         {row{0, " 0"}, row{1023, " 0"}, row{1024, " 1"}, row{1536, " 1"}, row{1048576, " 1024"}}) {
        caller.download_bytes_left = r.bytes;
        EXPECT_EQ(expand_macro("@KBLEFT@"), r.text) << r.bytes;
    }
}

TEST_F(macros, unfilled_fields_reach_the_caller_as_zero_bytes) {
    reset_caller_record();
    // Resetting the record takes the fixture's session settings with it, while the serial port
    // stays open. They are put back so that print_codes sends to the caller again.
    caller.comm_port = 1;
    caller.baud_rate = 2400;
    caller.graphics_mode = graphics::plain;
    caller.logoff_minute = session_minute() + 45;
    print_codes("[@CITY@]");
    // The 24 zero bytes are sent as they are, neither trimmed nor turned into blanks. On the page
    // they take a cell each, so the closing bracket lands in column 26.
    EXPECT_EQ(received(), "[" + std::string(24, '\0') + "]");
    EXPECT_EQ(row_text(1, 1, 26), "[" + std::string(24, '\0') + "]");
}

TEST_F(macros, expansions_reach_both_sides_in_place) {
    print_codes("Hi @USER@, node@NODE@.");
    EXPECT_EQ(received(), "Hi JOHN SMITH, node 1.");
    EXPECT_EQ(row_trimmed(1), "Hi JOHN SMITH, node 1.");
}

TEST_F(macros, beep_rings_the_bell) {
    caller.page_bell = toggle_on;
    print_codes("a@BEEP@b");
    EXPECT_EQ(received(), "a\ab");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(row_trimmed(1), "ab");
}

TEST_F(macros, cls_clears_both_screens_in_the_middle_of_a_text) {
    // The caller gets a form feed in place of the macro, while the local page is cleared and the
    // text goes on from the top row. Row 25 must still show the status bar, not blanks.
    print_codes("before@CLS@after");
    EXPECT_EQ(received(), "before\fafter");
    EXPECT_EQ(row_trimmed(1), "after");
    EXPECT_EQ(row_text(25, 1, 13), " Halyard 4.0B");
}

// The name-case command on its own.
TEST(name_case, table) {
    struct row {
        const char* argument;
        const char* result;
    };
    for (const row& r : {
             // Outer blanks are trimmed, the first character and the one after a blank, apostrophe
             // or period are raised, and other letters are lowered. A hyphen starts no new word,
             // and a digit uses up the first position, so 9LIVES gives 9lives. The byte above
             // ASCII comes back unchanged.
             row{"  JOHN SMITH  ", "John Smith"},
             row{"john smith", "John Smith"},
             row{"o'brien", "O'Brien"},
             row{"O'BRIEN", "O'Brien"},
             row{"MARY.ANN", "Mary.Ann"},
             row{"JEAN-PAUL", "Jean-paul"},
             row{"J. SMITH", "J. smith"}, // the blank after the period is the character passed over
             row{"JR.", "Jr."},
             row{"A", "A"},
             row{"x", "X"},
             row{"", ""},
             row{"     ", ""},
             row{"\x8E"
                 "SA",
                 "\x8E"
                 "sa"},
             row{"9LIVES", "9lives"},
         }) {
        output.command_word = "NAME";
        output.command_argument = r.argument;
        run_command();
        EXPECT_EQ(output.command_result, r.result) << '"' << r.argument << '"';
    }
}

TEST(name_case, command_word_is_matched_by_its_first_four_letters) {
    struct row {
        const char* word;
        bool runs;
    };
    // Four letters must match from the start, in either case: NAMES and Name it run, NAM is too
    // short and XNAME begins with another letter.
    for (const row& r : {row{"name", true}, row{"NAMES", true}, row{"Name it", true},
                         row{"NAM", false}, row{"", false}, row{"XNAME", false}}) {
        output.command_result = "unchanged";
        output.command_word = r.word;
        output.command_argument = "BOB";
        run_command();
        EXPECT_EQ(output.command_result, r.runs ? "Bob" : "unchanged") << r.word;
    }
    output.command_word = "name";
    run_command();
    EXPECT_EQ(output.command_word, "NAME") << "upper-cased in place";
}

// The More and press-a-key prompts, answered by the caller.
class prompts : public macros {
  protected:
    const std::string more_shown = "More [Y]es, [N]o, [C]ontinous? ";
    const std::string key_shown = std::string(25, ' ') + "Press [ANY KEY] to continue:";

    // What a caller's screen shows of the bytes up to the first backspace: colour sequences
    // taken out.
    static std::string visible_before_erase(const std::string& bytes) {
        std::string visible;
        for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\b'; ++i) {
            // Moves to the m that closes the colour sequence; the loop's own increment then steps
            // past it, so ESC[1;31;40mY leaves just Y.
            if (bytes[i] == esc)
                i = bytes.find('m', i);
            else
                visible += bytes[i];
        }
        return visible;
    }
};

TEST_F(prompts, more_answers) {
    struct row {
        std::string key, result;
    };
    for (const row& r : {row{"n", "N"}, row{"N", "N"}, row{"y", "Y"}, row{"c", "C"}, row{"C", "C"},
                         row{"\r", "Y"}, row{" ", "Y"}, row{"x", "Y"}, row{"1", "Y"}}) {
        line->feed(r.key);
        output.command_word = "MORE";
        run_command();
        EXPECT_EQ(output.command_result, r.result) << "key " << int(r.key[0]);
        EXPECT_EQ(input.answer, r.result);
        received();
    }
}

TEST_F(prompts, more_after_text_erases_the_whole_line_on_both_sides) {
    output.current_foreground = 13;
    output.current_background = 4;
    line->feed("n");
    print_text("abc@MORE@def", 0, 0, no_colour_change);
    EXPECT_EQ(row_trimmed(1), "def");
    EXPECT_EQ(cursor(), std::make_pair(1, 4));
    const std::string bytes = received();
    // 35 cells: 3 for abc, 31 for the prompt with its trailing blank and 1 for the echoed key.
    // Backspace, blank, backspace wipes one cell and ends to its left, so 35 of them lead back to
    // column 1, where def is then printed.
    const std::size_t typed = std::string("abc").size() + more_shown.size() + 1;
    std::string erase;
    for (std::size_t i = 0; i < typed; ++i)
        erase += "\b \b";
    // Stops here on short output, since the unsigned subtraction below would wrap round and substr
    // would throw.
    ASSERT_GE(bytes.size(), erase.size() + 3);
    EXPECT_EQ(bytes.substr(0, 3), "abc");
    EXPECT_EQ(bytes.substr(bytes.size() - erase.size() - 3), erase + "def");
    EXPECT_NE(bytes.find("n"), std::string::npos) << "the key is echoed";
    EXPECT_NE(bytes.find(csi("1;31;40m") + "Y" + csi("1;33;40m") + "]es"), std::string::npos);
    // The prompt's codes set black as background, the input then its own colour.
    EXPECT_EQ(output.current_foreground, input.input_colour);
    EXPECT_EQ(output.current_background, 0);
}

TEST_F(prompts, more_prompt_as_the_caller_sees_it) {
    line->feed("y");
    print_text("@MORE@", 0, 0, no_colour_change);
    EXPECT_EQ(visible_before_erase(received()), more_shown + "y");
    EXPECT_EQ(row_trimmed(1), "");
}

TEST_F(prompts, press_a_key_keeps_the_previous_result) {
    // Planted before the wait: unlike the More prompt, this one takes a key without writing it to
    // the result.
    output.command_result = "C";
    line->feed("q");
    print_text("@WAIT@", 0, 0, no_colour_change);
    EXPECT_EQ(output.command_result, "C");
    EXPECT_EQ(visible_before_erase(received()), key_shown + "q");
    EXPECT_EQ(row_trimmed(1), "");
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
}

TEST_F(prompts, the_sysop_can_answer_too) {
    // The key goes into the local BIOS buffer and nothing is fed to the line, so the answer has to
    // come from the local keyboard.
    pc::bios::push_key('c');
    output.command_word = "more";
    run_command();
    EXPECT_EQ(output.command_result, "C");
}

} // namespace
} // namespace output_test
