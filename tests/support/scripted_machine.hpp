// The scripted machine for unit tests of everything above pc/: the stand-in reset to before
// power-on (pc/machine/reset.hpp), then a headless PC with hardware, BIOS and DOS installed, a
// scripted clock, a keyboard the test types on, the displayed page readable (the two stand for the
// sysop's console, though nothing is rendered), and command lines captured instead of run. Going
// away, it resets the stand-in again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::test {

struct scripted_machine {
    // Headless settings (PC_CONSOLE none), hardware, BIOS and DOS installed, scripted clock at
    // hh:mm:ss, commands captured instead of run.
    explicit scripted_machine(int hh = 12, int mm = 0, int ss = 0);
    ~scripted_machine();
    scripted_machine(const scripted_machine&) = delete;
    scripted_machine& operator=(const scripted_machine&) = delete;

    void type(std::string_view bytes);      // ordinary keys into the BIOS keyboard buffer
    void press_extended(std::uint8_t scan); // byte 0 + scan code
    void advance_seconds(double s);         // moves the scripted clock
    std::string row_text(int row) const;    // 1-based row of the displayed page, 80 chars
    std::uint8_t attribute(int row, int column) const; // 1-based
    static std::vector<std::string>& commands();       // command lines "run" so far
};

} // namespace pc::test
