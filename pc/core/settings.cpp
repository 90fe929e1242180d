/*
 * Reads the PC_ environment variables into one machine_settings value and refuses bad ones with
 * settings_error. The parser reaches the environment through two callbacks, so it can run on a
 * made-up set of names. It first rejects unknown PC_ names, then checks and stores the settings
 * one by one; the first error ends it. machine() parses the process environment when no settings
 * are held and keeps the result in current, which set_machine_settings replaces and
 * reset_machine_settings empties, so that the next machine() parses again.
 */
#include "pc/core/settings.hpp"

#include <charconv>
#include <climits>
#include <optional>
#include <string_view>
#include <sys/stat.h>

extern char** environ;

namespace pc {

namespace {

constexpr std::string_view prefix = "PC_";
constexpr std::string_view telnet_suffix = ",telnet";
constexpr std::string_view telnet_answer_suffix = ",telnet-answer";
constexpr std::string_view socket_prefix = "unix:";
// A Unix socket's path must fit its address: 108 bytes with the terminating zero.
constexpr std::size_t socket_path_limit = 107;
constexpr int com_ports = 4;
constexpr int drive_count = 26;

// Does not return, which is why callers may dereference an optional or index a table right after
// the check that calls it.
[[noreturn]] void bad(const std::string& name, const char* value, const std::string& why) {
    throw settings_error(name + "=" + value + ": " + why);
}

// Whole decimal number of exactly the given digits (or any count when digits is 0), no sign.
std::optional<long> whole_number(std::string_view text, std::size_t digits = 0) {
    if (text.empty() || (digits != 0 && text.size() != digits)) return std::nullopt;
    // from_chars would accept a leading minus, so every character is checked first. Leading zeros
    // pass. After this loop the conversion can still fail on a number too large for long, which
    // also gives nullopt.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool flag_value(const std::string& name, const char* value) {
    std::string_view v = value;
    if (v == "1") return true;
    if (v == "0") return false;
    bad(name, value, "must be 0 or 1");
}

int parse_clock(const std::string& name, const char* value) {
    std::string_view v = value;
    // The length is tested first, so the indexing here and the fixed substr positions below stay
    // inside the text.
    if (v.size() != 8 || v[2] != ':' || v[5] != ':') bad(name, value, "must be HH:MM:SS");
    auto h = whole_number(v.substr(0, 2), 2);
    auto m = whole_number(v.substr(3, 2), 2);
    auto s = whole_number(v.substr(6, 2), 2);
    if (!h || !m || !s) bad(name, value, "must be HH:MM:SS");
    if (*h > 23 || *m > 59 || *s > 59) bad(name, value, "not a time of day (00:00:00 to 23:59:59)");
    // 01:02:03 gives 3600 + 120 + 3 = 3723; the largest result is 86399, as 24:00:00 was refused
    // above.
    return static_cast<int>(*h * 3600 + *m * 60 + *s);
}

bool leap_year(long y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

machine_settings::date parse_date(const std::string& name, const char* value) {
    std::string_view v = value;
    if (v.size() != 10 || v[4] != '-' || v[7] != '-') bad(name, value, "must be YYYY-MM-DD");
    auto y = whole_number(v.substr(0, 4), 4);
    auto m = whole_number(v.substr(5, 2), 2);
    auto d = whole_number(v.substr(8, 2), 2);
    if (!y || !m || !d) bad(name, value, "must be YYYY-MM-DD");
    // The PC's calendar, as DOS keeps it, runs from 1980 to 2099.
    if (*y < 1980 || *y > 2099) bad(name, value, "year must be 1980 to 2099");
    static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the table lookup below, which uses the month as an index.
    if (*m < 1 || *m > 12) bad(name, value, "month must be 01 to 12");
    // 2024-02-29 passes because 28 + 1 = 29 days; 2023-02-29 is refused.
    long days = month_days[*m - 1] + ((*m == 2 && leap_year(*y)) ? 1 : 0);
    if (*d < 1 || *d > days) bad(name, value, "no such day in that month");
    return {static_cast<int>(*y), static_cast<int>(*m), static_cast<int>(*d)};
}

// Only the form is checked here; the line's own module opens it.
void check_com_backend(const std::string& name, const char* value) {
    std::string_view v = value;
    // One suffix at most is taken off: "stdio,telnet,telnet" leaves "stdio,telnet", which matches
    // no form below and is refused.
    if (v.ends_with(telnet_suffix))
        v.remove_suffix(telnet_suffix.size());
    else if (v.ends_with(telnet_answer_suffix))
        v.remove_suffix(telnet_answer_suffix.size());
    const char* forms = "must be stdio, fd:N, fd:IN,OUT, tcp:HOST:PORT, tty:PATH or a device path, "
                        "optionally followed by ,telnet or ,telnet-answer";
    if (v == "stdio") return;
    if (v.substr(0, 3) == "fd:") {
        std::string_view fds = v.substr(3);
        std::size_t comma = fds.find(',');
        // Without a comma the one number serves both directions: "fd:5" reads and writes on 5,
        // "fd:3,4" reads on 3 and writes on 4. "fd:3," is refused because the second number is
        // empty. The limit is INT_MAX because descriptors are ints.
        auto in = whole_number(fds.substr(0, comma));
        auto out = comma == std::string_view::npos ? in : whole_number(fds.substr(comma + 1));
        if (!in || !out || *in > INT_MAX || *out > INT_MAX) bad(name, value, forms);
        return;
    }
    if (v.substr(0, 4) == "tcp:") {
        std::string_view rest = v.substr(4);
        // The last colon separates the port, so a host may contain colons itself: "tcp:::1:23" is
        // host "::1" and port 23. A colon at position 0 means the host is empty.
        std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos || colon == 0) bad(name, value, forms);
        auto port = whole_number(rest.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535) bad(name, value, "TCP port must be 1 to 65535");
        return;
    }
    if (v.substr(0, 4) == "tty:") {
        if (v.size() == 4) bad(name, value, forms);
        return;
    }
    // Anything else with a slash counts as a device path. This comes after the prefixes, so
    // "tcp:/x" is still judged as a TCP form and refused.
    if (v.find('/') != std::string_view::npos) return;
    bad(name, value, forms);
}

// "none", a terminal device, or "unix:PATH" for a socket the console is served on.
std::string parse_console_socket(const char* value) {
    std::string_view v = value;
    // An empty result means no socket is asked for, whatever else the console value says.
    if (v.substr(0, socket_prefix.size()) != socket_prefix) return {};
    std::string_view path = v.substr(socket_prefix.size());
    if (path.empty()) bad("PC_CONSOLE", value, "must be none, a terminal device or unix:PATH");
    if (path.size() > socket_path_limit)
        bad("PC_CONSOLE", value,
            "socket path longer than " + std::to_string(socket_path_limit) + " bytes");
    return std::string(path);
}

// stat follows symbolic links, so a link to a directory counts; a failed stat counts as no
// directory.
bool is_directory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<machine_settings> current;

} // namespace

// An explicit console setting decides first. Without one, the PC is headless when a COM line uses
// stdio, with or without a telnet suffix. An empty PC_CONSOLE counts here as not set.
bool machine_settings::headless() const {
    if (console == "none") return true;
    if (!console.empty()) return false;
    for (const std::string& c : com) {
        std::string_view v = c;
        if (v == "stdio" || v == "stdio,telnet" || v == "stdio,telnet-answer") return true;
    }
    return false;
}

machine_settings parse_machine_settings(
    const std::function<const char*(const char*)>& getenv_fn,
    const std::function<void(const std::function<void(const char*)>&)>& each_name) {
    machine_settings s;

    // Without this callback the check for unknown names is skipped. With it, a misspelt name stops
    // the parse instead of being silently ignored.
    if (each_name) {
        each_name([](const char* entry) {
            std::string_view name = entry;
            // Takes "NAME=value" as well as a bare name: with no equals sign, find gives npos and
            // the whole text is kept.
            name = name.substr(0, name.find('='));
            if (name.substr(0, prefix.size()) != prefix) return;
            static constexpr std::string_view known[] = {
                "PC_CONSOLE", "PC_VIDEO", "PC_MODEL", "PC_SHARE", "PC_DESQVIEW", "PC_CLOCK",
                "PC_DATE",    "PC_COM1",  "PC_COM2",  "PC_COM3",  "PC_COM4"};
            for (std::string_view k : known)
                if (name == k) return;
            // Exactly one capital letter may follow the prefix, so "PC_DRIVE_c" and "PC_DRIVE_AB"
            // are refused as unknown.
            if (name.size() == 10 && name.substr(0, 9) == "PC_DRIVE_" && name[9] >= 'A' &&
                name[9] <= 'Z')
                return;
            throw settings_error(std::string(name) +
                                 ": unknown machine setting (known: PC_CONSOLE, PC_VIDEO, "
                                 "PC_MODEL, PC_SHARE, PC_DESQVIEW, PC_DRIVE_A to PC_DRIVE_Z, "
                                 "PC_CLOCK, PC_DATE, PC_COM1 to PC_COM4)");
        });
    }

    // A variable set to nothing gives an empty string, not null, so it is still parsed: an empty
    // PC_VIDEO is an error, while an absent one leaves the default.
    if (const char* v = getenv_fn("PC_CONSOLE")) {
        s.console = v;
        s.console_socket = parse_console_socket(v);
    }

    if (const char* v = getenv_fn("PC_VIDEO")) {
        std::string_view t = v;
        if (t == "mono")
            s.video_mono = true;
        else if (t == "colour" || t == "color")
            s.video_mono = false;
        else
            bad("PC_VIDEO", v, "must be mono or colour");
    }
    if (const char* v = getenv_fn("PC_MODEL")) {
        std::string_view t = v;
        if (t == "ps2")
            s.model_ps2 = true;
        else if (t == "at")
            s.model_ps2 = false;
        else
            bad("PC_MODEL", v, "must be ps2 or at");
    }
    if (const char* v = getenv_fn("PC_SHARE")) s.share = flag_value("PC_SHARE", v);
    if (const char* v = getenv_fn("PC_DESQVIEW")) s.desqview = flag_value("PC_DESQVIEW", v);

    for (int d = 0; d < drive_count; ++d) {
        std::string name = "PC_DRIVE_";
        name += static_cast<char>('A' + d);
        if (const char* v = getenv_fn(name.c_str())) {
            if (!is_directory(v)) bad(name, v, "not an existing directory");
            s.drives[d] = v;
        }
    }

    if (const char* v = getenv_fn("PC_CLOCK")) s.clock_second = parse_clock("PC_CLOCK", v);
    if (const char* v = getenv_fn("PC_DATE")) s.clock_date = parse_date("PC_DATE", v);

    for (int c = 0; c < com_ports; ++c) {
        std::string name = "PC_COM" + std::to_string(c + 1);
        if (const char* v = getenv_fn(name.c_str())) {
            check_com_backend(name, v);
            // Stored whole, with any telnet suffix; headless() compares against that full text.
            s.com[c] = v;
        }
    }
    return s;
}

// If parsing throws, current stays empty and the next call parses again. The reference points into
// current, so it must not be used after reset_machine_settings, and set_machine_settings changes
// what it shows.
const machine_settings& machine() {
    if (!current) {
        current = parse_machine_settings([](const char* name) { return ::getenv(name); },
                                         [](const std::function<void(const char*)>& fn) {
                                             // The list ends with a null pointer, and environ
                                             // itself can be null once the environment has been
                                             // cleared.
                                             for (char** e = environ; e && *e; ++e)
                                                 fn(*e);
                                         });
    }
    return *current;
}

void set_machine_settings(const machine_settings& s) {
    current = s;
}

void reset_machine_settings() {
    current.reset();
}

} // namespace pc
