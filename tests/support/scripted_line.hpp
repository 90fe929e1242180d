// An in-memory line for tests: the test plays the far end. Bytes fed in reach the chip one at a
// time, as its receiver frees, bytes the chip sends are collected, modem inputs are set by hand,
// and sending can be stalled to model a busy line.
#pragma once

#include "pc/hw/line_backend.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace pc::test {

class scripted_line : public line_backend {
  public:
    // A caller on the line: carrier, DSR and CTS up, no ring, sending accepted.
    scripted_line();

    // The far end sends these bytes; they reach the chip one at a time.
    void feed(std::string_view bytes);
    // The next fed byte arrives with these errors (line_error bits).
    void inject_line_errors(std::uint8_t errors);
    std::size_t pending_input() const { return input_.size() - input_read_; }

    // Everything the chip has sent, in order.
    const std::string& sent() const { return output_; }
    std::string take_sent(); // returns sent() and forgets it

    void set_carrier(bool on);
    void set_dsr(bool on);
    void set_cts(bool on);
    void set_ring(bool on);

    // Stall: refuse every byte until accepting again.
    void set_accepting(bool accept) { accepting_ = accept; }

    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    const line_settings& settings() const { return settings_; }
    int settings_count() const { return settings_count_; } // times the chip handed settings over

    std::size_t send(const std::uint8_t* bytes, std::size_t count) override;
    void port_ready() override { offer_next(); }
    modem_inputs inputs() const override { return inputs_; }
    void set_outputs(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
    }
    void apply_settings(const line_settings& settings) override {
        settings_ = settings;
        ++settings_count_;
    }
    bool poll_line() override { return offer_next(); }

  private:
    bool offer_next();

    std::string input_;
    std::size_t input_read_ = 0;
    std::uint8_t pending_errors_ = 0;
    std::string output_;
    modem_inputs inputs_;
    bool accepting_ = true;
    bool dtr_ = false;
    bool rts_ = false;
    line_settings settings_;
    int settings_count_ = 0;
};

} // namespace pc::test
