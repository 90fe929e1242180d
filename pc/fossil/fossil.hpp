// The FOSSIL serial driver behind INT 14h, for ports 0..3 = COM1..COM4. It drives the same line
// backend as that COM port's UART, but sends through a transmit buffer of its own that goes to the
// line in batches, so a program handing over one byte per call still moves bytes at the host
// line's speed. Received bytes and the line format go through the chip's registers.
//
// Calls: AH = function, DX = port, AL = byte or parameters. A port without a chip (or DX above 3)
// gets AX = no_port from every function. The INT 14h handler is not a safe point on its fast path
// (a byte that fits in the buffer); every wait it makes is one, and idles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::fossil {

constexpr std::uint8_t int_fossil = 0x14;
constexpr int port_count = 4;

namespace fn {
constexpr std::uint8_t init = 0x00;             // AL: rate, parity, stop bits, word length
constexpr std::uint8_t transmit = 0x01;         // AL: byte; waits for room; returns status
constexpr std::uint8_t receive = 0x02;          // waits for a byte; AH 0, AL the byte
constexpr std::uint8_t status = 0x03;           // AH line status, AL modem status
constexpr std::uint8_t activate = 0x04;         // AX signature, BH revision, BL top function
constexpr std::uint8_t deactivate = 0x05;       // queued output still goes out first
constexpr std::uint8_t flush_output = 0x08;     // waits until the buffer has gone to the line
constexpr std::uint8_t purge_output = 0x09;     // drops queued output
constexpr std::uint8_t purge_input = 0x0A;      // drops received input
constexpr std::uint8_t transmit_no_wait = 0x0B; // AL: byte; AX 1 queued, 0 no room
constexpr std::uint8_t write_block = 0x19;      // ES:DI, CX bytes; AX = bytes queued
} // namespace fn

// AH of the status.
namespace line_status {
constexpr std::uint8_t data_ready = 0x01;
constexpr std::uint8_t overrun = 0x02;
constexpr std::uint8_t room = 0x20;         // the buffer takes another byte
constexpr std::uint8_t output_empty = 0x40; // nothing queued
constexpr std::uint8_t time_out = 0x80;     // no such port
} // namespace line_status

// AL of the status.
namespace modem_status {
constexpr std::uint8_t cts = 0x10;
constexpr std::uint8_t dsr = 0x20;
constexpr std::uint8_t ring = 0x40;
constexpr std::uint8_t carrier = 0x80;
} // namespace modem_status

constexpr std::uint16_t signature = 0x1954; // AX after activate
constexpr std::uint8_t revision = 5;
// AX for a port the driver does not serve: time-out and no status bits, so a program polling for
// room never sends into nothing.
constexpr std::uint16_t no_port = line_status::time_out << 8;

// Bytes the transmit buffer of one port holds.
constexpr std::size_t transmit_buffer_size = 65536;
// A byte queued into an empty buffer goes to the line at the latest this long after, when the
// program keeps reaching safe points without filling a batch.
constexpr std::int64_t flush_delay_ns = 2'000'000;
// Program end waits for queued output while the line keeps taking it; a line that takes nothing
// for this long (or loses its carrier) gets no more.
constexpr int end_flush_limit_seconds = 60;

// Puts the handler behind INT 14h and registers the end-of-program flush. Buffers start empty.
void install_fossil();
// Buffers dropped, handler and event source removed; for tests.
void reset_fossil();

// Bytes queued for port 0..3 and not yet taken by the line.
std::size_t queued(int port);

} // namespace pc::fossil
