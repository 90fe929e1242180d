// Starts a program as another user, as a BBS that runs its doors under its own user does:
//
//   dropfile_run_as UID GID GROUPS PROGRAM [ARGUMENTS...]
//
// GROUPS is a comma-separated list of supplementary group ids, or "-" for none. Needs root's
// rights.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s UID GID GROUPS PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    const auto gid = static_cast<gid_t>(std::strtoul(argv[2], nullptr, 10));
    std::vector<gid_t> groups;
    std::string list = argv[3];
    if (list != "-") {
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t comma = list.find(',', start);
            if (comma == std::string::npos) comma = list.size();
            groups.push_back(static_cast<gid_t>(std::stoul(list.substr(start, comma - start))));
            start = comma + 1;
        }
    }
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        std::fprintf(stderr, "%s: cannot become %u: %s\n", argv[0], uid, std::strerror(errno));
        return 126;
    }
    execv(argv[4], argv + 4);
    std::fprintf(stderr, "%s: cannot start %s: %s\n", argv[0], argv[4], std::strerror(errno));
    return 127;
}
