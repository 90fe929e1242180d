// A scripted machine with the toolkit's shared state at its start values, working in a fresh
// directory that holds the set-up fixtures.
#pragma once

#include "tests/setup/clock_ticker.hpp"
#include "tests/support/scripted_machine.hpp"
#include "tests/support/temp_tree.hpp"
#include "tests/support/toolkit_state.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/startup_settings.hpp"
#include "toolkit/session/state_reset.hpp"
#include "toolkit/session/text_helpers.hpp"
#include "toolkit/setup/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace setup_test {

class toolkit_fixture : public ::testing::Test {
  protected:
    explicit toolkit_fixture(int hh = 12, int mm = 0, int ss = 0) : machine(hh, mm, ss) {}

    void SetUp() override {
        tree_.emplace(pc::test::temp_tree::current::enter, "lyrafon-setup");
        for (const char* name : {"DOORCONF.CFG", "SHORT.CFG"})
            tree_->copy_in(std::filesystem::path(SETUP_FIXTURES) / name, name);
        reset_state();
    }
    void TearDown() override { tree_.reset(); }
    // Every toolkit module at its start values (the machine stays as it is), and the close as
    // the session's end, as start-up leaves it.
    static void reset_state() {
        halyard::reset_toolkit_modules();
        halyard::set_session_end(halyard::close_door);
    }
    std::filesystem::path dir() const { return tree_->root; }
    static std::string trimmed(std::string text) {
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    halyard::test::toolkit_state_guard toolkit_reset;
    pc::test::scripted_machine machine;

  private:
    std::optional<pc::test::temp_tree> tree_;
};

} // namespace setup_test
