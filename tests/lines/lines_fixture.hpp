// Host lines against real peers: a headless scripted machine whose COM1 chip is driven by its
// registers, and helpers that wait on the peer's descriptor with a generous deadline (never a
// sleep: each wait ends as soon as what it waits for has happened).
#pragma once

#include "pc/core/program.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/hw/hardware.hpp"
#include "pc/hw/io_bus.hpp"
#include "pc/lines/lines.hpp"
#include "tests/support/scripted_machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <poll.h>
#include <unistd.h>

namespace lines_test {

constexpr std::uint16_t com1 = 0x3F8;
constexpr std::uint16_t reg_data = 0, reg_ier = 1, reg_lcr = 3, reg_mcr = 4, reg_lsr = 5,
                        reg_msr = 6;
constexpr std::uint8_t lcr_dlab = 0x80, lcr_8n1 = 0x03;
constexpr std::uint8_t lsr_data_ready = 0x01, lsr_thr_empty = 0x20, lsr_transmitter_empty = 0x40;
constexpr std::uint8_t msr_delta_carrier = 0x08, msr_carrier = 0x80;
constexpr std::uint8_t mcr_dtr = 0x01, mcr_rts = 0x02;
constexpr auto patience = std::chrono::seconds(30);

inline bool expired(std::chrono::steady_clock::time_point since) {
    return std::chrono::steady_clock::now() - since > patience;
}

// The chip's divisor and line control, as a program sets them.
inline void program_chip(std::uint16_t divisor, std::uint8_t lcr) {
    pc::out8(com1 + reg_lcr, lcr | lcr_dlab);
    pc::out8(com1 + reg_data, static_cast<std::uint8_t>(divisor & 0xFF));
    pc::out8(com1 + reg_ier, static_cast<std::uint8_t>(divisor >> 8));
    pc::out8(com1 + reg_lcr, lcr);
}

// Sends through the chip, byte by byte as a polling program does; while_busy runs whenever the
// transmitter is still full (a peer that must read for the line to drain). False on the deadline.
inline bool chip_send(std::string_view bytes, const std::function<void()>& while_busy = {}) {
    auto start = std::chrono::steady_clock::now();
    for (char c : bytes) {
        while (!(pc::in8(com1 + reg_lsr) & lsr_thr_empty)) {
            if (while_busy) while_busy();
            if (expired(start)) return false;
        }
        pc::out8(com1 + reg_data, static_cast<std::uint8_t>(c));
    }
    return true;
}

// What the chip receives until count bytes came or the deadline passed.
inline std::string chip_receive(std::size_t count) {
    std::string got;
    auto start = std::chrono::steady_clock::now();
    while (got.size() < count && !expired(start))
        if (pc::in8(com1 + reg_lsr) & lsr_data_ready)
            got += static_cast<char>(pc::in8(com1 + reg_data));
    return got;
}

inline bool carrier() {
    return pc::in8(com1 + reg_msr) & msr_carrier;
}

// Waits until the chip sees the carrier drop; false on the deadline.
inline bool carrier_drops() {
    auto start = std::chrono::steady_clock::now();
    while (carrier())
        if (expired(start)) return false;
    return true;
}

// Reads from the peer until count bytes came, the peer's side ended, or the deadline passed. The
// machine runs on meanwhile, as a program waiting for an answer does (polls that find nothing):
// what its line holds for the host goes out.
inline std::string peer_read(int fd, std::size_t count) {
    std::string got;
    auto start = std::chrono::steady_clock::now();
    while (got.size() < count && !expired(start)) {
        pc::note_idle_poll();
        pc::safe_point();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Whatever the peer can read right now, without waiting.
inline std::string peer_read_ready(int fd) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return got;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

// Sends through the chip while the peer reads, as a caller's terminal does; what the peer got.
inline std::string chip_send_to_peer(int peer, std::string_view bytes, std::size_t expected) {
    std::string got;
    if (!chip_send(bytes, [&] { got += peer_read_ready(peer); })) return got;
    return got + peer_read(peer, expected - std::min(expected, got.size()));
}

inline void peer_write(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        ASSERT_GT(n, 0);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// What a ",telnet" line sends the moment it opens: WILL ECHO, WILL SGA, DO SGA, WILL BINARY,
// DO BINARY.
inline const std::string
    telnet_offer("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00", 15);

// Every byte value, twice, in an order that is not the counting order.
inline std::string all_byte_values() {
    std::string s;
    for (int i = 0; i < 512; ++i)
        s += static_cast<char>((i * 37 + 11) & 0xFF);
    return s;
}

class host_lines : public ::testing::Test {
  protected:
    void SetUp() override {
        machine = std::make_unique<pc::test::scripted_machine>();
        pc::install_signal_events(); // as boot does: a closed peer is EPIPE, not the end
    }
    void TearDown() override {
        machine.reset(); // the lines and their chips go away with the rest of the machine
        for (const char* name : {"PC_COM1", "PC_COM2", "PC_COM3", "PC_COM4"})
            unsetenv(name);
    }

    // COM1 on the host line the setting names, through the same path boot takes.
    void attach_com1(const std::string& setting) {
        pc::machine_settings s;
        s.console = "none";
        s.com[0] = setting;
        pc::set_machine_settings(s);
        pc::lines::attach_host_lines(s);
        program_chip(12, lcr_8n1);
    }

    std::unique_ptr<pc::test::scripted_machine> machine;
};

} // namespace lines_test
