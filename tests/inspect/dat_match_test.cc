// Matching a collection against DATs through the real program: the DATs are
// written here from the images' own sums (md5sum, sha1sum, zlib), so each
// rule of the match has the fixture that shows it: the layouts a game is
// found in, the candidate that matched, the statuses and the choice among
// several matches, duplicates, the games missing, the fix DAT, and a DAT
// that cannot be used.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>

#include "fixture.h"
#include "injection.h"
#include "games.h"
#include "dat_fixture.h"
#include "known_sums.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Mbit;
using fixture::DatText;
using Game = fixture::GameEntry;
using fixture::Rom;
using nlohmann::json;

// The cartridge checksum, as the header holds it.
std::uint16_t ChecksumOf(const Bytes& image) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0x200; k < image.size(); k += 2)
        sum += image[k] << 8 | (k + 1 < image.size() ? image[k + 1] : 0);
    return static_cast<std::uint16_t>(sum);
}

// An image of size bytes, its header stating stated bytes, named name, its
// checksum right (or wrong by one).
Bytes Image(std::size_t size, std::size_t stated, const std::string& name, bool checksumRight = true) {
    fixture::Cartridge cartridge;
    cartridge.End = static_cast<std::uint32_t>(stated - 1);
    cartridge.Name1 = name;
    Bytes image = fixture::MakeImage(size, cartridge);
    auto sum = static_cast<std::uint16_t>(ChecksumOf(image) + (checksumRight ? 0 : 1));
    image[0x18E] = static_cast<std::uint8_t>(sum >> 8);
    image[0x18F] = static_cast<std::uint8_t>(sum);
    return image;
}

Bytes Prefix(const Bytes& bytes, std::size_t length) { return Bytes(bytes.begin(), bytes.begin() + length); }

// Each JSON line of a run, by its path (a missing game's by "missing:" or
// "incomplete:" and its name).
std::map<std::string, json> ByPath(const std::string& output) {
    std::map<std::string, json> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        json object = json::parse(line);
        if (object.contains("path"))
            lines[object["path"]] = object;
        else if (object.contains("missing"))
            lines["missing:" + object["missing"].get<std::string>()] = object;
        else
            lines["incomplete:" + object["incomplete"].get<std::string>()] = object;
    }
    return lines;
}

class DatMatch : public ::testing::Test {
  protected:
    void Write(const std::string& name, const Bytes& bytes) { fixture::WriteFile(folder / name, bytes); }
    void WriteDat(const std::string& name, const std::string& text) {
        fixture::WriteFile(folder / name, Bytes(text.begin(), text.end()));
    }
    run::Result Run(const std::vector<std::string>& args) { return run::Zelmorf(args, {}, folder.Path()); }
    run::TempFolder folder;
};

// One game as BIN, as SMD with a surplus and as MGD2: the BIN and the MGD2
// match whole, the SMD by its game image; the 1,030,368-byte game, no whole
// number of blocks, as BIN and MGD2; every line names the DAT's game, whose
// name holds an entity.
TEST_F(DatMatch, OneGameInEveryLayoutAndAnImageOfNoWholeBlocks) {
    Bytes game = Image(5 * Mbit, 5 * Mbit, "ZELMORF GAME ONE");
    Bytes odd = Image(1030368, 1030368, "ZELMORF GAME ODD");
    Bytes padded = game;
    Bytes surplus = fixture::MakeImage(3 * Mbit);
    padded.insert(padded.end(), surplus.begin(), surplus.end());
    Write("one.bin", game);
    Write("one.mgd", fixture::ToMgd2(game));
    Write("one.smd", fixture::ToSmd(padded));
    Write("odd.bin", odd);
    Write("odd.mgd", fixture::ToMgd2(odd));
    WriteDat("test.dat", DatText("Zelmorf Test", {{"Game One &amp; Two", {{"Game One &amp; Two.md", game}}},
                                                  {"Game Odd", {{"Game Odd.md", odd}}}}));
    run::Result result = Run({"--check", "--json", "--jobs", "1", "--dat", "test.dat", "one.bin", "one.mgd",
                              "one.smd", "odd.bin", "odd.mgd"});
    EXPECT_EQ(result.Errors, "");
    std::map<std::string, json> lines = ByPath(result.Output);
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"one.bin", {"Game One & Two", "whole"}},      {"one.mgd", {"Game One & Two", "whole"}},
        {"one.smd", {"Game One & Two", "game image"}}, {"odd.bin", {"Game Odd", "whole"}},
        {"odd.mgd", {"Game Odd", "whole"}}};
    for (const auto& [path, match] : expected) {
        SCOPED_TRACE(path);
        const json& line = lines[path];
        EXPECT_EQ(line["dat"], "Zelmorf Test");
        EXPECT_EQ(line["dat_game"], match.first);
        EXPECT_EQ(line["dat_rom"], match.first + ".md");
        EXPECT_EQ(line["dat_status"], "good");
        EXPECT_EQ(line["dat_match"], match.second);
    }
    // The same rom three times and twice: the later files are its duplicates.
    EXPECT_FALSE(lines["one.bin"].contains("duplicate_of"));
    EXPECT_EQ(lines["one.mgd"]["duplicate_of"], "one.bin");
    EXPECT_EQ(lines["one.smd"]["duplicate_of"], "one.bin");
    EXPECT_EQ(lines["odd.mgd"]["duplicate_of"], "odd.bin");
    EXPECT_EQ(result.Status, 1);
}

// Which candidate matches: a padded BIN by its game image where the DAT
// lists the game, by its whole form where a DAT lists the padded size (and
// the whole form is shown first, the game image's match in dat_also); a BIN
// cut to its header's stated end.
TEST_F(DatMatch, TheCandidatesWholeGameImageAndStatedEnd) {
    Bytes padded = Image(8 * Mbit, 5 * Mbit, "ZELMORF PADDED");
    Bytes stated = Image(2 * Mbit, 196608, "ZELMORF STATED");  // 1.5 Mbit stated: no surplus by the half rule
    Write("padded.bin", padded);
    Write("stated.bin", stated);
    WriteDat("games.dat", DatText("Games", {{"Padded", {{"Padded.md", Prefix(padded, 5 * Mbit)}}},
                                            {"Stated", {{"Stated.md", Prefix(stated, 196608)}}}}));
    WriteDat("padded.dat", DatText("Padded Dumps", {{"Padded (Overdump)", {{"Padded (Overdump).md", padded}}}}));

    run::Result one = Run({"--check", "--json", "--dat", "games.dat", "padded.bin", "stated.bin"});
    EXPECT_EQ(one.Status, 0) << one.Output << one.Errors;
    std::map<std::string, json> lines = ByPath(one.Output);
    EXPECT_EQ(lines["padded.bin"]["dat_match"], "game image");
    EXPECT_EQ(lines["padded.bin"]["dat_game"], "Padded");
    EXPECT_EQ(lines["stated.bin"]["dat_match"], "stated end");
    EXPECT_EQ(lines["stated.bin"]["dat_game"], "Stated");
    EXPECT_EQ(lines["stated.bin"]["game_size"], 2 * Mbit);

    run::Result two = Run({"--check", "--json", "--dat", "games.dat", "--dat", "padded.dat", "padded.bin"});
    EXPECT_EQ(two.Status, 0) << two.Output << two.Errors;
    json line = ByPath(two.Output)["padded.bin"];
    EXPECT_EQ(line["dat_match"], "whole");
    EXPECT_EQ(line["dat"], "Padded Dumps");
    EXPECT_EQ(line["dat_game"], "Padded (Overdump)");
    ASSERT_EQ(line["dat_also"].size(), 1u);
    EXPECT_EQ(line["dat_also"][0], (json{{"game", "Padded"}, {"rom", "Padded.md"}, {"dat", "Games"}, {"status", "good"}}));
}

// The statuses: verified, good (none given), a bad dump, a nodump that
// matches nothing; an unknown image with a bad header checksum; a rom
// with an MD5 and no SHA-1, and one with a CRC-32 alone, matched by those.
// Where one image matches a bad dump and a good rom, the good one is shown;
// among good roms the DAT given first, then the game first in its DAT.
TEST_F(DatMatch, StatusesAndTheChoiceAmongSeveralMatches) {
    Bytes verified = Image(Mbit, Mbit, "VERIFIED"), good = Image(Mbit, Mbit, "GOOD"),
          bad = Image(Mbit, Mbit, "BAD"), none = Image(Mbit, Mbit, "NODUMP"),
          unknown = Image(Mbit, Mbit, "UNKNOWN", false), md5 = Image(Mbit, Mbit, "MD5"),
          crc = Image(Mbit, Mbit, "CRC"), both = Image(Mbit, Mbit, "BOTH");
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
             {"verified.bin", verified}, {"good.bin", good}, {"bad.bin", bad}, {"none.bin", none},
             {"unknown.bin", unknown}, {"md5.bin", md5}, {"crc.bin", crc}, {"both.bin", both}})
        Write(name, bytes);
    WriteDat("first.dat", DatText("First", {{"Verified", {{"Verified.md", verified, "verified"}}},
                                            {"Good", {{"Good.md", good}}},
                                            {"Bad", {{"Bad.md", bad, "baddump"}}},
                                            {"None", {{"None.md", none, "nodump"}}},
                                            {"Md5", {{"Md5.md", md5, "", "md5"}}},
                                            {"Crc", {{"Crc.md", crc, "", "crc"}}},
                                            {"Both (Bad)", {{"Both (Bad).md", both, "baddump"}}},
                                            {"Both A", {{"Both A.md", both, "good"}}},
                                            {"Both B", {{"Both B.md", both, "verified"}}}}));
    WriteDat("second.dat", DatText("Second", {{"Both Z", {{"Both Z.md", both}}}}));
    run::Result result = Run({"--check", "--json", "--dat", "second.dat", "--dat", "first.dat", "--jobs", "1",
                              "verified.bin", "good.bin", "bad.bin", "none.bin", "unknown.bin", "md5.bin",
                              "crc.bin", "both.bin"});
    EXPECT_EQ(result.Status, 1);
    std::map<std::string, json> lines = ByPath(result.Output);
    EXPECT_EQ(lines["verified.bin"]["dat_status"], "verified");
    EXPECT_EQ(lines["good.bin"]["dat_status"], "good");
    EXPECT_EQ(lines["bad.bin"]["dat_status"], "bad");
    EXPECT_EQ(lines["none.bin"]["dat_status"], "unknown");
    EXPECT_FALSE(lines["none.bin"].contains("dat_game"));
    EXPECT_EQ(lines["unknown.bin"]["dat_status"], "unknown");
    EXPECT_EQ(lines["unknown.bin"]["checksum_ok"], false);
    EXPECT_EQ(lines["md5.bin"]["dat_game"], "Md5");
    EXPECT_EQ(lines["crc.bin"]["dat_game"], "Crc");
    // Second was given first: its good rom comes before First's.
    EXPECT_EQ(lines["both.bin"]["dat_game"], "Both Z");
    EXPECT_EQ(lines["both.bin"]["dat_also"],
              (json{{{"game", "Both A"}, {"rom", "Both A.md"}, {"dat", "First"}, {"status", "good"}},
                    {{"game", "Both B"}, {"rom", "Both B.md"}, {"dat", "First"}, {"status", "verified"}},
                    {{"game", "Both (Bad)"}, {"rom", "Both (Bad).md"}, {"dat", "First"}, {"status", "bad"}}}));

    // Only good dumps of different games: status 0.
    run::Result clean = Run({"--check", "--dat", "first.dat", "verified.bin", "good.bin", "md5.bin", "crc.bin"});
    EXPECT_EQ(clean.Status, 0) << clean.Output;
    EXPECT_NE(clean.Output.find("; 1 verified, 3 good, 0 bad, 0 unknown, 0 duplicates\n"), std::string::npos)
        << clean.Output;
    // Each of an unknown image, a bad dump and a duplicate alone: status 1.
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{"unknown.bin"}, {"bad.bin"}, {"good.bin", "good.bin"}}) {
        std::vector<std::string> args = {"--check", "--dat", "first.dat"};
        args.insert(args.end(), files.begin(), files.end());
        EXPECT_EQ(Run(args).Status, 1) << files.front();
    }
}

// The text line: the verdict, the candidate and the game's name in place of
// the header's, and a duplicate's first file; the totals count each verdict.
TEST_F(DatMatch, TheTextLineShowsTheVerdictTheMatchAndTheGame) {
    Bytes game = Image(Mbit, Mbit, "HEADER NAME");
    Write("a.bin", game);
    Write("b.mgd", fixture::ToMgd2(game));
    Write("c.bin", Image(Mbit, Mbit, "NOT IN THE DAT"));
    WriteDat("test.dat", DatText("Test", {{"Database Name", {{"Database Name.md", game, "verified"}}}}));
    run::Result result = Run({"--check", "--jobs", "1", "--dat", "test.dat", "a.bin", "b.mgd", "c.bin"});
    EXPECT_EQ(result.Status, 1);
    std::istringstream stream(result.Output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << result.Output;
    EXPECT_NE(lines[0].find("  verified  whole       Database Name  "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("HEADER NAME"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("MGD2", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("b.mgd  duplicate of a.bin"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("  unknown               NOT IN THE DAT  "), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "3 files: 3 recognised, 0 not recognised, 0 unreadable, 393216 bytes; "
                        "2 verified, 0 good, 0 bad, 1 unknown, 1 duplicate");
}

// --missing: a game no file matched, one of two roms with one found, and a
// game of nodump roms alone, which is left out; the totals tell how many
// games each DAT has held. --fixdat writes the missing roms alone, and the
// program reads it back as a DAT that lists what --missing listed.
TEST_F(DatMatch, MissingGamesAndTheFixDat) {
    Bytes held = Image(Mbit, Mbit, "HELD"), lost = Image(Mbit, Mbit, "LOST"),
          half = Image(Mbit, Mbit, "HALF"), other = Image(2 * Mbit, 2 * Mbit, "OTHER");
    Write("held.bin", held);
    Write("half.bin", half);
    WriteDat("test.dat", DatText("Test", {{"Held", {{"Held.md", held}}},
                                          {"Lost &amp; Found", {{"Lost.md", lost}}},
                                          {"Two Roms", {{"Half.md", half}, {"Other Half.md", other}}},
                                          {"Never Dumped", {{"Never.md", lost, "nodump"}}}}));
    run::Result text = Run({"--check", "--dat", "test.dat", "--missing", "held.bin", "half.bin"});
    EXPECT_EQ(text.Status, 0) << text.Output << text.Errors;
    EXPECT_NE(text.Output.find("\nmissing     Lost & Found\nincomplete  Two Roms: lacks Other Half.md\n"),
              std::string::npos)
        << text.Output;
    EXPECT_EQ(text.Output.find("Never Dumped"), std::string::npos) << text.Output;
    EXPECT_NE(text.Output.find("\nTest: 1 of 3 games held\n"), std::string::npos) << text.Output;

    run::Result json = Run({"--check", "--json", "--missing", "--dat", "test.dat", "--fixdat", "fix.dat",
                            "held.bin", "half.bin"});
    EXPECT_EQ(json.Status, 0) << json.Errors;
    std::map<std::string, nlohmann::json> lines = ByPath(json.Output);
    EXPECT_EQ(lines["missing:Lost & Found"],
              (nlohmann::json{{"missing", "Lost & Found"}, {"dat", "Test"}, {"roms_missing", {"Lost.md"}}}));
    EXPECT_EQ(lines["incomplete:Two Roms"],
              (nlohmann::json{{"incomplete", "Two Roms"}, {"dat", "Test"}, {"roms_missing", {"Other Half.md"}}}));
    EXPECT_EQ(lines.size(), 4u);

    // The fix DAT, read by the program: its games are the missing ones, with
    // the missing roms alone, and the images match none of them.
    ASSERT_GT(fixture::FileSize(folder / "fix.dat"), 0);
    Write("lost.bin", lost);
    Write("other.bin", other);
    run::Result again = Run({"--check", "--json", "--jobs", "1", "--missing", "--dat", "fix.dat", "lost.bin",
                             "other.bin", "held.bin"});
    EXPECT_EQ(again.Errors, "");
    std::map<std::string, nlohmann::json> found = ByPath(again.Output);
    EXPECT_EQ(found["lost.bin"]["dat_game"], "Lost & Found");
    EXPECT_EQ(found["other.bin"]["dat_game"], "Two Roms");
    EXPECT_EQ(found["other.bin"]["dat_rom"], "Other Half.md");
    EXPECT_EQ(found["held.bin"]["dat_status"], "unknown");
    EXPECT_EQ(found.size(), 3u) << again.Output;  // nothing missing from it any more
    EXPECT_NE(found["lost.bin"]["dat"].get<std::string>().find("Test"), std::string::npos);
}

// The fix DAT is written whole or not at all: a write of it that fails (a
// full disk) leaves no file and no part of one, and the run ends with the
// full disk's code, 101, as every failed write does.
TEST_F(DatMatch, AFixDatThatCannotBeWrittenLeavesNothing) {
    Bytes game = Image(Mbit, Mbit, "GAME");
    Write("game.bin", game);
    WriteDat("test.dat", DatText("Test", {{"Game", {{"Game.md", game}}}, {"Lost", {{"Lost.md", Image(Mbit, Mbit, "LOST")}}}}));
    fs::create_directory(folder / "out");
    faults::Injection injection;
    injection.Folder = folder / "out";
    injection.Kinds = "write";
    injection.Call = 1;
    injection.Persist = true;
    injection.Errno = ENOSPC;
    run::Result result = run::Program(
        faults::Injected(injection, {run::ZelmorfPath(), "--check", "--dat", "test.dat", "--fixdat", "out/fix.dat", "game.bin"}),
        std::nullopt, folder.Path());
    // The check's own failure status, the file and the reason; no run-time
    // error's message, which the conversions show.
    EXPECT_EQ(result.Status, 2) << result.Output << result.Errors;
    EXPECT_NE(result.Output.find("game.bin"), std::string::npos) << result.Output;
    EXPECT_NE(result.Errors.find("Zelmorf: out/fix.dat: "), std::string::npos) << result.Errors;
    EXPECT_EQ(result.Errors.find("Runtime error"), std::string::npos) << result.Errors;
    EXPECT_EQ(result.Output.find("Runtime error"), std::string::npos) << result.Output;
    EXPECT_TRUE(fixture::NamesIn(folder / "out").empty());

    // Without the fault the same run writes it.
    run::Result written = Run({"--check", "--dat", "test.dat", "--fixdat", "out/fix.dat", "game.bin"});
    EXPECT_EQ(written.Status, 0) << written.Errors;
    EXPECT_EQ(fixture::NamesIn(folder / "out"), std::vector<std::string>{"fix.dat"});
}

// A fix DAT's name that holds a file is refused before any image is read,
// and the file is left as it was; so is a DAT that cannot be used, each with
// its line, and nothing else is read or written.
TEST_F(DatMatch, AFixDatOverAFileAndADatThatCannotBeUsedStopTheRunFirst) {
    Bytes game = Image(Mbit, Mbit, "GAME");
    Write("game.bin", game);
    WriteDat("test.dat", DatText("Test", {{"Game", {{"Game.md", game}}}}));
    WriteDat("kept.dat", "what was here");
    run::Result refused = Run({"--check", "--dat", "test.dat", "--fixdat", "kept.dat", "game.bin"});
    EXPECT_EQ(refused.Status, 2);
    EXPECT_EQ(refused.Output, "");
    EXPECT_EQ(refused.Errors, "Zelmorf: kept.dat: exists, not written over\n");
    EXPECT_TRUE(fixture::ReadFile(folder / "kept.dat") == Bytes({'w', 'h', 'a', 't', ' ', 'w', 'a', 's', ' ', 'h', 'e',
                                                                  'r', 'e'}));

    const std::string deep = [] {
        std::string text = "<datafile>\n";
        for (int k = 0; k < 1000; k++) text += "<a>";
        return text;
    }();
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"truncated.dat", "<datafile>\n<game name=\"x\">\n<rom name=\"x\" size=\"1\" crc=\"00000000\"/>\n"},
        {"text.dat", "just some text\n"},
        {"hexlength.dat", "<datafile>\n<game name=\"x\">\n<rom name=\"x\" size=\"1\" crc=\"0000\"/>\n</game>\n</datafile>\n"},
        {"huge.dat", "<datafile>\n<game name=\"x\">\n<rom name=\"x\" size=\"2199023255553\"/>\n</game>\n</datafile>\n"},
        {"entity.dat", "<datafile>\n<game name=\"a &nbsp; b\">\n</game>\n</datafile>\n"},
        {"attribute.dat", "<datafile>\n<game name=\"" + std::string(1 << 20, 'a') + "\">\n</game>\n</datafile>\n"},
        {"deep.dat", deep},
        {"absent.dat", ""},
    };
    for (const auto& [name, text] : hostile) {
        SCOPED_TRACE(name);
        if (name != "absent.dat") WriteDat(name, text);
        run::Result result = Run({"--check", "--dat", "test.dat", "--dat", name, "--fixdat", "fix.dat", "game.bin"});
        EXPECT_EQ(result.Status, 2);
        EXPECT_EQ(result.Output, "");
        EXPECT_EQ(result.Errors.rfind("Zelmorf: " + name + ": line ", 0), 0u) << result.Errors;
        EXPECT_EQ(std::count(result.Errors.begin(), result.Errors.end(), '\n'), 1) << result.Errors;
        EXPECT_EQ(fixture::FileSize(folder / "fix.dat"), -1);
    }
}

// The options stand anywhere before the paths, and "--" ends them; --missing
// and --fixdat without a DAT, or --dat without its file, are wrong commands.
TEST_F(DatMatch, OptionsAnywhereAndTheWrongCommands) {
    Bytes game = Image(Mbit, Mbit, "GAME");
    Write("game.bin", game);
    Write("--missing", game);
    WriteDat("test.dat", DatText("Test", {{"Game", {{"Game.md", game}}}}));
    run::Result result = Run({"--check", "--missing", "game.bin", "--dat", "test.dat", "--json", "--", "--missing"});
    EXPECT_EQ(result.Status, 1) << result.Errors;
    std::map<std::string, json> lines = ByPath(result.Output);
    EXPECT_EQ(lines["game.bin"]["dat_game"], "Game");
    EXPECT_EQ(lines["--missing"]["duplicate_of"], "game.bin");
    run::Result help = run::Zelmorf({});  // the help text of a wrong command
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--check", "--missing", "game.bin"},
                                                  {"--check", "--fixdat", "fix.dat", "game.bin"},
                                                  {"--check", "game.bin", "--dat"}}) {
        run::Result refused = Run(wrong);
        EXPECT_EQ(refused.Status, 1) << wrong[1];
        EXPECT_EQ(refused.Output, help.Output);
        EXPECT_EQ(fixture::FileSize(folder / "fix.dat"), -1);
    }
}

// Several jobs judge as one does: duplicates and verdicts in the walk's
// order; a duplicate keeps its verdict, and is counted as a duplicate too.
TEST_F(DatMatch, SeveralJobsJudgeInTheWalksOrder) {
    fs::create_directory(folder / "games");
    std::vector<Game> games;
    for (int k = 0; k < 12; k++) {
        Bytes image = Image(Mbit, Mbit, "GAME " + std::to_string(k % 5));
        Write("games/" + std::to_string(10 + k) + ".bin", image);
        if (k < 5) games.push_back({"Game " + std::to_string(k), {{"Game " + std::to_string(k) + ".md", image}}});
    }
    WriteDat("test.dat", DatText("Test", games));
    run::Result one = Run({"--check", "--jobs", "1", "--dat", "test.dat", "--missing", "games"});
    run::Result four = Run({"--check", "--jobs", "4", "--dat", "test.dat", "--missing", "games"});
    EXPECT_EQ(one.Status, 1);
    EXPECT_EQ(four.Output, one.Output);
    EXPECT_EQ(four.Status, one.Status);
    EXPECT_NE(one.Output.find("15.bin  duplicate of games/10.bin"), std::string::npos) << one.Output;
    EXPECT_NE(one.Output.find("0 verified, 12 good, 0 bad, 0 unknown, 7 duplicates"), std::string::npos) << one.Output;
}

}  // namespace
