// Running outside programs: the local screen kept in the screen save file while another program
// has the machine, and the serial port handed over by closing it in this driver for that time.
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/startup_settings.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/run_time_error.hpp"
#include "pc/dos/command.hpp"
#include "pc/dos/files.hpp"
#include "pc/dos/scratch.hpp"
#include "pc/hw/cpu.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halyard {

namespace {

constexpr const char* screen_save_name = "HY40.BSV";

// The save file belongs to this process: it is kept in the program's own scratch directory,
// never in the door's directory, which many nodes share and which the door may not be allowed
// to write.
std::string screen_save_file() {
    return pc::dos::scratch_directory() + screen_save_name;
}

// The save file's header: a mark byte, then segment, offset and length words, little-endian.
constexpr std::uint8_t save_mark = 0xFD;
constexpr std::size_t mark_offset = 0;
constexpr std::size_t segment_offset = 1;
constexpr std::size_t memory_offset_offset = 3;
constexpr std::size_t length_offset = 5;
constexpr std::size_t header_size = 7;
constexpr std::uint16_t screen_offset = 0;
constexpr std::uint16_t screen_length = pc::bios::screen_bytes; // 80 x 25 x (character, attribute)

void put_word(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t get_word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Closes the file on every way out, errors included.
class open_file_guard {
  public:
    explicit open_file_guard(pc::dos::file_handle h) : handle_(h) {}
    ~open_file_guard() {
        if (!open_) return;
        try {
            pc::dos::close_file(handle_);
        } catch (const pc::run_time_error&) {
            // Already leaving with the error that made the file operation fail.
        }
    }
    pc::dos::file_handle handle() const { return handle_; }
    void close() {
        open_ = false;
        pc::dos::close_file(handle_);
    }
    open_file_guard(const open_file_guard&) = delete;
    open_file_guard& operator=(const open_file_guard&) = delete;

  private:
    pc::dos::file_handle handle_;
    bool open_ = true;
};

} // namespace

void save_screen() {
    std::vector<std::uint8_t> bytes(header_size + screen_length);
    bytes[mark_offset] = save_mark;
    put_word(bytes, segment_offset, startup.video_segment);
    put_word(bytes, memory_offset_offset, screen_offset);
    put_word(bytes, length_offset, screen_length);
    const std::uint8_t* screen = pc::memory_at(startup.video_segment, screen_offset);
    std::copy(screen, screen + screen_length, bytes.begin() + header_size);

    // Output mode empties an older file, so a save left behind is replaced, never appended to.
    open_file_guard file(pc::dos::open_file(screen_save_file(), pc::dos::open_mode::output));
    pc::dos::write_file(file.handle(), bytes.data(), bytes.size());
    file.close();
}

void restore_screen() {
    const std::string file = screen_save_file();
    const std::vector<std::uint8_t> bytes = pc::dos::read_whole_file(file);
    if (bytes.size() < header_size) pc::raise_run_time_error(pc::rte::input_past_end, file);
    if (bytes[mark_offset] != save_mark) pc::raise_run_time_error(pc::rte::bad_file_mode, file);
    const std::uint16_t segment = get_word(bytes, segment_offset);
    const std::uint16_t offset = get_word(bytes, memory_offset_offset);
    const std::size_t length = get_word(bytes, length_offset);
    if (bytes.size() - header_size < length)
        pc::raise_run_time_error(pc::rte::input_past_end, file);
    // The header names where the bytes go; a place that would run past the end of memory is
    // refused rather than written beyond it.
    if (pc::linear_address(segment, offset) + length > pc::real_memory_size)
        pc::raise_run_time_error(pc::rte::illegal_function_call, file);
    std::copy(bytes.begin() + header_size,
              bytes.begin() + static_cast<std::ptrdiff_t>(header_size + length),
              pc::memory_at(segment, offset));
    pc::dos::delete_file(file);
}

void run_external(std::string_view command_line) {
    // What the door queued for the caller ("Filling Callers Playback Buffer") goes out first, or
    // closing the port would throw it away; the screen is saved after, with anything that wait
    // wrote on it (a time warning).
    drain_to_caller();
    save_screen();

    // In a local session comm_port is 0, which the driver refuses: its calls then change nothing.
    const int port = static_cast<int>(caller.comm_port);
    int rate_code = 0, parity = 0, stop_bits = 0, data_bits = 0;
    std::uint16_t base_address = 0;
    int irq = 0;
    port_get_settings(port, rate_code, parity, stop_bits, data_bits);
    port_get_hardware(port, base_address, irq);
    {
        // What the caller typed and the door has not read yet is kept: the port is opened again
        // with empty rings. Nothing can arrive between the taking and the close: with interrupts
        // off the port is not served, and once closed it listens no more, so what the caller types
        // from here on waits on the line for the door.
        pc::interrupts_off guard;
        keep_typed_ahead();
        // Closing puts the chip back as it was found, so the modem keeps the call while the
        // outside program drives the port; releasing frees the driver's slot.
        port_close(port);
    }
    port_release(port);

    pc::dos::run_command_line(command_line);

    port_set_hardware(port, base_address, irq);
    port_open(port, rate_code, parity, stop_bits, data_bits);

    // Whatever the outside program wrote on the screen is covered again.
    restore_screen();
}

} // namespace halyard
