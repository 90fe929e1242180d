// A scripted machine with scripted lines on COM1 and COM2 and the FOSSIL driver installed, run in
// a directory of its own. The idle call (INT 28h) moves the scripted clock on, so the sender's
// pauses and time limits end; standard output is caught in a file while the test runs.
#pragma once

#include "pc/core/clock.hpp"
#include "pc/fossil/fossil.hpp"
#include "pc/hw/cpu.hpp"
#include "pc/hw/hardware.hpp"
#include "tests/support/scripted_line.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace sender_test {

namespace fs = std::filesystem;

constexpr std::uint8_t int_idle = 0x28;
constexpr std::int64_t idle_step_ns = 250'000'000;

// Every byte value, FFh included, over and over.
inline std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

struct idle_clock {
    static inline std::int64_t advanced_ns = 0;
    static inline void (*on_idle)() = nullptr;
    static void handler(pc::regs&) {
        advanced_ns += idle_step_ns;
        pc::clock::advance_scripted_clock(idle_step_ns);
        if (on_idle) on_idle();
    }
};

class sender_machine : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<pc::test::scripted_machine>();
        pc::attach_com_port(0, &com1_);
        pc::attach_com_port(1, &com2_);
        pc::fossil::install_fossil();
        idle_clock::advanced_ns = 0;
        idle_clock::on_idle = nullptr;
        pc::set_vector(int_idle, idle_clock::handler);

        tree_.emplace(pc::test::temp_tree::current::enter, "lyrafon-sender");
        dir_ = tree_->root;
    }

    void TearDown() override {
        stop_capture();
        tree_.reset();
        machine_.reset();
    }

    void write_file(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    // Standard output into a file until stop_capture(), which returns what arrived.
    void start_capture() {
        std::fflush(stdout);
        saved_stdout_ = ::dup(STDOUT_FILENO);
        capture_path_ = dir_ / ".stdout";
        int fd = ::open(capture_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    std::string stop_capture() {
        if (saved_stdout_ < 0) return {};
        std::fflush(stdout);
        ::dup2(saved_stdout_, STDOUT_FILENO);
        ::close(saved_stdout_);
        saved_stdout_ = -1;
        std::ifstream in(capture_path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // What reached the line once the driver's buffer has gone out (FOSSIL function 08h).
    std::string line_bytes(pc::test::scripted_line& line, std::uint16_t port) {
        pc::regs r;
        r.ax = static_cast<std::uint16_t>(pc::fossil::fn::flush_output << 8);
        r.dx = port;
        pc::int86(pc::fossil::int_fossil, r);
        return line.sent();
    }

    std::unique_ptr<pc::test::scripted_machine> machine_;
    pc::test::scripted_line com1_, com2_;
    std::optional<pc::test::temp_tree> tree_;
    fs::path dir_, capture_path_;
    int saved_stdout_ = -1;
};

} // namespace sender_test
