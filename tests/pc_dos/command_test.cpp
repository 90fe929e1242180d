/*
 * Checks how a DOS command line is split into words and redirections, and how running one finds a
 * host program, starts it, returns its exit code and passes a hang-up on to it. The parser test
 * needs no machine; the others share a fixture that maps drive C: to a scratch tree holding small
 * shell scripts. Mostly a test runs a line whose output is redirected to a file in that tree and
 * then reads the file back. Where starts and ends matter, a hook placed on interrupt 21h counts
 * them while handing the calls on to the handler that was there before.
 */
#include "pc/core/program.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/command.hpp"
#include "pc/dos/command_line.hpp"
#include "pc/dos/dos.hpp"
#include "pc/hw/cpu.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/temp_tree.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

namespace dos = pc::dos;

TEST(command_line_parser, words_and_redirections) {
    using words = std::vector<std::string>;
    // What one line must parse to. An empty input or output means that the line gives no file for
    // that redirection.
    struct row {
        const char* line;
        const char* program;
        words arguments;
        const char* input;
        const char* output;
        bool append;
    };
    // A redirection sign ends a word without a space before it, and words after the file name are
    // still arguments: "prog < in.txt a >> out.txt b" gives the arguments a and b. Of two output
    // files the last one counts. Shell signs have no meaning, so quotes do not hold words
    // together: "q r" in quotes becomes two words, each keeping its quote mark. A line end counts
    // as blank space, and a sign with no name after it leaves the file name empty.
    const row rows[] = {
        {"PORTSEND 1SONG.ORB >nul", "PORTSEND", {"1SONG.ORB"}, "", "nul", false},
        {"PORTSEND 1SONG.ORB>NUL:", "PORTSEND", {"1SONG.ORB"}, "", "NUL:", false},
        {"prog<in.txt>>out.txt a", "prog", {"a"}, "in.txt", "out.txt", true},
        {"prog < in.txt a >> out.txt b", "prog", {"a", "b"}, "in.txt", "out.txt", true},
        {"prog >first >second", "prog", {}, "", "second", false},
        {"  Convert   SONG.ROL\tSONG  ", "Convert", {"SONG.ROL", "SONG"}, "", "", false},
        {"echo a;b|c", "echo", {"a;b|c"}, "", "", false},
        {"x \"q r\" `y` $Z & 'w'", "x", {"\"q", "r\"", "`y`", "$Z", "&", "'w'"}, "", "", false},
        {"prog arg\r\n", "prog", {"arg"}, "", "", false},
        {"", "", {}, "", "", false},
        {"   ", "", {}, "", "", false},
        {">out.txt", "", {}, "", "out.txt", false},
        {"prog >", "prog", {}, "", "", false},
    };
    for (const row& r : rows) {
        dos::parsed_command c = dos::parse_command_line(r.line);
        EXPECT_EQ(c.program, r.program) << r.line;
        EXPECT_EQ(c.arguments, r.arguments) << r.line;
        EXPECT_EQ(c.input, r.input) << r.line;
        EXPECT_EQ(c.output, r.output) << r.line;
        EXPECT_EQ(c.append_output, r.append) << r.line;
    }
}

// Programs of the tree: small shell scripts standing in for DOS programs.
struct command_fixture : testing::Test {
    // Members are built in this order and destroyed in reverse, so the machine exists before the
    // tree and is still there when the tree goes.
    pc::test::scripted_machine machine;
    pc::test::temp_tree tree;

    void SetUp() override {
        dos::set_command_runner(nullptr); // really run them
        pc::machine_settings s = pc::machine();
        // Drives are indexed from A as 0, so C: is entry 2. The settings are copied, changed and
        // stored as a whole, which keeps the other entries as they were.
        s.drives['C' - 'A'] = tree.root.string();
        pc::set_machine_settings(s);
        // Puts brackets round the arguments one by one, so that the output shows where words were
        // split. Without arguments the loop does not run and just the line end from the last echo
        // remains.
        program("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo");
        program("exit3", "exit 3");
        program("Tools/Hello", "echo hello from tools");
        // Written without execute permission, unlike the scripts made by program(): the name can
        // be found but the file cannot be run.
        tree.file("plain", "echo not executable");
    }
    // Writes a script and gives its owner read, write and execute rights, replacing the rights it
    // was created with. The first line names the shell, so the system can start the file directly.
    // Calling it again with the same name replaces the script.
    void program(const std::string& name, const std::string& body) {
        std::filesystem::path p = tree.file(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
};

TEST_F(command_fixture, arguments_reach_the_program_literally) {
    // The parser splits the quoted part at its space, so the script gets two arguments with a
    // quote mark in each. $HOME and the backquoted id would come out changed if a shell had
    // expanded them.
    dos::run_command_line("ARGS a;b|c $HOME `id` \"x y\" >OUT.TXT");
    EXPECT_EQ(tree.read("OUT.TXT"), "[a;b|c][$HOME][`id`][\"x][y\"]\n");
    // No shell ran the line: nothing it would have made exists.
    dos::run_command_line("echo a;touch HACKED >OUT.TXT");
    // The scratch tree has no echo, so this is the host's program; it prints the semicolon and the
    // words after it because they reach it as plain arguments.
    EXPECT_EQ(tree.read("OUT.TXT"), "a;touch HACKED\n");
    EXPECT_FALSE(tree.exists("HACKED"));
}

TEST_F(command_fixture, redirections_and_the_null_device) {
    tree.file("IN.TXT", "typed input\n");
    // The file was created as IN.TXT: redirection names match existing files in any case, while a
    // new file such as Copy.TXT keeps the case it was typed in.
    dos::run_command_line("cat <in.txt >Copy.TXT");
    EXPECT_EQ(tree.read("Copy.TXT"), "typed input\n");
    // The first >> has to create the file. The second spells it in lower case and must still add
    // to LOG.TXT, not start a second file beside it on a host that tells the two apart.
    dos::run_command_line("echo one >>LOG.TXT");
    dos::run_command_line("echo two>>log.txt");
    EXPECT_EQ(tree.read("LOG.TXT"), "one\ntwo\n");
    dos::run_command_line("echo three >log.txt");
    EXPECT_EQ(tree.read("LOG.TXT"), "three\n");
    // NUL is the null device in any case and with or without a colon. As input it has to give end
    // of file at once, or cat would not finish. A name taken literally would leave a file in the
    // tree, which the checks below look for in the spellings used.
    for (const char* line : {"echo gone >NUL", "echo gone > nul:", "cat <NUL >Nul"}) {
        dos::run_command_line(line);
    }
    EXPECT_FALSE(tree.exists("NUL"));
    EXPECT_FALSE(tree.exists("nul"));
    EXPECT_FALSE(tree.exists("nul:"));
    EXPECT_FALSE(tree.exists("Nul"));
}

TEST_F(command_fixture, programs_are_found_as_dos_finds_them) {
    struct row {
        const char* line;
        const char* output;
    };
    // The extensions EXE, COM and BAT are dropped before the search, but TXT is not, so ARGS.TXT
    // finds nothing. D: is not mapped to the tree. The error message goes to the redirected output
    // like a program's own text, so the same read of OUT.TXT serves both outcomes; > empties the
    // file, so no row sees the text of the one before.
    const row rows[] = {
        {"ARGS.EXE x >OUT.TXT", "[x]\n"}, // extension dropped, case ignored
        {"args.com >OUT.TXT", "\n"},
        {"Args.Bat y >OUT.TXT", "[y]\n"},
        {"TOOLS\\HELLO >OUT.TXT", "hello from tools\n"}, // a DOS path in the program word
        {"C:\\TOOLS\\HELLO.EXE >OUT.TXT", "hello from tools\n"},
        {"c:/tools/hello >OUT.TXT", "hello from tools\n"},
        {"ARGS.TXT >OUT.TXT", "Bad command or file name\r\n"},
        {"PLAIN >OUT.TXT", "Bad command or file name\r\n"}, // not executable
        {"TOOLS >OUT.TXT", "Bad command or file name\r\n"}, // a directory
        {"D:\\TOOLS\\HELLO >OUT.TXT", "Bad command or file name\r\n"},
        {"NOSUCHPROGRAM a b >OUT.TXT", "Bad command or file name\r\n"},
    };
    for (const row& r : rows) {
        dos::run_command_line(r.line);
        EXPECT_EQ(tree.read("OUT.TXT"), r.output) << r.line;
    }
}

// On PATH, the host's program directories, a name matches only as written: a song converter
// called Convert must never start the host's convert. The DOS-like places keep any case.
TEST_F(command_fixture, on_path_the_name_matches_as_written) {
    program("bin/convert", "echo host convert");
    program("bin/TUNEPACK", "echo packer on path");
    program("bin/Mixed", "echo mixed on path");
    const char* saved = std::getenv("PATH");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    const std::string saved_path = saved ? saved : "";
    // With bin as the whole search path, no program of the host can match by chance. The scripts
    // still run, as they name /bin/sh in full and echo is built into the shell.
    setenv("PATH", (tree.root / "bin").c_str(), 1);
    struct row {
        const char* line;
        const char* output;
    };
    // The extension is dropped first and the rest compared exactly: TUNEPACK.EXE becomes TUNEPACK,
    // which is in bin, while tunepack.exe becomes tunepack, which is not.
    const row rows[] = {
        {"Convert >OUT.TXT", "Bad command or file name\r\n"},
        {"CONVERT.EXE >OUT.TXT", "Bad command or file name\r\n"},
        {"convert >OUT.TXT", "host convert\n"},
        {"TUNEPACK >OUT.TXT", "packer on path\n"},
        {"TUNEPACK.EXE >OUT.TXT", "packer on path\n"}, // the DOS extension still drops
        {"tunepack.exe >OUT.TXT", "Bad command or file name\r\n"},
        {"Mixed >OUT.TXT", "mixed on path\n"},
        {"MIXED >OUT.TXT", "Bad command or file name\r\n"},
    };
    for (const row& r : rows) {
        dos::run_command_line(r.line);
        EXPECT_EQ(tree.read("OUT.TXT"), r.output) << r.line;
    }
    // The same name in the current directory is found in any case, before PATH.
    program("CONVERT", "echo song converter here");
    // Two programs could now answer: bin/convert, which differs in case and so does not match on
    // PATH, and CONVERT in the current directory, which does.
    dos::run_command_line("Convert >OUT.TXT");
    EXPECT_EQ(tree.read("OUT.TXT"), "song converter here\n");
    // The checks above are of the EXPECT kind, which let the test go on after a failure, so a
    // failed row does not leave the changed PATH to later tests.
    setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(command_fixture, not_found_goes_to_the_programs_own_output) {
    testing::internal::CaptureStdout();
    dos::run_command_line("NOSUCHPROGRAM");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad command or file name\r\n");
}

TEST_F(command_fixture, exit_code_is_returned) {
    EXPECT_EQ(dos::run_command_line("EXIT3"), 3);
    EXPECT_EQ(dos::run_command_line("args"), 0);
}

// Counts children by watching interrupt 21h: ax 4B00h starts a program and fn_exit ends one. The
// state is static because a handler is given nothing but the registers.
struct child_watch {
    static inline pc::interrupt_handler previous = nullptr;
    // A last_code of -1 means that no end has been seen since install(). most_running holds the
    // highest value running has reached; it stays at 1 when each child ends before the next one
    // starts.
    static inline int starts = 0, ends = 0, last_code = -1, running = 0, most_running = 0;
    static void hook(pc::regs& r) {
        if (r.ax == 0x4B00) {
            ++starts;
            ++running;
            most_running = std::max(most_running, running);
        } else if (r.ah() == dos::fn_exit) {
            ++ends;
            --running;
            // The exit code of the ending program is passed in al, so it is a value from 0 to 255.
            last_code = r.al();
        }
        // Hands on the calls that were counted and those that were not; without this the DOS
        // services behind the hook would no longer be reached.
        previous(r);
    }
    // Clears what an earlier test left in the static counters. Call it once per machine: a second
    // call would read hook itself as the previous handler, and hook would then call itself without
    // end.
    static void install() {
        starts = ends = running = most_running = 0;
        last_code = -1;
        // Must come before set_vector, for the same reason: afterwards the vector already points
        // to hook.
        previous = dos::get_vector(dos::int_dos);
        dos::set_vector(dos::int_dos, hook);
    }
};

TEST_F(command_fixture, a_hook_on_int_21h_sees_each_child_start_and_end) {
    child_watch::install();
    dos::run_command_line("EXIT3");
    EXPECT_EQ(child_watch::starts, 1);
    EXPECT_EQ(child_watch::ends, 1);
    EXPECT_EQ(child_watch::last_code, 3);
    dos::run_command_line("NOSUCHPROGRAM >NUL");
    dos::run_command_line("args >NUL");
    // The command that was not found counts too: it passes through a start and an end like EXIT3
    // and args, which makes three.
    EXPECT_EQ(child_watch::starts, 3);
    EXPECT_EQ(child_watch::ends, 3);
    EXPECT_EQ(child_watch::most_running, 1);
    // The children's ends were not the program's: it is still running here.
}

TEST_F(command_fixture, captured_commands_still_pass_through_int_21h) {
    // Replaces the starting of programs, so PORTSEND need not exist. The runner is called from
    // inside the DOS call, which is why DOS counts as busy there but not before or after the
    // command.
    dos::set_command_runner([](std::string_view line) {
        pc::test::scripted_machine::commands().emplace_back(line);
        EXPECT_TRUE(dos::dos_busy());
        return 0;
    });
    child_watch::install();
    EXPECT_FALSE(dos::dos_busy());
    dos::run_command_line("PORTSEND 1SONG.ORB >nul");
    // The runner gets the line whole, with its redirection still in it.
    EXPECT_EQ(pc::test::scripted_machine::commands(),
              std::vector<std::string>{"PORTSEND 1SONG.ORB >nul"});
    EXPECT_EQ(child_watch::starts, 1);
    EXPECT_EQ(child_watch::ends, 1);
    EXPECT_FALSE(dos::dos_busy());
}

TEST_F(command_fixture, no_interactive_shell_without_a_console) {
    // Headless, the standard handles may be a caller's line: no shell is started on them.
    EXPECT_EQ(dos::run_command_line(""), -1);
}

// Does nothing, so that the tests can go on after their own process has been sent a hang-up and
// see what became of the child.
void ignore_hangup() {}

TEST_F(command_fixture, a_child_does_not_outlive_a_hangup_of_its_parent) {
    pc::install_signal_events();
    pc::set_hangup_handler(ignore_hangup);
    // $PPID is this test process, which starts the script directly. The exec turns the shell into
    // sleep under the same process id, so the signal passed back ends the very child being waited
    // for, long before its 60 seconds are over.
    program("hangs", "kill -HUP $PPID\nexec sleep 60");
    int code = dos::run_command_line("HANGS");
    EXPECT_TRUE(pc::hangup_signalled());
    // A child ended by a signal is reported as a shell would do it, 128 plus the signal number:
    // SIGHUP is 1, which gives 129.
    EXPECT_EQ(code, 128 + SIGHUP);
}

// The hang-up reaches the child's whole process group: what the child started goes too, also a
// program of it that ignores the hang-up (it goes with the child's end).
TEST_F(command_fixture, a_hangup_reaches_what_the_child_started) {
    struct grandchild_case {
        const char* what;
        const char* start; // shell words that start the grandchild in the background
        // The signal that must have ended the grandchild.
        int ended_by;
    };
    // READY is created after the trap is set, so the hang-up cannot arrive before the grandchild
    // ignores it. An ignored signal stays ignored across exec, so sleep ignores it as well, and a
    // kill is needed to end it.
    const grandchild_case cases[] = {
        {"a grandchild that takes the hang-up", "sh -c 'echo >READY; exec sleep 60' &", SIGHUP},
        {"a grandchild that ignores it", "sh -c 'trap \"\" HUP; echo >READY; exec sleep 60' &",
         SIGKILL},
    };
    // Orphaned grandchildren come to this process, which can then see how they ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pc::install_signal_events();
    pc::set_hangup_handler(ignore_hangup);
    for (const grandchild_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives both cases the same start, so that the second does not run with what the first
        // hang-up left behind. The handler is set again after the reset.
        pc::reset_program_state();
        pc::set_hangup_handler(ignore_hangup);
        // The starter hangs its parent up once the grandchild is ready (20 s at most).
        std::filesystem::remove(tree.root / "READY");
        // $! is the process id of the background job, and the exec in it keeps that id, so
        // GRANDCHILD names the process to wait for. 2000 waits of 0.01 s make up the 20 s.
        program("starter", std::string(c.start) +
                               "\necho $! >GRANDCHILD\n"
                               "i=0; while [ ! -e READY ] && [ $i -lt 2000 ]; do sleep 0.01; "
                               "i=$((i+1)); done\n"
                               "kill -HUP $PPID\nexec sleep 60");
        EXPECT_EQ(dos::run_command_line("STARTER"), 128 + SIGHUP);
        // The number ends at the line end that echo wrote, where stoi stops reading.
        const pid_t grandchild = std::stoi(tree.read("GRANDCHILD"));
        int status = 0;
        pid_t got = 0;
        const auto start = std::chrono::steady_clock::now();
        // With WNOHANG, waitpid returns 0 while the process still runs, its id once it has ended
        // and -1 on an error, so an error leaves the loop too. The poll without descriptors is
        // just a 5 ms pause.
        while ((got = waitpid(grandchild, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            poll(nullptr, 0, 5);
        // Keeps a grandchild that survived from sleeping on after the test; got stays 0, so the
        // check below still fails.
        if (got == 0) kill(grandchild, SIGKILL);
        ASSERT_EQ(got, grandchild) << "the grandchild outlived the hang-up";
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.ended_by);
    }
}

} // namespace
