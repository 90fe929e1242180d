#include "pc/dos/files.hpp"

#include "pc/core/run_time_error.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"
#include "pc/dos/dos_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace pc::dos {

namespace {

constexpr std::uint32_t largest_dos_size = 0xFFFFFFFF;
constexpr mode_t new_file_permissions = 0666; // the umask takes off the rest

struct open_file_entry {
    open_mode mode;
    std::string name; // for messages
};

struct files_state {
    std::map<int, open_file_entry> open;
    std::vector<find_data> found;
    std::size_t next_found = 0;
};

files_state state;

void enter_service() {
    safe_point();
    note_progress();
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Characters DOS refuses in a name; '*' and '?' are refused except in a search pattern.
bool acceptable_component(std::string_view c, bool pattern) {
    for (char ch : c) {
        auto u = static_cast<unsigned char>(ch);
        if (u < 0x20) return false;
        switch (ch) {
        case '"':
        case '<':
        case '>':
        case '|':
        case ':':
            return false;
        case '*':
        case '?':
            if (!pattern) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

std::string join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of dir whose name equals name ignoring case: the exact name when it exists, else the
// first such entry in name order (two names that differ only in case are a host oddity).
std::optional<std::string> find_component(const std::string& dir, std::string_view name) {
    std::string exact = join(dir, name);
    if (exists(exact)) return std::string(name);
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = readdir(d)) {
        std::string_view entry = e->d_name;
        if (same_dos_name(entry, name) && (!best || entry < *best)) best = std::string(entry);
    }
    closedir(d);
    return best;
}

struct resolved {
    std::string host;
    int error = 0; // run-time error number, 0 when resolved
};

// Maps a DOS name to the host. With a drive letter the path is under PC_DRIVE_X, and ".." stops
// at the drive's root as it does on DOS; a leading separator without a drive is the host's root.
resolved resolve(std::string_view name, bool last_is_pattern = false) {
    if (name.empty()) return {{}, rte::bad_file_name};
    std::string base;
    bool rooted = false;
    if (name.size() >= 2 && name[1] == ':') {
        char letter = dos_upper(name[0]);
        if (letter < 'A' || letter > 'Z') return {{}, rte::bad_file_name};
        const std::string& root = machine().drives[static_cast<std::size_t>(letter - 'A')];
        if (root.empty()) return {{}, rte::path_not_found};
        base = root;
        rooted = true;
        name.remove_prefix(2);
    } else if (is_separator(name[0])) {
        base = "/";
        rooted = true;
    }

    std::vector<std::string_view> parts;
    while (!name.empty()) {
        std::size_t end = 0;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        if (end > 0) parts.push_back(name.substr(0, end));
        name.remove_prefix(end < name.size() ? end + 1 : end);
    }

    std::string path = base;
    std::vector<std::size_t> depth_marks; // path length before each component added under a root
    bool matching = true;                 // components still exist on the host
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        bool last = i + 1 == parts.size();
        if (!acceptable_component(part, last && last_is_pattern)) return {{}, rte::bad_file_name};
        if (last && last_is_pattern) {
            path = join(path, part);
            break;
        }
        if (part == ".") continue;
        if (part == "..") {
            if (rooted) {
                if (!depth_marks.empty()) {
                    path.resize(depth_marks.back());
                    depth_marks.pop_back();
                }
                continue;
            }
            path = join(path, part);
            continue;
        }
        depth_marks.push_back(path.size());
        std::optional<std::string> found;
        if (matching) found = find_component(path, part);
        if (!found) matching = false;
        path = join(path, found ? *found : std::string(part));
    }
    if (path.empty()) path = ".";
    return {path, 0};
}

std::string parent_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A missing file in a missing directory is "path not found", as DOS reports it.
[[noreturn]] void raise_open_error(int err, const std::string& host, std::string_view name) {
    if (err == ENOENT && !is_directory(parent_of(host)))
        raise_run_time_error(rte::path_not_found, std::string(name));
    if (err == EISDIR) raise_run_time_error(rte::path_file_access_error, std::string(name));
    raise_from_errno(err, std::string(name));
}

open_file_entry& entry_of(file_handle h) {
    auto it = state.open.find(h);
    if (it == state.open.end()) raise_run_time_error(rte::bad_file_number);
    return it->second;
}

// Field matching as DOS matches names: '?' is any one character or none at the field's end,
// '*' matches the rest of the field, letters ignore case.
bool field_matches(std::string_view pattern, std::string_view text) {
    std::size_t t = 0;
    for (char p : pattern) {
        if (p == '*') return true;
        if (p == '?') {
            if (t < text.size()) ++t;
            continue;
        }
        if (t >= text.size() || dos_upper(p) != dos_upper(text[t])) return false;
        ++t;
    }
    return t == text.size();
}

void split_extension(std::string_view name, std::string_view& base, std::string_view& ext) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        base = name;
        ext = {};
    } else {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
}

bool name_matches(std::string_view pattern, std::string_view name) {
    if (pattern == "*") return true;
    std::string_view pb, pe, nb, ne;
    split_extension(pattern, pb, pe);
    split_extension(name, nb, ne);
    return field_matches(pb, nb) && field_matches(pe, ne);
}

int search(std::string_view pattern, std::uint8_t mask) {
    state.found.clear();
    state.next_found = 0;
    // The directory part and the pattern.
    std::size_t cut = pattern.find_last_of("\\/");
    std::string_view dir_part, last;
    if (cut != std::string_view::npos) {
        dir_part = pattern.substr(0, cut + 1);
        last = pattern.substr(cut + 1);
    } else if (pattern.size() >= 2 && pattern[1] == ':') {
        dir_part = pattern.substr(0, 2);
        last = pattern.substr(2);
    } else {
        last = pattern;
    }
    std::string dir = ".";
    if (!dir_part.empty()) {
        resolved r = resolve(dir_part);
        if (r.error != 0) return dos_error::path_not_found;
        dir = r.host;
    }
    if (!is_directory(dir)) return dos_error::path_not_found;
    if (last.empty() || !acceptable_component(last, true)) return dos_error::file_not_found;

    DIR* d = opendir(dir.c_str());
    if (!d) return errno == EACCES ? dos_error::access_denied : dos_error::path_not_found;
    constexpr std::uint8_t special = attribute::hidden | attribute::system | attribute::directory;
    while (dirent* e = readdir(d)) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (!name_matches(last, entry)) continue;
        std::string host = join(dir, entry);
        struct stat st {};
        if (stat(host.c_str(), &st) != 0) continue; // a dangling link is no entry
        std::uint8_t attrs = 0;
        if (S_ISDIR(st.st_mode))
            attrs |= attribute::directory;
        else if (S_ISREG(st.st_mode))
            attrs |= attribute::archive;
        else
            attrs |= attribute::system; // devices, pipes and sockets
        if (entry.front() == '.') attrs |= attribute::hidden;
        if (access(host.c_str(), W_OK) != 0) attrs |= attribute::read_only;
        if ((attrs & special & ~mask) != 0) continue;
        find_data f;
        f.name = std::string(entry);
        f.size = st.st_size > static_cast<off_t>(largest_dos_size)
                     ? largest_dos_size
                     : static_cast<std::uint32_t>(st.st_size);
        f.attributes = attrs;
        state.found.push_back(std::move(f));
    }
    closedir(d);
    if (state.found.empty()) return dos_error::file_not_found;
    // Directory order on the host is arbitrary; name order is what a sysop expects in a list.
    std::sort(state.found.begin(), state.found.end(), [](const find_data& a, const find_data& b) {
        std::string ua = a.name, ub = b.name;
        std::transform(ua.begin(), ua.end(), ua.begin(), dos_upper);
        std::transform(ub.begin(), ub.end(), ub.begin(), dos_upper);
        return ua != ub ? ua < ub : a.name < b.name;
    });
    return dos_error::none;
}

// Temporary files of replace_file, beside the file they replace: ".~lyra." + that file's name
// (cut to leave room) + "." + six random characters. The program writing one holds a lock on it
// for as long as the name exists, so one left by a program that was killed can be told apart.
constexpr std::string_view replacement_prefix = ".~lyra.";
constexpr std::size_t replacement_name_room = 200;
constexpr std::string_view replacement_random = "XXXXXX";
// Tries at making a temporary file that a cleaning program does not take away at once.
constexpr int replacement_tries = 8;
// The access list a file may carry besides its mode; a file renamed over would lose it.
constexpr const char* access_list_attribute = "system.posix_acl_access";

std::string base_name(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string replacement_stem(const std::string& file_name) {
    return std::string(replacement_prefix) + file_name.substr(0, replacement_name_room) + ".";
}

std::string real_path_of(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string result = real;
    std::free(real);
    return result;
}

// Access as the program's own (effective) user has it.
bool may(const std::string& path, int how) {
    return faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

bool has_access_list(const std::string& path) {
    return getxattr(path.c_str(), access_list_attribute, nullptr, 0) >= 0;
}

// True while the name still leads to the open file.
bool names_file(const std::string& path, int fd) {
    struct stat by_name {
    }, by_fd{};
    return lstat(path.c_str(), &by_name) == 0 && fstat(fd, &by_fd) == 0 &&
           by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes every byte from the file's start; 0, or the errno of the failure.
int write_all_at(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            return ENOSPC;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

// The file rewritten where it is: the new contents over the old from the start, the file cut to
// their length, flushed. The contents are whole before the first byte is written, so only the
// disk can fail it; writing over first means the blocks the file has are used before new ones.
void write_in_place(const std::string& path, const std::vector<std::uint8_t>& contents,
                    const std::string& dos_name, bool create) {
    int fd =
        open_retrying(path, O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0), new_file_permissions);
    if (fd < 0) raise_open_error(errno, path, dos_name);
    struct stat st {};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    int err = write_all_at(fd, contents);
    if (err == 0 && regular && ftruncate(fd, static_cast<off_t>(contents.size())) != 0) err = errno;
    if (err == 0 && regular && fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) raise_from_errno(err, dos_name);
}

// A temporary file beside path, open, locked and still named; fd -1 and errno set when none
// could be made.
struct temporary_file {
    int fd = -1;
    std::string path;
};
temporary_file make_temporary_beside(const std::string& path) {
    const std::string pattern =
        join(parent_of(path), replacement_stem(base_name(path))) + std::string(replacement_random);
    for (int attempt = 0; attempt < replacement_tries; ++attempt) {
        temporary_file t{-1, pattern};
        t.fd = mkostemp(t.path.data(), O_CLOEXEC);
        if (t.fd < 0) return t;
        int locked;
        do {
            locked = flock(t.fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        // Without locks (some network file systems) nobody can take it for a stale one either.
        if (names_file(t.path, t.fd)) return t;
        // Taken away between its making and the lock by a program cleaning up: another name.
        ::close(t.fd);
    }
    errno = EEXIST;
    return temporary_file{};
}

// The new contents written in full beside the file and renamed over it, with the old file's
// owner, group and mode (or those of any new file when there is none). False, with nothing
// changed, when the temporary file cannot be given the old file's owner, group and mode; a
// failure of the disk is raised, the old file untouched.
bool replace_by_rename(const std::string& path, const std::vector<std::uint8_t>& contents,
                       const struct stat* old, const std::string& dos_name) {
    temporary_file t = make_temporary_beside(path);
    if (t.fd < 0) {
        if (old && (errno == EACCES || errno == EPERM)) return false;
        raise_from_errno(errno, dos_name);
    }
    auto drop = [&] {
        ::unlink(t.path.c_str());
        ::close(t.fd);
    };
    mode_t mode;
    if (old) {
        mode = old->st_mode & 07777;
        struct stat made {};
        bool same_owner =
            fstat(t.fd, &made) == 0 && made.st_uid == old->st_uid && made.st_gid == old->st_gid;
        uid_t owner = made.st_uid == old->st_uid ? static_cast<uid_t>(-1) : old->st_uid;
        if (!same_owner && fchown(t.fd, owner, old->st_gid) != 0) {
            drop();
            return false;
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = new_file_permissions & ~mask;
    }
    // After the owner: a change of owner clears the set-user and set-group bits.
    if (fchmod(t.fd, mode) != 0) {
        if (old) {
            drop();
            return false;
        }
        int err = errno;
        drop();
        raise_from_errno(err, dos_name);
    }
    int err = write_all_at(t.fd, contents);
    if (err == 0 && fsync(t.fd) != 0) err = errno;
    if (err == 0 && ::rename(t.path.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        drop();
        raise_from_errno(err, dos_name);
    }
    // The lock goes with the descriptor, after the name went with the rename.
    ::close(t.fd);
    // The rename itself reaches the disk with the directory.
    int dir_fd = open_retrying(parent_of(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        ::close(dir_fd);
    }
    return true;
}

} // namespace

std::string host_path(std::string_view name) {
    resolved r = resolve(name);
    if (r.error != 0) raise_run_time_error(r.error, std::string(name));
    return r.host;
}

file_handle open_file(std::string_view name, open_mode mode) {
    enter_service();
    std::string host = host_path(name);
    int flags = O_CLOEXEC;
    switch (mode) {
    case open_mode::input:
        flags |= O_RDONLY;
        break;
    case open_mode::output:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case open_mode::append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    case open_mode::random:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    int fd;
    do {
        fd = ::open(host.c_str(), flags, new_file_permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) raise_open_error(errno, host, name);
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        raise_run_time_error(rte::path_file_access_error, std::string(name));
    }
    state.open[fd] = open_file_entry{mode, std::string(name)};
    return fd;
}

std::size_t read_file(file_handle h, void* buffer, std::size_t count) {
    enter_service();
    open_file_entry& e = entry_of(h);
    if (e.mode == open_mode::output || e.mode == open_mode::append)
        raise_run_time_error(rte::bad_file_mode, e.name);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(h, out + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            raise_from_errno(errno, e.name);
        }
    }
    return done;
}

void write_file(file_handle h, const void* data, std::size_t count) {
    enter_service();
    open_file_entry& e = entry_of(h);
    if (e.mode == open_mode::input) raise_run_time_error(rte::bad_file_mode, e.name);
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(h, in + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            raise_run_time_error(rte::disk_full, e.name);
        } else if (errno != EINTR) {
            raise_from_errno(errno, e.name);
        }
    }
}

void seek_file(file_handle h, std::uint64_t position) {
    enter_service();
    open_file_entry& e = entry_of(h);
    if (::lseek(h, static_cast<off_t>(position), SEEK_SET) < 0) raise_from_errno(errno, e.name);
}

std::uint64_t file_size(file_handle h) {
    enter_service();
    open_file_entry& e = entry_of(h);
    struct stat st {};
    if (fstat(h, &st) != 0) raise_from_errno(errno, e.name);
    return static_cast<std::uint64_t>(st.st_size);
}

void close_file(file_handle h) {
    enter_service();
    open_file_entry e = entry_of(h);
    state.open.erase(h);
    // A close that reports a failed earlier write (a full disk on some file systems) is a failure.
    if (::close(h) != 0 && errno != EINTR) raise_from_errno(errno, e.name);
}

void delete_file(std::string_view name) {
    enter_service();
    std::string host = host_path(name);
    if (is_directory(host)) raise_run_time_error(rte::path_file_access_error, std::string(name));
    if (::unlink(host.c_str()) != 0) raise_open_error(errno, host, name);
}

void rename_file(std::string_view from, std::string_view to) {
    enter_service();
    std::string old_host = host_path(from);
    std::string new_host = host_path(to);
    if (!exists(old_host)) raise_open_error(ENOENT, old_host, from);
    // DOS never renames over an existing file; neither do we (that would lose the other file).
    if (exists(new_host) && old_host != new_host)
        raise_run_time_error(rte::path_file_access_error, std::string(to));
    if (::rename(old_host.c_str(), new_host.c_str()) != 0) raise_open_error(errno, new_host, to);
}

std::vector<std::uint8_t> read_whole_file(std::string_view name) {
    file_handle h = open_file(name, open_mode::input);
    std::vector<std::uint8_t> contents;
    try {
        constexpr std::size_t block = 65536;
        for (;;) {
            std::size_t have = contents.size();
            contents.resize(have + block);
            std::size_t n = read_file(h, contents.data() + have, block);
            contents.resize(have + n);
            if (n == 0) break;
        }
    } catch (...) {
        state.open.erase(h);
        ::close(h);
        throw;
    }
    close_file(h);
    return contents;
}

void replace_file(std::string_view name, const std::vector<std::uint8_t>& contents) {
    enter_service();
    const std::string dos_name(name);
    const std::string host = host_path(name);
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) {
        if (errno != ENOENT) raise_open_error(errno, host, name);
        struct stat link {};
        // A link to a file not made yet: the file is made where the link points.
        if (lstat(host.c_str(), &link) == 0) {
            write_in_place(host, contents, dos_name, true);
            return;
        }
        const std::string dir = parent_of(host);
        if (!is_directory(dir)) raise_run_time_error(rte::path_not_found, dos_name);
        replace_by_rename(host, contents, nullptr, dos_name);
        return;
    }
    if (S_ISDIR(st.st_mode)) raise_run_time_error(rte::path_file_access_error, dos_name);
    // The file the owner reads, whatever links lead to it.
    const std::string real = real_path_of(host);
    // Writing beside it and renaming over it would get round the file's own protection.
    if (!may(real, W_OK)) raise_run_time_error(rte::permission_denied, dos_name);
    const bool rename_keeps_all = S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                                  may(parent_of(real), W_OK | X_OK) && !has_access_list(real);
    if (rename_keeps_all && replace_by_rename(real, contents, &st, dos_name)) return;
    write_in_place(real, contents, dos_name, false);
}

void replace_file_start(std::string_view name, const std::vector<std::uint8_t>& bytes) {
    enter_service();
    const std::string host = host_path(name);
    if (is_directory(host)) raise_run_time_error(rte::path_file_access_error, std::string(name));
    int fd = open_retrying(host, O_WRONLY | O_CLOEXEC);
    if (fd < 0) raise_open_error(errno, host, name);
    int err = write_all_at(fd, bytes);
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) raise_from_errno(err, std::string(name));
}

void remove_stale_replacements(std::string_view name) {
    enter_service();
    std::string host;
    try {
        host = host_path(name);
    } catch (const run_time_error&) {
        return;
    }
    struct stat st {};
    const std::string real = stat(host.c_str(), &st) == 0 ? real_path_of(host) : host;
    const std::string dir = parent_of(real);
    const std::string stem = replacement_stem(base_name(real));
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> candidates;
    while (dirent* e = readdir(d)) {
        std::string_view entry = e->d_name;
        if (entry.size() == stem.size() + replacement_random.size() && entry.starts_with(stem))
            candidates.push_back(join(dir, entry));
    }
    closedir(d);
    for (const std::string& path : candidates) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat found {};
        // The program that made it holds its lock until the name is gone: a lock had at once
        // means that program has ended.
        if (fstat(fd, &found) == 0 && S_ISREG(found.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            names_file(path, fd))
            ::unlink(path.c_str());
        ::close(fd);
    }
}

int find_first(std::string_view pattern, std::uint8_t attribute_mask, find_data& out) {
    enter_service();
    int result = search(pattern, attribute_mask);
    if (result != dos_error::none) return result;
    out = state.found[0];
    state.next_found = 1;
    return dos_error::none;
}

int find_next(find_data& out) {
    enter_service();
    if (state.next_found >= state.found.size()) return dos_error::no_more_files;
    out = state.found[state.next_found++];
    return dos_error::none;
}

void reset_files() {
    for (auto& [fd, entry] : state.open)
        ::close(fd);
    state = files_state{};
}

} // namespace pc::dos
