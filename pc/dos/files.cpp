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
#include <sys/stat.h>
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
    std::string host = host_path(name);
    if (is_directory(host)) raise_run_time_error(rte::path_file_access_error, std::string(name));
    std::string dir = parent_of(host);
    if (!is_directory(dir)) raise_run_time_error(rte::path_not_found, std::string(name));
    // The rename below would replace a file the program may not write; refuse as a write would.
    if (exists(host) && access(host.c_str(), W_OK) != 0)
        raise_run_time_error(rte::permission_denied, std::string(name));

    std::string temp = join(dir, ".~lyra") + "XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) raise_from_errno(errno, std::string(name));
    auto give_up = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        raise_from_errno(err, std::string(name));
    };
    // The new file gets the old one's permissions, or those of any new file.
    struct stat st {};
    mode_t mode;
    if (stat(host.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = new_file_permissions & ~mask;
    }
    if (fchmod(fd, mode) != 0) give_up(errno);
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            give_up(ENOSPC);
        else if (errno != EINTR)
            give_up(errno);
    }
    if (fsync(fd) != 0) give_up(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        raise_from_errno(err, std::string(name));
    }
    if (::rename(temp.c_str(), host.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        raise_from_errno(err, std::string(name));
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
