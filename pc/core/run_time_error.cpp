/*
 * Turns error numbers and host errno values into exceptions that carry a number, a detail and a
 * readable text. Both raise functions throw the same type; raise_from_errno first maps errno to a
 * number. The number and detail are also kept apart from the text, so a handler can test the
 * number without parsing what().
 */
#include "pc/core/run_time_error.hpp"

#include <cerrno>

namespace pc {

namespace {
// Number 53 with detail "A.TXT" gives "File not found (error 53): A.TXT"; an empty detail also
// drops the colon.
std::string what_text(int number, const std::string& detail) {
    std::string text =
        std::string(run_time_error_text(number)) + " (error " + std::to_string(number) + ")";
    if (!detail.empty()) text += ": " + detail;
    return text;
}
} // namespace

// The base class is initialised first, so what_text reads detail before it is moved into the
// member.
run_time_error::run_time_error(int number, std::string detail)
    : std::runtime_error(what_text(number, detail)), number_(number), detail_(std::move(detail)) {}

// Returns string literals, so the pointer stays valid; a number without a case still gets a text,
// not null.
const char* run_time_error_text(int number) {
    switch (number) {
    case rte::illegal_function_call:
        return "Illegal function call";
    case rte::overflow:
        return "Overflow";
    case rte::out_of_memory:
        return "Out of memory";
    case rte::subscript_out_of_range:
        return "Subscript out of range";
    case rte::type_mismatch:
        return "Type mismatch";
    case rte::out_of_string_space:
        return "Out of string space";
    case rte::bad_file_number:
        return "Bad file name or number";
    case rte::file_not_found:
        return "File not found";
    case rte::bad_file_mode:
        return "Bad file mode";
    case rte::file_already_open:
        return "File already open";
    case rte::device_io_error:
        return "Device I/O error";
    case rte::disk_full:
        return "Disk full";
    case rte::input_past_end:
        return "Input past end of file";
    case rte::bad_file_name:
        return "Bad file name";
    case rte::too_many_files:
        return "Too many files";
    case rte::permission_denied:
        return "Permission denied";
    case rte::disk_not_ready:
        return "Disk not ready";
    case rte::path_file_access_error:
        return "Path/File access error";
    case rte::path_not_found:
        return "Path not found";
    default:
        return "Unprintable error";
    }
}

int run_time_error_from_errno(int err) {
    switch (err) {
    case ENOENT:
        return rte::file_not_found;
    case ENOTDIR:
        return rte::path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
        return rte::permission_denied;
    case ENOSPC:
    case EDQUOT:
        return rte::disk_full;
    case EIO:
        return rte::device_io_error;
    case EMFILE:
    case ENFILE:
        return rte::too_many_files;
    case ENAMETOOLONG:
        return rte::bad_file_name;
    case ENOMEM:
        return rte::out_of_memory;
    default:
        return rte::path_file_access_error;
    }
}

void raise_run_time_error(int number, std::string detail) {
    throw run_time_error(number, std::move(detail));
}

// The caller passes errno by value, so it must save it before another call can change it.
void raise_from_errno(int err, std::string detail) {
    throw run_time_error(run_time_error_from_errno(err), std::move(detail));
}

} // namespace pc
