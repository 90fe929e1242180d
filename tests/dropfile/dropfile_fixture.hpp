// What the drop-file tests share: fixture files and a session with fresh start values and the
// PC's clock standing still at a known time.
#pragma once

#include "pc/core/clock.hpp"
#include "tests/support/toolkit_state.hpp"
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/dropfile/text_items.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace halyard::test {

using bytes = std::vector<std::uint8_t>;

// A record as PCBoard leaves it: fields at their offsets, blanks between them, and 16 bytes of
// its own after the record that the door must never touch.
class record_builder {
  public:
    explicit record_builder(std::size_t size = 144) : data_(size, ' ') {
        for (std::size_t i = pcboard_record_size; i < size; ++i)
            data_[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    record_builder& text(std::size_t offset, std::string_view value) {
        std::memcpy(data_.data() + offset, value.data(), value.size());
        return *this;
    }
    record_builder& byte(std::size_t offset, std::uint8_t value) {
        data_[offset] = value;
        return *this;
    }
    record_builder& int16(std::size_t offset, std::int16_t value) {
        auto bits = static_cast<std::uint16_t>(value);
        data_[offset] = static_cast<std::uint8_t>(bits & 0xFF);
        data_[offset + 1] = static_cast<std::uint8_t>(bits >> 8);
        return *this;
    }
    record_builder& real32(std::size_t offset, float value) {
        auto bits = std::bit_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i)
            data_[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        return *this;
    }
    const bytes& data() const { return data_; }

  private:
    bytes data_;
};

// A PCBoard 14 caller on COM2 at 2400 bit/s.
inline record_builder pcb14_caller() {
    using namespace std::string_literals;
    record_builder r;
    r.text(0, "-1").text(2, " 0").text(4, "-1").text(6, " 0").text(8, "N").text(11, "Y");
    r.text(13, "2400 ").text(18, "2400 ").int16(23, 17);
    r.text(40, "SECRET\0\0\0\0\0\0"s).int16(63, 1024).int16(78, 3);
    r.text(84, "JOHN DOE\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s).int16(109, 60).byte(111, 3);
    r.byte(121, 1).byte(122, 2).byte(123, 0).byte(124, 0xFF).text(125, "2");
    return r;
}

inline std::string fixture_path(const std::string& name) {
    return std::string(DROPFILE_FIXTURES) + "/" + name;
}

inline std::string fixture_bytes(const std::string& name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline text_lines fixture_lines(const std::string& name) {
    return split_text_lines(fixture_bytes(name));
}

constexpr int ten_o_clock = 10 * 3600;
constexpr std::int64_t ns_per_minute = 60'000'000'000;

// Start values everywhere the drop files reach, the clock at 10:00:00.
class dropfile_session : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_toolkit_state();
        pc::clock::use_scripted_clock(ten_o_clock);
    }
    void TearDown() override { reset_toolkit_state(); }

    // The caller came in at 10:00 with minutes_allowed; the clock moves on by the given minutes.
    static void spend_minutes(long minutes) {
        caller.logoff_minute = ten_o_clock / 60 + caller.minutes_allowed;
        pc::clock::advance_scripted_clock(minutes * ns_per_minute);
    }
};

} // namespace halyard::test
