// The runs with DATs in a real terminal (tmux): what --check --dat,
// --check --dat --missing and --to --dat --rename show on a terminal is what
// they write into a pipe, line for line, and they leave the same files.
#include <gtest/gtest.h>

#include <filesystem>

#include "dat_fixture.h"
#include "fixture.h"
#include "run.h"
#include "tmux.h"
#include "tools.h"

namespace {

using fixture::Bytes;
using fixture::Mbit;

Bytes Image(std::size_t size, std::size_t stated, const std::string& name) {
    fixture::Cartridge cartridge;
    cartridge.End = static_cast<std::uint32_t>(stated - 1);
    cartridge.Name1 = name;
    return fixture::MakeImage(size, cartridge);
}

// A folder of dumps in every layout, one with a surplus, one of no whole
// number of blocks, a duplicate and an unknown image, and its DAT.
void WriteDumps(const std::string& folder) {
    Bytes quest = Image(5 * Mbit, 5 * Mbit, "QUEST"), racer = Image(1030368, 1030368, "RACER"),
          puzzle = Image(Mbit, Mbit, "PUZZLE"), lost = Image(Mbit, Mbit, "LOST");
    Bytes padded = quest;
    Bytes surplus = fixture::MakeImage(3 * Mbit);
    padded.insert(padded.end(), surplus.begin(), surplus.end());
    std::filesystem::create_directory(folder + "/dumps");
    fixture::WriteFile(folder + "/dumps/quest.smd", fixture::ToSmd(padded));
    fixture::WriteFile(folder + "/dumps/racer.mgd", fixture::ToMgd2(racer));
    fixture::WriteFile(folder + "/dumps/puzzle.bin", puzzle);
    fixture::WriteFile(folder + "/dumps/puzzle 2.bin", puzzle);
    fixture::WriteFile(folder + "/dumps/homebrew.bin", Image(Mbit, Mbit, "HOMEBREW"));
    std::string dat = fixture::DatText("Demo", {{"Quest (Europe)", {{"Quest (Europe).md", quest, "verified"}}},
                                                {"Racer &amp; Rival (USA)", {{"Racer (USA).md", racer}}},
                                                {"Puzzle (Japan)", {{"Puzzle (Japan).md", puzzle, "baddump"}}},
                                                {"Lost (Europe)", {{"Lost (Europe).md", lost}}}});
    fixture::WriteFile(folder + "/demo.dat", Bytes(dat.begin(), dat.end()));
}

// The lines of text, trailing blanks removed.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
        from = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

TEST(DatTerminal, EachRunShowsOnATerminalWhatItWritesIntoAPipe) {
    REQUIRE_TOOL("tmux", "tmux");
    const std::vector<std::vector<std::string>> commands = {
        {"--check", "--jobs", "1", "--dat", "demo.dat", "dumps"},
        {"--check", "--jobs", "1", "--dat", "demo.dat", "--missing", "dumps"},
        {"--to", "bin", "--dat", "demo.dat", "--rename", "--into", "named", "dumps"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[args.size() - 2]);
        run::TempFolder piped, shown;
        WriteDumps(piped.Path());
        WriteDumps(shown.Path());
        run::Result pipe = run::Zelmorf(args, std::nullopt, piped.Path());
        EXPECT_EQ(pipe.Status, 1) << pipe.Output << pipe.Errors;
        EXPECT_EQ(pipe.Errors, "");
        std::vector<std::string> command{run::ZelmorfPath()};
        command.insert(command.end(), args.begin(), args.end());
        terminal::Tmux tmux(command, shown.Path(), false, 200);
        EXPECT_EQ(tmux.WaitForExit(), 1) << tmux.Screen();
        EXPECT_EQ(LinesOf(tmux.Screen()), LinesOf(pipe.Output));
        if (args[0] == "--to") {
            EXPECT_EQ(fixture::NamesIn(shown / "named"), fixture::NamesIn(piped / "named"));
            EXPECT_EQ(fixture::NamesIn(piped / "named").size(), 3u);
        }
    }
}

}  // namespace
