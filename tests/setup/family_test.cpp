// The drop-file family that configuration line 1 names.
#include "toolkit/dropfile/dropfiles.hpp"
#include "toolkit/setup/startup.hpp"

#include <gtest/gtest.h>

namespace {

TEST(family_from_drop_file_path, by_ending_in_any_case) {
    struct row {
        const char* path;
        const char* family;
    };
    for (const row& r : {
             row{"C:\\PCB\\PCBOARD.SYS", "PCB14"},
             row{"C:\\BBS\\DOOR.SYS", "DOORSYS"},
             row{"c:\\bbs\\door.sys", "DOORSYS"},
             row{"C:\\WC\\CALLINFO.BBS", "WILDCAT"},
             row{"C:\\BBS\\DORINFO1.DEF", "RBBS"},
             row{"c:\\rbbs\\dorinfo3.def", "RBBS"},
             row{"C:\\BBS\\Callinfo.Bbs", "WILDCAT"},
             row{"C:\\BBS\\DOOR32.SYS", "DOOR32"},
             row{"/srv/bbs/node3/door32.sys", "DOOR32"},
             row{"C:\\DOOR32.SYS\\DOOR.SYS", "DOORSYS"},
             // Unknown names and names that only hold an ending elsewhere keep the default.
             row{"C:\\BBS\\USER.DAT", "PCB14"},
             row{"C:\\DOOR.SYS\\X.DAT", "PCB14"},
             row{"", "PCB14"},
             // The later match overrides: a DORINFO directory holding a DOOR.SYS.
             row{"C:\\DORINFO\\DOOR.SYS", "RBBS"},
         })
        EXPECT_EQ(halyard::family_of(halyard::family_from_drop_file_path(r.path)).word, r.family)
            << r.path;
}

} // namespace
