#include "pc/dos/program_search.hpp"

#include "pc/core/run_time_error.hpp"
#include "pc/dos/dos_internal.hpp"
#include "pc/dos/files.hpp"

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pc::dos {

namespace {

constexpr const char* dropped_extensions[] = {".EXE", ".COM", ".BAT"};

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return "./" + name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The names the program word may be found under: as written, then with a DOS program extension
// dropped (PORTSEND.EXE is the host's portsend).
std::vector<std::string> candidate_names(std::string_view word) {
    std::vector<std::string> names{std::string(word)};
    for (const char* ext : dropped_extensions) {
        std::string_view e = ext;
        if (word.size() > e.size() && same_dos_name(word.substr(word.size() - e.size()), e))
            names.emplace_back(word.substr(0, word.size() - e.size()));
    }
    return names;
}

// How a directory is searched: in the DOS-like places the name is matched in any case, on PATH
// (the host's own program directories) only as the command line writes it, so that a DOS name
// such as Convert never runs a host program that happens to share its letters.
enum class name_match { any_case, exact };

std::optional<std::string>
find_in_directory(const std::string& dir, const std::vector<std::string>& names, name_match match) {
    for (const std::string& name : names) {
        std::string exact = join(dir, name);
        if (executable_file(exact)) return exact;
        if (match == name_match::exact) continue;
        DIR* d = opendir(dir.empty() ? "." : dir.c_str());
        if (!d) return std::nullopt;
        std::optional<std::string> best;
        while (dirent* e = readdir(d)) {
            std::string entry = e->d_name;
            if (same_dos_name(entry, name) && (!best || entry < *best) &&
                executable_file(join(dir, entry)))
                best = entry;
        }
        closedir(d);
        if (best) return join(dir, *best);
    }
    return std::nullopt;
}

std::string running_program_directory() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

bool executable_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_program(std::string_view word) {
    std::size_t cut = word.find_last_of("\\/:");
    if (cut != std::string_view::npos) {
        // A DOS path: the directory is resolved as a DOS name, the program found in it.
        std::string dir;
        try {
            dir = host_path(word.substr(0, cut + 1));
        } catch (const run_time_error&) {
            return std::nullopt;
        }
        std::string_view name = word.substr(cut + 1);
        if (name.empty()) return std::nullopt;
        return find_in_directory(dir, candidate_names(name), name_match::any_case);
    }
    std::vector<std::string> names = candidate_names(word);
    if (auto found = find_in_directory(".", names, name_match::any_case)) return found;
    std::string beside = running_program_directory();
    if (!beside.empty())
        if (auto found = find_in_directory(beside, names, name_match::any_case)) return found;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (true) {
            std::size_t colon = rest.find(':');
            std::string dir(rest.substr(0, colon));
            if (!dir.empty())
                if (auto found = find_in_directory(dir, names, name_match::exact)) return found;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return std::nullopt;
}

} // namespace pc::dos
