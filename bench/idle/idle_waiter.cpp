// Waits for keys the way the door's input wait does: every turn asks the keyboard for a key and
// reads the clock. Each key is shown on the screen; "q" ends the program.
#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"
#include "pc/machine/run.hpp"

namespace {

int waiter_main(int, char**) {
    pc::bios::teletype("Waiting for keys", 0x07);
    int last_second = -1;
    for (;;) {
        if (pc::bios::key_waiting()) {
            std::uint16_t key = pc::bios::read_key();
            char c = static_cast<char>(key & 0xFF);
            if (c == 'q') return 0;
            pc::bios::teletype(std::string_view(&c, 1), 0x07);
        }
        int second = pc::clock::clock_second();
        if (second != last_second) last_second = second; // as the time-limit check does
    }
}

} // namespace

int main(int argc, char** argv) {
    pc::run_program(argc, argv, waiter_main);
}
