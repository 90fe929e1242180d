// A tiny program on the stand-in PC that drives COM1's chip by its registers, for the line tests.
//   line_probe send TEXT   sends TEXT, waits until the chip has sent it, exit code 0
//   line_probe echo        sends back every received byte in upper case until it receives 'q'
//                          (exit code 0) or the carrier drops (exit code 3)
#include "pc/core/safe_point.hpp"
#include "pc/hw/io_bus.hpp"
#include "pc/machine/run.hpp"

#include <cctype>
#include <cstdint>
#include <string_view>

namespace {

constexpr std::uint16_t com1 = 0x3F8;
constexpr std::uint16_t reg_data = 0, reg_lcr = 3, reg_lsr = 5, reg_msr = 6;
constexpr std::uint8_t lcr_8n1 = 0x03, lcr_dlab = 0x80;
constexpr std::uint8_t lsr_data_ready = 0x01, lsr_thr_empty = 0x20, lsr_transmitter_empty = 0x40;
constexpr std::uint8_t msr_carrier = 0x80;
constexpr std::uint8_t divisor_9600 = 12;
constexpr int carrier_lost_code = 3;

void send_byte(std::uint8_t b) {
    while (!(pc::in8(com1 + reg_lsr) & lsr_thr_empty))
        pc::note_idle_poll();
    pc::out8(com1 + reg_data, b);
}

int probe_main(int argc, char** argv) {
    pc::out8(com1 + reg_lcr, lcr_8n1 | lcr_dlab);
    pc::out8(com1 + reg_data, divisor_9600);
    pc::out8(com1 + 1, 0);
    pc::out8(com1 + reg_lcr, lcr_8n1);
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "send" && argc > 2) {
        for (char c : std::string_view(argv[2]))
            send_byte(static_cast<std::uint8_t>(c));
        while (!(pc::in8(com1 + reg_lsr) & lsr_transmitter_empty))
            pc::note_idle_poll();
        return 0;
    }
    if (mode != "echo") return 2;
    for (;;) {
        if (!(pc::in8(com1 + reg_msr) & msr_carrier)) return carrier_lost_code;
        if (pc::in8(com1 + reg_lsr) & lsr_data_ready) {
            pc::note_progress();
            std::uint8_t b = pc::in8(com1 + reg_data);
            if (b == 'q') return 0;
            send_byte(static_cast<std::uint8_t>(std::toupper(b)));
        } else {
            pc::note_idle_poll();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    pc::run_program(argc, argv, probe_main);
}
