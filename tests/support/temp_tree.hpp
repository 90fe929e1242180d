// A scratch directory for one test: new and empty, made by mkdtemp under the system's temporary
// directory, so no two tests share one, whether they run side by side, in two build trees at once
// or again in the same tree. By default it is the current directory while it lives; it is removed
// with everything in it when it goes.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace pc::test {

struct temp_tree {
    enum class current { enter, stay };

    std::filesystem::path root;
    std::filesystem::path previous; // empty unless it entered

    // The prefix names the directory for a reader of /tmp ("lyrafon-door-XXXXXX").
    explicit temp_tree(current where = current::enter, std::string_view prefix = "lyrafon") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary directory: " + pattern);
        root = pattern;
        if (where == current::enter) {
            previous = std::filesystem::current_path();
            std::filesystem::current_path(root);
        }
    }
    ~temp_tree() {
        std::error_code ignored;
        if (!previous.empty()) std::filesystem::current_path(previous, ignored);
        std::filesystem::remove_all(root, ignored);
    }
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    std::filesystem::path path(const std::string& relative) const { return root / relative; }
    std::filesystem::path file(const std::string& relative, const std::string& contents = "") {
        std::filesystem::path p = root / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    std::filesystem::path dir(const std::string& relative) {
        std::filesystem::create_directories(root / relative);
        return root / relative;
    }
    // A copy of a file (a fixture) under the given name in the tree.
    std::filesystem::path copy_in(const std::filesystem::path& source,
                                  const std::string& relative) {
        std::filesystem::path p = root / relative;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::copy_file(source, p, std::filesystem::copy_options::overwrite_existing);
        return p;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(root / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& relative) const {
        return std::filesystem::exists(root / relative);
    }
};

} // namespace pc::test
