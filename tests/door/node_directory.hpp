// One node of a BBS for the real door: the door's directory (configuration files and a stand-in
// sender) and drive C: holding the BBS's node directory with its drop file. The door runs in the
// door's directory, as many nodes run one installed door.
#pragma once

#include "tests/harness/harness.hpp"
#include "tests/support/temp_tree.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace door_test {

class node_directory {
  public:
    // The stand-in sender: "portsend" records each command line in sent.log; "portsend_line" also
    // writes it, bracketed, to the caller's line.
    explicit node_directory(const char* sender = "portsend") {
        tree_.copy_in(std::filesystem::path(DOOR_FIXTURES) / "SHORT.CFG", "door/SHORT.CFG");
        tree_.copy_in(std::filesystem::path(DOOR_FIXTURES) / sender, "door/portsend");
        std::filesystem::permissions(tree_.path("door/portsend"),
                                     std::filesystem::perms::owner_exec |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        tree_.file("door/DOORCONF.CFG",
                   "C:\\BBS\\DOOR.SYS\r\nLyrafon Test Board\r\nSam\r\nSysop\r\n");
        tree_.dir("bbs");
    }
    ~node_directory() {
        // A test may have taken the write permission away.
        std::error_code ignored;
        std::filesystem::permissions(door(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    node_directory(const node_directory&) = delete;
    node_directory& operator=(const node_directory&) = delete;

    std::filesystem::path root() const { return tree_.root; }
    std::filesystem::path door() const { return tree_.path("door"); }
    std::filesystem::path drop_file() const { return tree_.path("bbs/DOOR.SYS"); }
    std::filesystem::path log() const { return tree_.path("bbs/node.log"); }
    // A drop file fixture as C:\BBS\DOOR.SYS: DOOR0.SYS a caller at the BBS's keyboard (COM0),
    // DOOR1.SYS a caller on COM1 at 2400 bit/s.
    void put_drop_file(const char* fixture) {
        tree_.copy_in(std::filesystem::path(DOOR_FIXTURES) / fixture, "bbs/DOOR.SYS");
    }
    std::string read(const std::string& relative) const { return tree_.read(relative); }
    std::filesystem::path file(const std::string& relative, const std::string& contents = "") {
        return tree_.file(relative, contents);
    }
    std::filesystem::path path(const std::string& relative) const { return tree_.path(relative); }
    // The command lines the stand-in sender was given, one per run (it keeps them outside the
    // door's directory, which may be read-only).
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        std::string text = tree_.read("sent.log");
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }

    // The door started in the door's directory with its arguments and settings.
    harness::options run(std::vector<std::string> args,
                         std::vector<std::pair<std::string, std::string>> env = {}) const {
        harness::options o;
        o.program = LYRAFON_PATH;
        o.args = std::move(args);
        o.cwd = door().string();
        o.env = {{"PC_DRIVE_C", tree_.root.string()},
                 {"PC_CLOCK", "10:00:00"},
                 {"SENT_LOG", tree_.path("sent.log").string()}};
        for (auto& e : env)
            o.env.push_back(std::move(e));
        return o;
    }
    // The same, with the door's standard error (and only it) going to the file the BBS keeps as
    // the node's log.
    harness::options run_logged(std::vector<std::string> args,
                                std::vector<std::pair<std::string, std::string>> env = {}) const {
        harness::options o = run({}, std::move(env));
        o.program = "/bin/sh";
        o.args = {"-c", "exec \"$0\" \"$@\" 2>>\"" + log().string() + "\"", LYRAFON_PATH};
        o.args.insert(o.args.end(), args.begin(), args.end());
        return o;
    }

  private:
    pc::test::temp_tree tree_{pc::test::temp_tree::current::stay, "lyrafon-node"};
};

} // namespace door_test
