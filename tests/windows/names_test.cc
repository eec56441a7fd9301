// The rule of which names Windows keeps as they stand when they are typed
// in a path, built for Windows and run under Wine: the rule the collection
// holds a result's name to, and the one below which the walk's names are
// opened exactly as listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/folders.h"

namespace {

TEST(NameKeptAsItStands, HoldsForEveryNameWin32LeavesAlone) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"game.smd", true},       {"x.bin", true},         {"x.bin.smd", true},
        {"auxiliary.bin", true},  {"con sole.smd", true},  {"com10.bin", true},
        {"lpt0x.bin", true},      {"nul_.bin", true},      {".hidden.bin", true},
        {"Sonic (W) [!].smd", true}, {"\xC3\xA9t\xC3\xA9.bin", true},
        {"x.bin.", false},        {"x.bin ", false},       {"x.bin. .", false},
        {"..", false},            {"aux.bin", false},      {"AUX.smd", false},
        {"con", false},           {"Con.tar.bin", false},  {"nul .bin", false},
        {"prn.bin", false},       {"com1.smd", false},     {"COM9", false},
        {"lpt1.bin", false},      {"conin$.bin", false},   {"CONOUT$", false},
        {"a:b.bin", false},       {"a?.bin", false},       {"a*.bin", false},
        {"a|b.bin", false},       {"a<b>.bin", false},     {"a\"b.bin", false},
        {"a\\b.bin", false},      {"a/b.bin", false},      {"tab\there.bin", false},
        {"com\xC2\xB9.bin", false}, {"LPT\xC2\xB3", false}, {"com\xC2\xB4.bin", true},
        {"", false},
    };
    for (const auto& [name, kept] : cases) EXPECT_EQ(NameKeptAsItStands(name), kept) << name;
}

// A folder argument's separators in the system's spelling, for one
// spelling of each walked path.
TEST(InSystemSpelling, EverySlashIsABackSlash) {
    EXPECT_EQ(InSystemSpelling("roms/sub/"), "roms\\sub\\");
    EXPECT_EQ(InSystemSpelling("C:/roms\\sub"), "C:\\roms\\sub");
    EXPECT_EQ(InSystemSpelling("\\\\?\\D:\\roms"), "\\\\?\\D:\\roms");
}

}  // namespace
