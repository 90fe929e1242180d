// The serial port driver: interrupt-driven, for 8250-family chips, two slots, 8192-byte rings.
// Every operation that takes a port number checks it first (1 to 16) and returns a status.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace halyard {

namespace port_status {
enum : int {
    ok = 0,
    bad_port = -1,
    bad_rate = -2,
    bad_parity = -3,
    bad_stop_bits = -4,
    bad_data_bits = -5,
    not_open = -7,
    no_room = -8,
    no_chip = -9,
    bad_irq = -14,
    no_slot = -26,
    still_open = -27,
};
}

namespace parity_code {
enum : int { none = 0, odd = 1, even = 2, mark = 3, space = 4 };
}

constexpr int port_count = 16;
constexpr int ring_size = 8192;
constexpr int port_read_max = 1024;

int port_open(int port, int rate_code, int parity, int stop_bits, int data_bits);
int port_close(int port);
int port_release(int port);
int port_set_hardware(int port, std::uint16_t base_address, int irq);
int port_get_hardware(int port, std::uint16_t& base_address, int& irq);
int port_get_settings(int port, int& rate_code, int& parity, int& stop_bits, int& data_bits);
void port_use_ps2_table();
// flags[i] = bit i of the modem status last stored (bit 7 data carrier detect).
int port_modem_status(int port, std::array<int, 8>& flags);
int port_rx_count(int port, int& count);
int port_read(int port, int max_count, std::string& text);
int port_tx_status(int port, int& sent, int& queued);
int port_write(int port, std::string_view text);
int port_suspend(int port);
int port_resume(int port);

// The line-error and receive-overflow counters (8 bits each, counting on from 255 to 0), kept by
// the service routine since the port was opened. Nothing in the door reads them; for diagnostics.
struct port_errors {
    int breaks = 0;
    int framing = 0;
    int parity = 0;
    int overruns = 0;
    int overflows = 0;
};
int port_error_counts(int port, port_errors& errors);

// Tests: back to the program-start state (table, slots, first-use flag).
void reset_serial_driver_for_test();

} // namespace halyard
