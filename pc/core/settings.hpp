// Machine settings: what the stand-in PC has. Read once from the PC_ environment variables, the
// same for all three programs. This module is their only reader.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace pc {

struct machine_settings {
    // PC_CONSOLE: "" = the controlling terminal (default), "none" = headless, "unix:PATH" = the
    // console served on a Unix socket, else a terminal device path. A COM port on "stdio" also
    // makes the default headless.
    std::string console;
    std::string console_socket;           // PC_CONSOLE=unix:PATH: the PATH, else ""
    bool video_mono = false;              // PC_VIDEO=mono (else PC_VIDEO=colour or unset)
    bool model_ps2 = false;               // PC_MODEL=ps2 (model byte FAh)
    bool share = false;                   // PC_SHARE=1
    bool desqview = false;                // PC_DESQVIEW=1
    std::array<std::string, 26> drives{}; // PC_DRIVE_A .. PC_DRIVE_Z: host directory, "" unmapped
    std::optional<int> clock_second;      // PC_CLOCK=HH:MM:SS
    struct date {
        int year, month, day;
    };
    std::optional<date> clock_date;   // PC_DATE=YYYY-MM-DD
    std::array<std::string, 4> com{}; // PC_COM1 .. PC_COM4: line backend of that COM port

    bool headless() const; // console "none", or default console with a COM port on stdio
    bool console_on_socket() const { return !console_socket.empty(); }
};

// A PC_ variable that is unknown or malformed. what() names the variable and says what is wrong.
class settings_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The settings, read from the environment at the first call (throws settings_error).
const machine_settings& machine();

// Parse settings from any environment lookup; used by machine() and by tests.
machine_settings parse_machine_settings(
    const std::function<const char*(const char*)>& getenv_fn,
    const std::function<void(const std::function<void(const char*)>&)>& each_name = {});

// Replace the settings (tests, and the scripted machine).
void set_machine_settings(const machine_settings& s);
// Forget them: the next machine() reads the environment again (the machine's reset).
void reset_machine_settings();

} // namespace pc
