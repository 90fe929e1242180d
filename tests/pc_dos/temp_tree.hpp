// A scratch directory for one test, made current for the test's run, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace pc::test {

// The constructor makes a fresh directory and moves the process into it; the destructor moves back
// and deletes it, so relative names resolve inside the tree in between. Nested trees must end in
// reverse order of their making.
struct temp_tree {
    std::filesystem::path root;
    std::filesystem::path previous;

    temp_tree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pcdosXXXXXX").string();
        // mkdtemp writes the unique name over the six X's, so it needs a writable buffer.
        root = mkdtemp(pattern.data());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(root);
    }
    ~temp_tree() {
        std::filesystem::current_path(previous);
        std::error_code ignored;
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(root, ignored);
    }
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    std::filesystem::path file(const std::string& relative, const std::string& contents = "") {
        std::filesystem::path p = root / relative;
        std::filesystem::create_directories(p.parent_path());
        // The unnamed stream closes at the semicolon, so the contents are written out before the
        // path is returned.
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    std::filesystem::path dir(const std::string& relative) {
        std::filesystem::create_directories(root / relative);
        return root / relative;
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
