// A scripted machine with the toolkit's shared state at its start values, working in a fresh
// directory that holds the set-up fixtures.
#pragma once

#include "tests/setup/clock_ticker.hpp"
#include "tests/support/scripted_machine.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/text_helpers.hpp"
#include "toolkit/setup/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace setup_test {

class toolkit_fixture : public ::testing::Test {
  protected:
    explicit toolkit_fixture(int hh = 12, int mm = 0, int ss = 0) : machine(hh, mm, ss) {}

    void SetUp() override {
        namespace fs = std::filesystem;
        old_dir_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("lyrafon-setup-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* name : {"DOORCONF.CFG", "SHORT.CFG"})
            fs::copy_file(fs::path(SETUP_FIXTURES) / name, dir_ / name);
        fs::current_path(dir_);
        reset_state();
    }
    void TearDown() override {
        halyard::set_session_end(nullptr);
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }
    // Start values, and the close as the session's end, as start-up leaves it.
    static void reset_state() {
        halyard::set_session_end(halyard::close_door);
        halyard::reset_caller_record();
        halyard::reset_startup_settings();
        halyard::reset_input_state();
        halyard::reset_output_state();
        halyard::reset_serial_driver_for_test();
    }
    std::filesystem::path dir() const { return dir_; }
    static std::string trimmed(std::string text) {
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    pc::test::scripted_machine machine;

  private:
    std::filesystem::path old_dir_, dir_;
};

} // namespace setup_test
