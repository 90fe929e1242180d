// The numbered run-time errors of the PC's language runtime. Every host failure that reaches a
// program is turned into one of these by pc/; the door's error handler catches them.
#pragma once

#include <stdexcept>
#include <string>

namespace pc {

namespace rte {
enum number : int {
    illegal_function_call = 5,
    overflow = 6,
    out_of_memory = 7,
    subscript_out_of_range = 9,
    type_mismatch = 13,
    out_of_string_space = 14,
    bad_file_number = 52,
    file_not_found = 53,
    bad_file_mode = 54,
    file_already_open = 55,
    device_io_error = 57,
    disk_full = 61,
    input_past_end = 62,
    bad_file_name = 64,
    too_many_files = 67,
    permission_denied = 70,
    disk_not_ready = 71,
    path_file_access_error = 75,
    path_not_found = 76,
};
} // namespace rte

class run_time_error : public std::runtime_error {
  public:
    // detail names what failed, for example the file; it is shown in reports, never required.
    explicit run_time_error(int number, std::string detail = {});
    int number() const noexcept { return number_; }
    const std::string& detail() const noexcept { return detail_; }

  private:
    int number_;
    std::string detail_;
};

// The runtime's own wording of an error number ("File not found"); "Unprintable error" otherwise.
const char* run_time_error_text(int number);

// errno of a failed host call to the nearest run-time error (ENOENT 53, ENOTDIR 76, EACCES 70,
// ENOSPC 61, EIO 57, EMFILE 67, ENAMETOOLONG 64, ENOMEM 7, anything else 75).
int run_time_error_from_errno(int err);

[[noreturn]] void raise_run_time_error(int number, std::string detail = {});
[[noreturn]] void raise_from_errno(int err, std::string detail = {});

} // namespace pc
