// Opening the caller's port from the caller record and the command-line options, and the pause
// that keeps watching the carrier.
#include "toolkit/setup/port_setup.hpp"

#include "pc/core/clock.hpp"
#include "pc/dos/dos.hpp"
#include "pc/dos/log.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace halyard {

namespace {

// "IRQ=" before the number; "ADDR=" before "&H" and the hexadecimal digits.
constexpr std::size_t irq_prefix = 4;
constexpr std::size_t address_prefix = 5;
constexpr std::string_view hex_marker = "&H";
constexpr long highest_address = 0xFFFF;

constexpr int one_stop_bit = 1;
constexpr int seven_bits = 7;
constexpr int eight_bits = 8;

// The leading decimal digits as a number, as the runtime's VAL reads them (none gives 0).
long decimal_value(std::string_view text) {
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value > std::numeric_limits<int>::max() / 10) return std::numeric_limits<int>::max();
        value = value * 10 + (c - '0');
    }
    return value;
}

// "&H" and hexadecimal digits as a number; anything else gives 0. Values beyond 16 bits are kept
// so the caller can refuse them.
long hex_value(std::string_view text) {
    if (text.substr(0, hex_marker.size()) != hex_marker) return 0;
    long value = 0;
    for (char c : text.substr(hex_marker.size())) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            break;
        value = value * 16 + digit;
        if (value > highest_address) return value;
    }
    return value;
}

// The driver takes port numbers as int; anything out of its range stays out of range.
int driver_port(long port) {
    return port < 0 || port > port_count ? -1 : static_cast<int>(port);
}

} // namespace

int rate_code_for(long rate) {
    switch (rate) {
    case 38400:
        return -384;
    case 57600:
        return -576;
    case 115200:
        return -1152;
    default:
        // Every other rate is passed on for the driver to accept or refuse; one that does not
        // even fit a rate code is refused like any rate outside the table.
        if (rate > std::numeric_limits<std::int16_t>::max() ||
            rate < std::numeric_limits<std::int16_t>::min())
            return 0;
        return static_cast<int>(rate);
    }
}

void open_caller_port(std::string_view irq_option, std::string_view address_option) {
    const int port = driver_port(caller.comm_port);

    long irq = 0;
    long address = 0;
    if (!irq_option.empty() && irq_option.size() > irq_prefix)
        irq = decimal_value(irq_option.substr(irq_prefix));
    if (!address_option.empty() && address_option.size() > address_prefix)
        address = hex_value(address_option.substr(address_prefix));

    if (irq != 0 && address != 0) {
        const int status = address > highest_address
                               ? port_status::bad_port
                               : port_set_hardware(port, static_cast<std::uint16_t>(address),
                                                   static_cast<int>(irq));
        if (status != port_status::ok) {
            // With nobody at the sysop's screen the BBS's log learns which words were refused.
            pc::dos::report_to_log("Not able to set new IRQ and Address (" +
                                   std::string(irq_option) + " " + std::string(address_option) +
                                   ", comm port" + number_text(caller.comm_port) + ")");
            print_local("Not able to set new IRQ and Address", 1);
            pc::dos::end_program(0);
        }
    }

    if (startup.locked_baud != 0) caller.baud_rate = startup.locked_baud;

    const int rate = rate_code_for(caller.baud_rate);
    const bool seven_data_bits = caller.data_bits == seven_bits;
    const int parity = seven_data_bits ? parity_code::even : parity_code::none;
    const int data_bits = seven_data_bits ? seven_bits : eight_bits;

    const int status = port_open(port, rate, parity, one_stop_bit, data_bits);
    if (status != port_status::ok) {
        const std::string message = "Error " + number_text(status) + " opening comm port";
        pc::dos::report_to_log(message + " (comm port" + number_text(caller.comm_port) + " at" +
                               number_text(caller.baud_rate) + " bit/s, from " +
                               startup.drop_file_path + ")");
        set_local_colour(colour::light_red, colour::black);
        print_local(message, 1);
        pc::dos::end_program(0);
    }
}

void carrier_pause(int seconds) {
    // Counted on the session's continuous clock, so a pause over midnight lasts its full length.
    const std::int64_t end = pc::clock::continuous_second() + seconds;
    while (end > pc::clock::continuous_second()) {
        if (carrier_present() == 0) carrier_loss();
        caller.carrier_lost = 0;
    }
}

} // namespace halyard
