// What the drop-file tests share: fixture files and a session with fresh start values and the
// PC's clock standing still at a known time.
#pragma once

#include "pc/core/clock.hpp"
#include "toolkit/dropfile/caller_record.hpp"
#include "toolkit/dropfile/family_fields.hpp"
#include "toolkit/dropfile/text_items.hpp"
#include "toolkit/setup/startup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace halyard::test {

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
        reset_caller_record();
        reset_dropfile_state();
        reset_startup_settings();
        pc::clock::use_scripted_clock(ten_o_clock);
    }
    void TearDown() override { pc::clock::use_real_clock(); }

    // The caller came in at 10:00 with minutes_allowed; the clock moves on by the given minutes.
    static void spend_minutes(long minutes) {
        caller.logoff_minute = ten_o_clock / 60 + caller.minutes_allowed;
        pc::clock::advance_scripted_clock(minutes * ns_per_minute);
    }
};

} // namespace halyard::test
