// DOS files. Names are DOS names: '\' (or '/') separates components, "X:" drive letters map
// through PC_DRIVE_X (an unmapped drive is path not found), each existing component is found
// case-insensitively, a new file is created with its name as given. Failures throw
// pc::run_time_error with the run-time error number (53, 76, 70, 61, 57, 62, 64, 75, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dos {

// DOS error codes as find first/next and the file functions report them.
namespace dos_error {
enum : int {
    none = 0,
    file_not_found = 2,
    path_not_found = 3,
    access_denied = 5,
    no_more_files = 18
};
}

// Attribute bits of directory entries and search masks.
namespace attribute {
enum : std::uint8_t {
    read_only = 0x01,
    hidden = 0x02,
    system = 0x04,
    volume = 0x08,
    directory = 0x10,
    archive = 0x20,
    any = 0x3F
};
}

enum class open_mode {
    input,  // read only; the file must exist
    output, // write; created or emptied
    append, // write at the end; created if missing
    random, // read and write; created if missing, not emptied
};

using file_handle = int;

file_handle open_file(std::string_view name, open_mode mode);
std::size_t read_file(file_handle h, void* buffer, std::size_t count); // may return fewer at end
void write_file(file_handle h, const void* data, std::size_t count);
void seek_file(file_handle h, std::uint64_t position);
std::uint64_t file_size(file_handle h);
void close_file(file_handle h);

void delete_file(std::string_view name);
void rename_file(std::string_view from, std::string_view to);

// Whole-file helpers built on the above.
std::vector<std::uint8_t> read_whole_file(std::string_view name);

// Rewriting a file another program owns and reads (a BBS's drop file), so that it finds the new
// contents where it looks, with its owner, group, mode and links as it set them:
//
// replace_file writes the whole new contents. A symbolic link is followed to the file it names.
// The contents go in full to a temporary file beside that file, are flushed to the disk and
// renamed over it when that changes nothing else: the directory may be written, the file has no
// other name (hard link) and no access list, and the program's user owns it or may give it back
// to its owner and group. Otherwise the file is rewritten in place, from contents that are whole
// in memory: written over from the start, cut to the new length, flushed. A missing file is made
// as any new file. On a failure before the rename the file is as it was; a temporary file never
// stays behind, except when the program is killed outright, and remove_stale_replacements then
// takes it away at the next start.
void replace_file(std::string_view name, const std::vector<std::uint8_t>& contents);
// Writes bytes over the start of an existing file in place (a record at the head of the file),
// leaving every later byte as it was, and flushes them to the disk.
void replace_file_start(std::string_view name, const std::vector<std::uint8_t>& bytes);
// Removes the temporary files replace_file left beside the file the name finds when a program was
// killed while it wrote; those of a program still writing are left alone. Finds nothing to do
// when the file or its directory cannot be reached.
void remove_stale_replacements(std::string_view name);

// Host path of a DOS name: existing components matched case-insensitively, the rest as given.
// Throws 76 for an unmapped drive, 64 for a name DOS would not take.
std::string host_path(std::string_view name);

struct find_data {
    std::string name; // as stored on the host
    std::uint32_t size = 0;
    std::uint8_t attributes = 0;
};

// Find first / find next with a pattern of '*' and '?' in the last component. Mask 0 finds
// ordinary files only; other bits add hidden, system and directory entries (3Fh: everything).
// Returns a DOS error code: 0 found, 2 file not found, 3 path not found, 18 no more files.
int find_first(std::string_view pattern, std::uint8_t attribute_mask, find_data& out);
int find_next(find_data& out);

} // namespace pc::dos
