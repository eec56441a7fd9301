// --to LAYOUT --dat FILE [--rename] through the real program: the verdict
// on each line; with --rename a result that matches takes its rom's name and
// holds the rom's bytes alone in every layout, an image in the layout
// already is copied under it, a second image of the game is skipped as a
// duplicate, and a rom name that would leave the folder or that the system
// refuses is not used. No source is ever renamed, moved or removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dat_fixture.h"
#include "fixture.h"
#include "run.h"

namespace {

using fixture::Bytes;
using fixture::Mbit;
using Game = fixture::GameEntry;

Bytes Image(std::size_t size, std::size_t stated, const std::string& name) {
    fixture::Cartridge cartridge;
    cartridge.End = static_cast<std::uint32_t>(stated - 1);
    cartridge.Name1 = name;
    return fixture::MakeImage(size, cartridge);
}

Bytes Prefix(const Bytes& bytes, std::size_t length) { return Bytes(bytes.begin(), bytes.begin() + length); }

Bytes Padded(const Bytes& game, std::size_t surplus) {
    Bytes padded = game;
    Bytes more = fixture::MakeImage(surplus);
    padded.insert(padded.end(), more.begin(), more.end());
    return padded;
}

// The game as BIN, as SMD with a 3 Mbit surplus and as MGD2, into every
// layout: the first image's result has the rom's name and its bytes alone
// in the layout, the other two are duplicates; the sources stay as they were.
TEST(Rename, EveryLayoutTakesTheRomsNameAndBytesAndSkipsTheDuplicates) {
    Bytes game = Image(5 * Mbit, 5 * Mbit, "RENAMED GAME");
    struct Case {
        std::string Layout, Name;
        Bytes Holds;
        std::string Mode;  // of the first image, which is in layout From
        std::string First;
    };
    const std::vector<Case> cases = {
        {"bin", "Renamed Game (Europe).md", game, "BB", "a.bin"},
        {"smd", "Renamed Game (Europe).smd", fixture::ToSmd(game), "SS", "b.smd"},
        {"mgd2", "Renamed Game (Europe).mgd", fixture::ToMgd2(game), "MM", "c.mgd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Layout);
        run::TempFolder folder;
        const std::vector<std::pair<std::string, Bytes>> sources = {
            {"a.bin", game}, {"b.smd", fixture::ToSmd(Padded(game, 3 * Mbit))}, {"c.mgd", fixture::ToMgd2(game)}};
        for (const auto& [name, bytes] : sources) fixture::WriteFile(folder / name, bytes);
        std::string dat = fixture::DatText("Test", {{"Renamed Game (Europe)", {{"Renamed Game (Europe).md", game}}}});
        fixture::WriteFile(folder / "test.dat", Bytes(dat.begin(), dat.end()));
        // The image in the layout first, the others after it.
        std::vector<std::string> order = {c.First};
        for (const auto& [name, bytes] : sources)
            if (name != c.First) order.push_back(name);
        std::vector<std::string> args = {"--to", c.Layout, "--dat", "test.dat", "--rename", "--into", "out"};
        args.insert(args.end(), order.begin(), order.end());
        run::Result result = run::Zelmorf(args, std::nullopt, folder.Path());
        EXPECT_EQ(result.Status, 1) << result.Output;
        EXPECT_TRUE(fixture::ReadFile(folder / ("out/" + c.Name)) == c.Holds);
        EXPECT_NE(result.Output.find(c.Mode + "  "), std::string::npos) << result.Output;
        EXPECT_NE(result.Output.find(" -> out/" + c.Name + "  converted; good: Renamed Game (Europe)\n"),
                  std::string::npos)
            << result.Output;
        for (std::size_t k = 1; k < order.size(); k++)
            EXPECT_NE(result.Output.find(order[k] + " -> out/" + c.Name + "  duplicate of " + c.First +
                                         "; good: Renamed Game (Europe)\n"),
                      std::string::npos)
                << result.Output;
        EXPECT_NE(result.Output.find("2 skipped"), std::string::npos) << result.Output;
        EXPECT_EQ(fixture::NamesIn(folder / "out"), std::vector<std::string>{c.Name});
        for (const auto& [name, bytes] : sources) EXPECT_TRUE(fixture::ReadFile(folder / name) == bytes) << name;
    }
}

// Without --rename the verdict is added to each line and nothing else
// changes: today's names, an unknown image, a duplicate converted as well.
TEST(Rename, WithoutRenameTheVerdictIsAddedAndNothingElseChanges) {
    run::TempFolder folder;
    Bytes game = Image(Mbit, Mbit, "GAME"), other = Image(Mbit, Mbit, "OTHER");
    fixture::WriteFile(folder / "a.bin", game);
    fixture::WriteFile(folder / "b.bin", game);
    fixture::WriteFile(folder / "c.bin", other);
    std::string dat = fixture::DatText("Test", {{"The Game", {{"The Game.md", game, "verified"}}}});
    fixture::WriteFile(folder / "test.dat", Bytes(dat.begin(), dat.end()));
    run::Result result = run::Zelmorf({"--to", "smd", "a.bin", "--dat", "test.dat", "b.bin", "c.bin"}, std::nullopt,
                                      folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_NE(result.Output.find("BS  8 blocks  a.bin -> a.smd  converted; verified: The Game\n"), std::string::npos)
        << result.Output;
    EXPECT_NE(result.Output.find("BS  8 blocks  b.bin -> b.smd  converted; verified: The Game\n"), std::string::npos)
        << result.Output;
    EXPECT_NE(result.Output.find("BS  8 blocks  c.bin -> c.smd  converted; unknown\n"), std::string::npos)
        << result.Output;
    EXPECT_TRUE(fixture::ReadFile(folder / "a.smd") == fixture::ToSmd(game));
    // --rename without a DAT is a wrong command.
    EXPECT_EQ(run::Zelmorf({"--to", "smd", "--rename", "a.bin"}, std::nullopt, folder.Path()).Status, 1);
}

// A rom name that holds a folder separator of either system, "..", a
// control character, or that is longer than a name may be, is not used:
// the image keeps its own name and its line says why; so where SMD cannot
// hold the rom exactly. The database's name does hold a rom cut to its
// stated end, and a rom of no whole number of blocks in BIN and MGD2.
TEST(Rename, NamesThatAreNotUsedAndRomsALayoutCannotHoldExactly) {
    run::TempFolder folder;
    std::filesystem::create_directory(folder / "sub");
    struct Case {
        std::string File, RomName, Why;
    };
    const std::vector<Case> refused = {
        {"slash.bin", "sub/Slash.md", "it holds a folder separator"},
        {"backslash.bin", "sub\\Backslash.md", "it holds a folder separator"},
        {"dots.bin", "..Dots.md", "it holds .."},
        {"control.bin", "Tab&#9;Name.md", "it holds a control character"},
        {"long.bin", std::string(300, 'L') + ".md", "it is longer than the file system takes"},
#ifdef _WIN32
        {"device.bin", "NUL.md", "it is the name of a device"},
        {"colon.bin", "A:B.md", "it holds a character Windows refuses"},
        {"dot.bin", "Trailing.", "it ends in a dot or a blank"},
#endif
    };
    std::vector<Game> games;
    std::vector<std::string> args = {"--to", "smd", "--dat", "test.dat", "--rename"};
    for (std::size_t k = 0; k < refused.size(); k++) {
        Bytes image = Image(Mbit, Mbit, "REFUSED " + std::to_string(k));
        fixture::WriteFile(folder / refused[k].File, image);
        games.push_back({"Game " + std::to_string(k), {{refused[k].RomName, image}}});
        args.push_back(refused[k].File);
    }
    Bytes odd = Image(1030368, 1030368, "ODD"), stated = Image(2 * Mbit, 196608, "STATED");
    fixture::WriteFile(folder / "odd.bin", odd);
    fixture::WriteFile(folder / "stated.bin", stated);
    games.push_back({"Odd", {{"Odd.md", odd}}});
    games.push_back({"Stated", {{"Stated.md", Prefix(stated, 196608)}}});
    std::string dat = fixture::DatText("Test", games);
    fixture::WriteFile(folder / "test.dat", Bytes(dat.begin(), dat.end()));
    args.push_back("odd.bin");
    args.push_back("stated.bin");

    run::Result result = run::Zelmorf(args, std::nullopt, folder.Path());
    for (std::size_t k = 0; k < refused.size(); k++) {
        SCOPED_TRACE(refused[k].File);
        std::string stem = refused[k].File.substr(0, refused[k].File.size() - 4);
        EXPECT_NE(result.Output.find(refused[k].File + " -> " + stem + ".smd  converted; good: Game " +
                                     std::to_string(k) + "; the database's name is not used: " + refused[k].Why +
                                     "\n"),
                  std::string::npos)
            << result.Output;
        EXPECT_GT(fixture::FileSize(folder / (stem + ".smd")), 0);
    }
    EXPECT_EQ(fixture::NamesIn(folder / "sub").size(), 0u);
    EXPECT_NE(result.Output.find("odd.bin -> odd.smd  its last 14560 bytes fill no whole block, which SMD cannot "
                                 "hold; good: Odd; the database's rom is no whole number of blocks, which SMD "
                                 "cannot hold\n"),
              std::string::npos)
        << result.Output;
    // The stated end, 1.5 Mbit, is 12 whole blocks: the SMD result holds them.
    EXPECT_NE(result.Output.find("stated.bin -> Stated.smd  converted; good: Stated\n"), std::string::npos)
        << result.Output;
    EXPECT_TRUE(fixture::ReadFile(folder / "Stated.smd") == fixture::ToSmd(Prefix(stated, 196608)));

    // Into BIN both take the database's name, each holding the rom alone.
    run::Result bin = run::Zelmorf({"--to", "bin", "--dat", "test.dat", "--rename", "--into", "out", "odd.bin",
                                    "stated.bin"},
                                   std::nullopt, folder.Path());
    EXPECT_EQ(bin.Status, 0) << bin.Output;
    EXPECT_TRUE(fixture::ReadFile(folder / "out/Odd.md") == odd);
    EXPECT_TRUE(fixture::ReadFile(folder / "out/Stated.md") == Prefix(stated, 196608));
    // And into MGD2, the same bytes in lanes.
    run::Result mgd2 = run::Zelmorf({"--to", "mgd2", "--dat", "test.dat", "--rename", "--into", "lanes", "odd.bin",
                                     "stated.bin"},
                                    std::nullopt, folder.Path());
    EXPECT_EQ(mgd2.Status, 0) << mgd2.Output;
    EXPECT_TRUE(fixture::ReadFile(folder / "lanes/Odd.mgd") == fixture::ToMgd2(odd));
    EXPECT_TRUE(fixture::ReadFile(folder / "lanes/Stated.mgd") == fixture::ToMgd2(Prefix(stated, 196608)));
}

}  // namespace
