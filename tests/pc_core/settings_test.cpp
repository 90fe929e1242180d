/*
 * Feeds made-up environments to pc::parse_machine_settings and checks the resulting fields or the
 * pc::settings_error thrown. The parse helper stands between the tests and the parser: it serves a
 * map through the two callbacks the parser takes, one to look a name up and one to walk through
 * all variables. The process's real environment is therefore not touched, and each call starts
 * from its own map. Tables of rows cover the accepted forms, the refused ones and the rules for a
 * headless PC.
 */
#include "pc/core/settings.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

using env = std::map<std::string, std::string>;

pc::machine_settings parse(const env& vars) {
    return pc::parse_machine_settings(
        [&](const char* name) -> const char* {
            auto it = vars.find(name);
            // Null means the variable is not set, which differs from set but empty: an empty
            // PC_VIDEO is refused, a missing one gives the default. The pointer leads into the
            // map, which outlives the parser's call.
            return it == vars.end() ? nullptr : it->second.c_str();
        },
        [&](const std::function<void(const char*)>& each) {
            // Looking up known names cannot find a misspelt one, so the parser also gets every
            // entry as "name=value". The joined string lives only for the duration of the call to
            // each.
            for (const auto& [name, value] : vars)
                each((name + "=" + value).c_str());
        });
}

TEST(machine_settings, defaults_when_nothing_is_set) {
    // Variables without the PC_ prefix are present on purpose: they must neither raise an error
    // nor change a default.
    pc::machine_settings s = parse({{"HOME", "/root"}, {"PATH", "/bin"}});
    EXPECT_EQ(s.console, "");
    EXPECT_FALSE(s.video_mono);
    EXPECT_FALSE(s.model_ps2);
    EXPECT_FALSE(s.share);
    EXPECT_FALSE(s.desqview);
    for (const std::string& d : s.drives)
        EXPECT_EQ(d, "");
    EXPECT_FALSE(s.clock_second);
    EXPECT_FALSE(s.clock_date);
    for (const std::string& c : s.com)
        EXPECT_EQ(c, "");
    EXPECT_FALSE(s.headless());
}

TEST(machine_settings, every_variable_is_read) {
    // A drive must name a directory that exists, as the refused /no/such/directory/here shows, so
    // the test takes one that is there on the host.
    std::string dir = std::filesystem::temp_directory_path().string();
    pc::machine_settings s = parse({{"PC_CONSOLE", "/dev/pts/7"},
                                    {"PC_VIDEO", "mono"},
                                    {"PC_MODEL", "ps2"},
                                    {"PC_SHARE", "1"},
                                    {"PC_DESQVIEW", "1"},
                                    {"PC_DRIVE_C", dir},
                                    {"PC_DRIVE_Z", "/"},
                                    {"PC_CLOCK", "23:59:58"},
                                    {"PC_DATE", "2024-02-29"},
                                    {"PC_COM1", "stdio"},
                                    {"PC_COM2", "fd:3,4,telnet"},
                                    {"PC_COM3", "tcp:127.0.0.1:2323"},
                                    {"PC_COM4", "/dev/ttyS1"}});
    EXPECT_EQ(s.console, "/dev/pts/7");
    EXPECT_TRUE(s.video_mono);
    EXPECT_TRUE(s.model_ps2);
    EXPECT_TRUE(s.share);
    EXPECT_TRUE(s.desqview);
    // Drives are indexed by letter from A = 0, so C is 2 and Z is 25. D, index 3, was not set and
    // stays empty.
    EXPECT_EQ(s.drives[2], dir);
    EXPECT_EQ(s.drives[25], "/");
    EXPECT_EQ(s.drives[3], "");
    // ASSERT rather than EXPECT, because the next line dereferences the value and must not run
    // when there is none. The time 23:59:58 becomes 82800 + 3540 + 58 = 86398 seconds since
    // midnight.
    ASSERT_TRUE(s.clock_second);
    EXPECT_EQ(*s.clock_second, 23 * 3600 + 59 * 60 + 58);
    ASSERT_TRUE(s.clock_date);
    EXPECT_EQ(s.clock_date->year, 2024);
    EXPECT_EQ(s.clock_date->month, 2);
    EXPECT_EQ(s.clock_date->day, 29);
    EXPECT_EQ(s.com[0], "stdio");
    EXPECT_EQ(s.com[1], "fd:3,4,telnet");
    EXPECT_EQ(s.com[2], "tcp:127.0.0.1:2323");
    EXPECT_EQ(s.com[3], "/dev/ttyS1");
    // A console device is named, so a COM port on stdio does not make the PC headless.
    EXPECT_FALSE(s.headless());
}

TEST(machine_settings, console_on_a_unix_socket) {
    struct row {
        const char* value;
        const char* socket; // "" = not a socket console
    };
    const row rows[] = {
        {"unix:/run/lyrafon/node1.console", "/run/lyrafon/node1.console"},
        {"unix:node2.sock", "node2.sock"},
        {"/dev/pts/4", ""},
        {"none", ""},
    };
    for (const row& r : rows) {
        pc::machine_settings s = parse({{"PC_CONSOLE", r.value}, {"PC_COM1", "stdio"}});
        EXPECT_EQ(s.console_socket, r.socket) << r.value;
        // The first character of the expected path decides: an empty string begins with its
        // terminating 0, so the row expects no socket console.
        EXPECT_EQ(s.console_on_socket(), *r.socket != 0) << r.value;
    }
    // The longest path a socket's address holds.
    const std::string longest = "/tmp/" + std::string(102, 'n');
    // The "unix:" prefix does not count towards the limit: 5 bytes of "/tmp/" and 102 of 'n' make
    // 107.
    EXPECT_EQ(parse({{"PC_CONSOLE", "unix:" + longest}}).console_socket, longest);
    // A socket console is a console: a caller on stdio does not make the PC headless then.
    EXPECT_FALSE(parse({{"PC_CONSOLE", "unix:/tmp/n1"}, {"PC_COM1", "stdio"}}).headless());
}

TEST(machine_settings, the_other_spelling_of_each_choice) {
    pc::machine_settings s = parse(
        {{"PC_VIDEO", "colour"}, {"PC_MODEL", "at"}, {"PC_SHARE", "0"}, {"PC_DESQVIEW", "0"}});
    EXPECT_FALSE(s.video_mono);
    EXPECT_FALSE(s.model_ps2);
    EXPECT_FALSE(s.share);
    EXPECT_FALSE(s.desqview);
}

TEST(machine_settings, headless_rules) {
    struct row {
        env vars;
        bool headless;
    };
    // Headless means the console is "none", or a COM port is on stdio, with or without a telnet
    // option, and no console is named. "fd:0,1" does not count as stdio, and a named console
    // outweighs a port on stdio.
    const row rows[] = {
        {{}, false},
        {{{"PC_CONSOLE", "none"}}, true},
        {{{"PC_COM2", "stdio"}}, true},
        {{{"PC_COM1", "stdio,telnet"}}, true},
        {{{"PC_COM1", "stdio,telnet-answer"}}, true},
        {{{"PC_COM1", "fd:0,1"}}, false},
        {{{"PC_COM1", "stdio"}, {"PC_CONSOLE", "/dev/tty"}}, false},
    };
    for (const row& r : rows) {
        pc::machine_settings s = parse(r.vars);
        EXPECT_EQ(s.headless(), r.headless) << testing::PrintToString(r.vars);
    }
}

TEST(machine_settings, accepted_line_backends) {
    // The IPv6 address stands in brackets, which keeps its own colons apart from the one before
    // the port. A path needs no "tty:" prefix: "./line" is taken, while the bare word "serial" is
    // refused in the table of malformed values.
    for (const char* value : {"stdio", "stdio,telnet", "fd:0", "fd:5,6", "fd:7,telnet",
                              "tcp:localhost:23", "tcp:[::1]:2000,telnet", "fd:10,11,telnet-answer",
                              "tty:/dev/pts/3", "/dev/ttyUSB0", "./line"}) {
        EXPECT_NO_THROW(parse({{"PC_COM1", value}})) << value;
    }
}

TEST(machine_settings, malformed_values_name_the_variable) {
    // A Unix socket's address holds 107 bytes of path: 108 is too long.
    const std::string too_long_socket = "unix:/tmp/" + std::string(103, 'n');
    struct row {
        const char* name;
        const char* value;
    };
    // Many rows sit just past a limit: 24 hours, 60 minutes or seconds, port 0, and 29 February in
    // 2023, which is no leap year, while the same day in 2024 is accepted above. Others break the
    // form, such as the one-digit hour in "1:00:00" or the two-digit year in "24-01-01".
    const row rows[] = {
        {"PC_VIDEO", "blue"},
        {"PC_VIDEO", ""},
        {"PC_MODEL", "xt"},
        {"PC_SHARE", "yes"},
        {"PC_SHARE", "2"},
        {"PC_DESQVIEW", "true"},
        {"PC_DRIVE_C", "/no/such/directory/here"},
        {"PC_DRIVE_D", ""},
        {"PC_CLOCK", "24:00:00"},
        {"PC_CLOCK", "12:60:00"},
        {"PC_CLOCK", "12:00:60"},
        {"PC_CLOCK", "1:00:00"},
        {"PC_CLOCK", "12:00"},
        {"PC_CLOCK", "ab:cd:ef"},
        {"PC_DATE", "2023-02-29"},
        {"PC_DATE", "2024-13-01"},
        {"PC_DATE", "2024-04-31"},
        {"PC_DATE", "24-01-01"},
        {"PC_DATE", "1979-12-31"},
        {"PC_DATE", "2024/01/01"},
        {"PC_COM1", "serial"},
        {"PC_COM2", "fd:"},
        {"PC_COM2", "fd:x"},
        {"PC_COM2", "fd:1,"},
        {"PC_COM3", "tcp:host"},
        {"PC_COM3", "tcp:host:0"},
        {"PC_COM3", "tcp:host:70000"},
        {"PC_COM3", "tcp::23"},
        {"PC_COM4", "tty:"},
        {"PC_COM4", ""},
        {"PC_CONSOLE", "unix:"},
        {"PC_CONSOLE", too_long_socket.c_str()},
    };
    for (const row& r : rows) {
        try {
            parse({{r.name, r.value}});
            // Reached only when parse did not throw. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << r.name << "=" << r.value << " was accepted";
        } catch (const pc::settings_error& e) {
            EXPECT_NE(std::string(e.what()).find(r.name), std::string::npos) << e.what();
        }
    }
}

TEST(machine_settings, unknown_pc_variable_is_refused_by_name) {
    // Near misses of real names: a fifth COM port, a drive without a letter, a drive letter in
    // lower case and the bare prefix.
    for (const char* name : {"PC_COLOUR", "PC_COM5", "PC_DRIVE_", "PC_DRIVE_a", "PC_"}) {
        try {
            parse({{name, "1"}});
            ADD_FAILURE() << name << " was accepted";
        } catch (const pc::settings_error& e) {
            // The colon matters for names that begin other names: "PC_" alone would be found in a
            // message about any PC variable, "PC_:" only where the name ends there.
            EXPECT_NE(std::string(e.what()).find(std::string(name) + ":"), std::string::npos)
                << e.what();
        }
    }
    // Other programs' variables are none of the PC's business.
    EXPECT_NO_THROW(parse({{"PCX", "1"}, {"XPC_VIDEO", "blue"}}));
}

} // namespace
