#include "pc/dos/scratch.hpp"

#include "pc/core/program.hpp"
#include "pc/core/run_time_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pc::dos {

namespace {

constexpr const char* fallback_directory = "/tmp";

struct scratch_state {
    std::string host; // the directory made, "" while there is none
    bool hook_registered = false;
};

scratch_state state;

// Characters a DOS name may not hold: a temporary directory named with one of them is not used.
bool usable_in_dos_names(std::string_view path) {
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        switch (c) {
        case '"':
        case '<':
        case '>':
        case '|':
        case ':':
        case '*':
        case '?':
        case '\\':
            return false;
        default:
            break;
        }
    }
    return true;
}

std::string parent_directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    // A relative $TMPDIR would put the directory into the current one, the shared directory this
    // is meant to keep clean.
    if (tmpdir == nullptr || tmpdir[0] != '/' || !usable_in_dos_names(tmpdir))
        return fallback_directory;
    std::string parent = tmpdir;
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    return parent;
}

void remove_at_end() {
    remove_scratch_directory();
}

} // namespace

std::string scratch_directory() {
    if (state.host.empty()) {
        const std::string parent = parent_directory();
        std::string name = program_invocation_short_name;
        if (name.empty() || !usable_in_dos_names(name)) name = "pc";
        std::string pattern = (parent == "/" ? "" : parent) + "/" + name + ".XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // mkdtemp makes it with mode 0700: only this user may look inside.
        if (::mkdtemp(buffer.data()) == nullptr) {
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR) raise_run_time_error(rte::path_not_found, parent);
            raise_from_errno(err, parent);
        }
        state.host = buffer.data();
        if (!state.hook_registered) {
            // A restore hook runs on every way the program ends, after the exit procedures.
            add_restore_hook(remove_at_end);
            state.hook_registered = true;
        }
    }
    return state.host + "/";
}

void remove_scratch_directory() {
    if (state.host.empty()) return;
    const std::string host = state.host;
    state.host.clear();
    // Only what this program put there: plain files, no directories below it.
    if (DIR* d = ::opendir(host.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            std::string_view entry = e->d_name;
            if (entry != "." && entry != "..") names.emplace_back(entry);
        }
        ::closedir(d);
        for (const std::string& entry : names)
            ::unlink((host + "/" + entry).c_str());
    }
    ::rmdir(host.c_str());
}

void reset_scratch_directory() {
    remove_scratch_directory();
    state.hook_registered = false;
}

} // namespace pc::dos
