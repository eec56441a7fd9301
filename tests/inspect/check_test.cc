// The check of a collection through the real program: one game as BIN, as
// SMD with a 3 Mbit surplus and as MGD2 gives the same CRC-32, MD5 and
// SHA-1, those of the BIN that the conversion writes, trimmed, as md5sum,
// sha1sum and zlib compute them; the cartridge checksum is computed as the
// header holds it and a broken one is flagged; every JSON line parses and
// carries every key; the exit status is the worst of the files'.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "as_user.h"
#include "fixture.h"
#include "injection.h"
#include "run.h"
#include "tools.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Mbit;
using nlohmann::json;

constexpr std::size_t GameMbit = 5;
const std::string NotUtf8 = "g\xE4me \xFF.bin";  // Latin-1 and a byte no text holds

// The cartridge checksum: the 16-bit sum of the big-endian words from 0x200.
std::uint16_t ChecksumOf(const Bytes& image) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0x200; k + 1 < image.size(); k += 2) sum += image[k] << 8 | image[k + 1];
    return static_cast<std::uint16_t>(sum);
}

void PutChecksum(Bytes& image, std::uint16_t value) {
    image[0x18E] = static_cast<std::uint8_t>(value >> 8);
    image[0x18F] = static_cast<std::uint8_t>(value);
}

Bytes Game(std::size_t mbit, std::size_t stated) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(stated);
    cartridge.Name1 = "ZELMORF CHECK GAME";
    Bytes image = fixture::MakeImage(mbit * Mbit, cartridge);
    PutChecksum(image, ChecksumOf(image));
    return image;
}

std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string FirstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

// The collection: the game three times (the SMD with a surplus, in a
// nested folder), a broken checksum, a game shorter than its header says,
// a text, an unreadable file, a name with a blank and one that is no UTF-8.
class Collection : public ::testing::Test {
  protected:
    void SetUp() override {
        game = Game(GameMbit, GameMbit);
        Bytes padded = game;
        Bytes surplus = fixture::MakeImage(3 * Mbit);
        padded.insert(padded.end(), surplus.begin(), surplus.end());
        Bytes broken = game;
        PutChecksum(broken, static_cast<std::uint16_t>(ChecksumOf(game) + 1));

        fs::create_directories(folder / "games/nested");
        fixture::WriteFile(folder / "games/game.bin", game);
        fixture::WriteFile(folder / "games/game.mgd", fixture::ToMgd2(game));
        fixture::WriteFile(folder / "games/nested/game padded.smd", fixture::ToSmd(padded));
        fixture::WriteFile(folder / "games/broken.bin", broken);
        fixture::WriteFile(folder / "games/short.bin", Game(4, 8));
        fixture::WriteFile(folder / ("games/nested/" + NotUtf8), game);
        fixture::WriteFile(folder / "games/notes.txt", Bytes(3000, 'x'));
        fixture::WriteFile(folder / "games/locked.bin", game);
        fs::permissions(folder / "games/locked.bin", fs::perms::none);
    }

    // The check as a user whom permissions bind, in the folder.
    run::Result Check(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"--check"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run::ZelmorfAsUser(folder, argv);
    }

    // Each line of the JSON output, parsed, by its path.
    std::map<std::string, json> JsonOf(const std::vector<std::string>& paths, int& status) {
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), paths.begin(), paths.end());
        run::Result result = Check(args);
        status = result.Status;
        // A file that cannot be read is told of on standard error too.
        EXPECT_EQ(result.Errors.empty(), status < 2) << result.Errors;
        std::map<std::string, json> lines;
        std::istringstream output(result.Output);
        for (std::string line; std::getline(output, line);) {
            json object = json::parse(line);  // throws, failing the test, when a line is no JSON
            lines[object.contains("path_bytes") ? "bytes:" + object["path_bytes"].get<std::string>()
                                                : object["path"].get<std::string>()] = object;
        }
        return lines;
    }

    run::TempFolder folder;
    Bytes game;
};

TEST_F(Collection, TheThreeLayoutsOfOneGameGiveTheSumsOfItsTrimmedBin) {
    // The BIN that the conversion writes of the SMD, cut to the game.
    ASSERT_EQ(run::Zelmorf({"SB", "games/nested/game padded.smd", "converted.bin"}, {}, folder.Path()).Status, 0);
    fs::resize_file(folder / "converted.bin", GameMbit * Mbit);
    ASSERT_EQ(fixture::ReadFile(folder / "converted.bin"), game);
    std::string md5 = FirstWord(run::Program({"md5sum", "converted.bin"}, {}, folder.Path()).Output);
    std::string sha1 = FirstWord(run::Program({"sha1sum", "converted.bin"}, {}, folder.Path()).Output);
    std::string crc = Hex8(static_cast<std::uint32_t>(crc32(0, game.data(), static_cast<uInt>(game.size()))));
    ASSERT_EQ(md5.size(), 32u);
    ASSERT_EQ(sha1.size(), 40u);

    int status = -1;
    std::map<std::string, json> lines =
        JsonOf({"games/game.bin", "games/nested/game padded.smd", "games/game.mgd"}, status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 3u);
    std::map<std::string, std::pair<std::string, int>> layouts = {
        {"games/game.bin", {"BIN", 0}}, {"games/nested/game padded.smd", {"SMD", 3}}, {"games/game.mgd", {"MGD2", 0}}};
    for (const auto& [path, layout] : layouts) {
        SCOPED_TRACE(path);
        const json& line = lines.at(path);
        EXPECT_EQ(line["layout"], layout.first);
        EXPECT_EQ(line["surplus_mbit"], layout.second);
        EXPECT_EQ(line["actual_mbit"], GameMbit);
        EXPECT_EQ(line["file_mbit"], GameMbit + layout.second);
        EXPECT_EQ(line["crc32"], crc);
        EXPECT_EQ(line["md5"], md5);
        EXPECT_EQ(line["sha1"], sha1);
        EXPECT_EQ(line["checksum_ok"], true);
        EXPECT_EQ(line["name1"], "ZELMORF CHECK GAME");
    }
}

// Images of many batches, one after another in one run, each in two
// layouts: the sums' buffers go round several times, and each image's sums
// start afresh wherever the last one left them.
TEST(LongImages, EachGivesTheSumsOfItsBinInOneRun) {
    run::TempFolder folder;
    const std::vector<std::size_t> sizes = {40, 1, 17, 33};  // Mbit: 10, 1/4, 4 1/4, 8 1/4 batches
    std::map<std::string, std::string> md5s, sha1s, crcs;
    for (std::size_t mbit : sizes) {
        Bytes image = Game(mbit, mbit);
        std::string name = "long" + std::to_string(mbit);
        fixture::WriteFile(folder / (name + ".bin"), image);
        fixture::WriteFile(folder / (name + ".smd"), fixture::ToSmd(image));
        md5s[name] = FirstWord(run::Program({"md5sum", name + ".bin"}, {}, folder.Path()).Output);
        sha1s[name] = FirstWord(run::Program({"sha1sum", name + ".bin"}, {}, folder.Path()).Output);
        crcs[name] = Hex8(static_cast<std::uint32_t>(crc32(0, image.data(), static_cast<uInt>(image.size()))));
    }
    run::Result result = run::Zelmorf({"--check", "--json", "."}, {}, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Errors;
    std::istringstream output(result.Output);
    int seen = 0;
    for (std::string text; std::getline(output, text); seen++) {
        json line = json::parse(text);
        std::string path = line["path"];
        std::string name = fs::path(path).stem().string();
        SCOPED_TRACE(path);
        EXPECT_EQ(line["md5"], md5s.at(name));
        EXPECT_EQ(line["sha1"], sha1s.at(name));
        EXPECT_EQ(line["crc32"], crcs.at(name));
        EXPECT_EQ(line["checksum_ok"], true);
    }
    EXPECT_EQ(seen, 2 * static_cast<int>(sizes.size()));
}

TEST_F(Collection, TheChecksumIsComputedAndABrokenOneIsFlagged) {
    int status = -1;
    std::map<std::string, json> lines = JsonOf({"games/game.bin", "games/broken.bin", "games/short.bin"}, status);
    EXPECT_EQ(status, 0);
    char good[5];
    std::snprintf(good, sizeof good, "%04x", ChecksumOf(game));
    char wrong[5];
    std::snprintf(wrong, sizeof wrong, "%04x", static_cast<std::uint16_t>(ChecksumOf(game) + 1));
    EXPECT_EQ(lines["games/game.bin"]["checksum_computed"], good);
    EXPECT_EQ(lines["games/game.bin"]["checksum_stated"], good);
    EXPECT_EQ(lines["games/broken.bin"]["checksum_computed"], good);
    EXPECT_EQ(lines["games/broken.bin"]["checksum_stated"], wrong);
    EXPECT_EQ(lines["games/broken.bin"]["checksum_ok"], false);
    // A game shorter than its header states is summed as far as it goes.
    EXPECT_EQ(lines["games/short.bin"]["file_mbit"], 4);
    EXPECT_EQ(lines["games/short.bin"]["actual_mbit"], 8);
    EXPECT_EQ(lines["games/short.bin"]["surplus_mbit"], 0);
    EXPECT_EQ(lines["games/short.bin"]["checksum_ok"], true);

    run::Result text = Check({"games/game.bin", "games/broken.bin"});
    std::istringstream output(text.Output);
    std::string first, second;
    std::getline(output, first);
    std::getline(output, second);
    EXPECT_NE(first.find(" good "), std::string::npos) << first;
    EXPECT_NE(second.find(" bad "), std::string::npos) << second;
}

TEST_F(Collection, EveryLineOfAFolderParsesAndCarriesItsKeys) {
    int status = -1;
    std::map<std::string, json> lines = JsonOf({"games"}, status);
    EXPECT_EQ(status, 2);
    const std::set<std::string> imageKeys = {
        "path", "layout", "size", "blocks", "tail", "file_mbit", "actual_mbit", "surplus_mbit",
        "name1", "name2", "machine", "date", "copyright", "serial", "rom_start", "rom_end", "entry",
        "checksum_stated", "checksum_computed", "checksum_ok", "crc32", "md5", "sha1", "game_size"};
    std::set<std::string> cutKeys = imageKeys;
    cutKeys.insert({"whole_size", "whole_crc32", "whole_md5", "whole_sha1"});
    std::string notUtf8Hex;
    for (unsigned char c : "games/nested/" + NotUtf8) notUtf8Hex += Hex8(c).substr(6);
    ASSERT_EQ(lines.size(), 8u);
    for (const auto& [path, line] : lines) {
        SCOPED_TRACE(path);
        std::set<std::string> keys;
        for (const auto& item : line.items()) keys.insert(item.key());
        if (path == "games/locked.bin") {
            EXPECT_EQ(keys, (std::set<std::string>{"path", "error"}));
            EXPECT_EQ(line["error"], "Permission denied");
        } else if (path == "games/notes.txt") {
            EXPECT_TRUE(line["layout"].is_null());
            EXPECT_EQ(line["size"], 3000);
        } else if (path == "bytes:" + notUtf8Hex) {
            keys.erase("path_bytes");
            EXPECT_EQ(keys, imageKeys);
            EXPECT_EQ(line["md5"], lines["games/game.bin"]["md5"]);
        } else if (path == "games/nested/game padded.smd") {
            // Its game image is cut from its BIN form: both are given.
            EXPECT_EQ(keys, cutKeys);
        } else {
            EXPECT_EQ(keys, imageKeys);
            EXPECT_TRUE(line["size"].is_number() && line["rom_end"].is_number() && line["crc32"].is_string());
        }
    }
    EXPECT_EQ(lines["games/nested/game padded.smd"]["size"], 8 * Mbit + 512);
    EXPECT_EQ(lines["games/nested/game padded.smd"]["blocks"], 64);
    EXPECT_EQ(lines["games/nested/game padded.smd"]["rom_end"], GameMbit * Mbit - 1);
    EXPECT_EQ(lines["games/nested/game padded.smd"]["game_size"], GameMbit * Mbit);
    EXPECT_EQ(lines["games/nested/game padded.smd"]["whole_size"], 8 * Mbit);
}

TEST_F(Collection, TheStatusIsTheWorstOfTheFiles) {
    struct Case {
        std::vector<std::string> Paths;
        int Status;
        std::string Unread;  // the file standard error names; "" when none
    };
    for (const Case& c : std::vector<Case>{{{"games/game.bin", "games/nested"}, 0, ""},
                                          {{"games/game.bin", "games/notes.txt"}, 1, ""},
                                          {{"games/locked.bin", "games/game.bin"}, 2, "games/locked.bin"},
                                          {{"games/notes.txt", "games/locked.bin"}, 2, "games/locked.bin"},
                                          {{"no such file"}, 2, "no such file"}}) {
        SCOPED_TRACE(c.Paths[0]);
        for (bool json : {false, true}) {
            std::vector<std::string> args = c.Paths;
            if (json) args.insert(args.begin(), "--json");
            run::Result result = Check(args);
            EXPECT_EQ(result.Status, c.Status);
            // Standard error names each file that could not be read, once.
            if (c.Unread.empty()) {
                EXPECT_EQ(result.Errors, "");
            } else {
                EXPECT_TRUE(result.Errors.starts_with("Zelmorf: " + c.Unread + ": ")) << result.Errors;
                EXPECT_EQ(std::count(result.Errors.begin(), result.Errors.end(), '\n'), 1);
            }
        }
    }
}

// A read that fails half way through a file (a bad sector) stops only that
// file: its line says why, standard error names it, and the next file is
// checked whole.
TEST(CheckFaults, AReadFaultInOneFileLeavesTheOthersChecked) {
    run::TempFolder folder, failing;
    Bytes game = Game(GameMbit, GameMbit);
    fixture::WriteFile(failing / "bad.bin", game);
    fixture::WriteFile(folder / "good.bin", game);
    run::Result whole = run::Zelmorf({"--check", "good.bin"}, std::nullopt, folder.Path());
    ASSERT_EQ(whole.Status, 0) << whole.Output;

    faults::Injection injection;
    injection.Folder = failing.Path();  // only the calls on bad.bin are counted
    injection.Kinds = "read";
    injection.Call = 4;  // a batch of the game image, after the probe and the header
    run::Result result = run::Program({run::ZelmorfPath(), "--check", failing / "bad.bin", "good.bin"},
                                      std::nullopt, folder.Path(), faults::Environment(injection));
    EXPECT_EQ(result.Status, 2);
    std::istringstream lines(result.Output);
    std::string bad, good, totals;
    std::getline(lines, bad);
    std::getline(lines, good);
    std::getline(lines, totals);
    EXPECT_TRUE(bad.starts_with("could not be read: Input/output error")) << bad;
    EXPECT_TRUE(bad.ends_with(failing / "bad.bin")) << bad;
    EXPECT_EQ(good + "\n", whole.Output.substr(0, whole.Output.find('\n') + 1));
    EXPECT_EQ(totals, "2 files: 1 recognised, 0 not recognised, 1 unreadable, " +
                          std::to_string(2 * game.size()) + " bytes");
    EXPECT_EQ(result.Errors, "Zelmorf: " + (failing / "bad.bin") + ": Input/output error\n");
}

// The lines of text, without their line ends.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A file rewritten while the check reads it (held by the fault injector at
// a batch of its game image) is not summed, since the sums would be of
// neither content: its line says it changed while it was read, standard error names it, it counts
// as unreadable (status 2), and the file after it is checked whole. The
// file's times are set back first, so that a rewrite is seen however
// coarse the clock. Held and released untouched, it gives its sums.
TEST(CheckChanges, AFileRewrittenWhileItIsReadIsNotSummed) {
    run::TempFolder folder;
    Bytes game = Game(GameMbit, GameMbit);
    auto setUp = [&] {
        fixture::WriteFile(folder / "game.bin", game);
        fixture::WriteFile(folder / "other.bin", game);
        fs::last_write_time(folder / "game.bin", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    };
    setUp();
    run::Result whole = run::Zelmorf({"--check", "game.bin", "other.bin"}, std::nullopt, folder.Path());
    ASSERT_EQ(whole.Status, 0) << whole.Errors;
    std::vector<std::string> wholeLines = LinesOf(whole.Output);
    ASSERT_EQ(wholeLines.size(), 3u);
    const std::string size = std::to_string(2 * game.size());

    struct Case {
        std::string Name;
        std::function<void()> Rewrite;
        bool Changed;
    };
    const std::vector<Case> cases = {
        {"left alone", [] {}, false},
        {"rewritten in place, its length kept",
         [&] {
             Bytes other = game;
             for (std::size_t k = game.size() / 2; k < game.size(); k++) other[k] ^= 0x5A;
             std::FILE* file = std::fopen((folder / "game.bin").c_str(), "r+b");
             ASSERT_NE(file, nullptr);
             std::fwrite(other.data(), 1, other.size(), file);
             std::fclose(file);
         },
         true},
        {"grown", [&] {
             std::FILE* file = std::fopen((folder / "game.bin").c_str(), "ab");
             ASSERT_NE(file, nullptr);
             std::fwrite(game.data(), 1, 16384, file);
             std::fclose(file);
         },
         true},
        {"replaced by another file of the same bytes",
         [&] {
             fixture::WriteFile(folder / "new.bin", game);
             fs::rename(folder / "new.bin", folder / "game.bin");
         },
         true}};
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            SCOPED_TRACE(c.Name + (json ? " with --json" : ""));
            setUp();
            faults::HeldCall held;
            faults::Injection injection = faults::HeldAt(held, folder.Path(), "read", 4);
            std::vector<std::string> command = {run::ZelmorfPath(), "--check"};
            if (json) command.push_back("--json");
            command.insert(command.end(), {"game.bin", "other.bin"});
            std::optional<run::Result> result;
            std::thread runner(
                [&] { result = run::Program(command, std::nullopt, folder.Path(), faults::Environment(injection)); });
            bool heldThere = held.WaitUntilHeld();
            if (heldThere) c.Rewrite();
            held.Release();
            runner.join();
            ASSERT_TRUE(heldThere);
            std::vector<std::string> lines = LinesOf(result->Output);
            if (json) {
                ASSERT_EQ(lines.size(), 2u) << result->Output;
                EXPECT_EQ(json::parse(lines[1])["path"], "other.bin");  // the file after it is checked
                if (c.Changed)
                    EXPECT_EQ(json::parse(lines[0]), json::parse(R"({"path":"game.bin","error":"changed while it was read"})"));
                else
                    EXPECT_EQ(json::parse(lines[0])["crc32"], json::parse(lines[1])["crc32"]);
            } else {
                ASSERT_EQ(lines.size(), 3u) << result->Output;
                EXPECT_EQ(lines[1], wholeLines[1]);
                if (c.Changed) {
                    EXPECT_TRUE(lines[0].starts_with("could not be read: changed while it was read  ")) << lines[0];
                    EXPECT_TRUE(lines[0].ends_with("  game.bin")) << lines[0];
                    EXPECT_EQ(lines[2], "2 files: 1 recognised, 0 not recognised, 1 unreadable, " + size + " bytes");
                } else {
                    EXPECT_EQ(lines, wholeLines);
                }
            }
            EXPECT_EQ(result->Status, c.Changed ? 2 : 0);
            EXPECT_EQ(result->Errors, c.Changed ? "Zelmorf: game.bin: changed while it was read\n" : "");
        }
    }
}

// The words after --check: --json and --jobs N (-j N) stand anywhere before
// "--", which ends the options, so that every word after it is a path; any
// other word of one dash is a path. Any other word that begins with "--"
// before that, a count of jobs that is no positive integer or is missing,
// or no path at all, is a wrong command: the help text and status 1.
TEST(CheckOptions, StandAnywhereBeforeTwoDashesAndAnUnknownOneIsAWrongCommand) {
    run::TempFolder folder;
    Bytes game = Game(GameMbit, GameMbit);
    fixture::WriteFile(folder / "a.bin", game);
    fixture::WriteFile(folder / "--json", game);
    run::Result help = run::Zelmorf({});  // the help text of a wrong command
    ASSERT_EQ(help.Status, 1);

    enum Form { Text, Json, Help };
    struct Case {
        std::vector<std::string> Words;  // after --check
        Form Shown;
        std::vector<std::string> Paths;  // checked, in order
        int Status;
    };
    const std::vector<Case> cases = {
        {{"a.bin"}, Text, {"a.bin"}, 0},
        {{"--json", "a.bin"}, Json, {"a.bin"}, 0},
        {{"a.bin", "--json"}, Json, {"a.bin"}, 0},
        {{"a.bin", "--json", "a.bin"}, Json, {"a.bin", "a.bin"}, 0},
        {{"--json", "--json", "a.bin"}, Json, {"a.bin"}, 0},
        {{"--", "--json"}, Text, {"--json"}, 0},
        {{"--json", "--", "--json"}, Json, {"--json"}, 0},
        {{"a.bin", "--", "--json", "--"}, Text, {"a.bin", "--json", "--"}, 2},
        {{"-x", "a.bin"}, Text, {"-x", "a.bin"}, 2},
        {{"--jobs", "2", "a.bin"}, Text, {"a.bin"}, 0},
        {{"-j", "1", "--json", "a.bin"}, Json, {"a.bin"}, 0},
        {{"a.bin", "--jobs", "3", "a.bin"}, Text, {"a.bin", "a.bin"}, 0},
        {{"--jobs", "1", "-j", "4", "a.bin"}, Text, {"a.bin"}, 0},
        {{"-j", "007", "a.bin"}, Text, {"a.bin"}, 0},
        {{"-j", "99999999999999999999", "a.bin"}, Text, {"a.bin"}, 0},
        {{"--", "-j", "2"}, Text, {"-j", "2"}, 2},
        {{"-j", "--", "a.bin"}, Help, {}, 1},
        {{"--jobs", "0", "a.bin"}, Help, {}, 1},
        {{"--jobs", "-1", "a.bin"}, Help, {}, 1},
        {{"--jobs", "abc", "a.bin"}, Help, {}, 1},
        {{"--jobs", "+2", "a.bin"}, Help, {}, 1},
        {{"--jobs", "2x", "a.bin"}, Help, {}, 1},
        {{"--jobs", "", "a.bin"}, Help, {}, 1},
        {{"-j", "a.bin"}, Help, {}, 1},
        {{"a.bin", "--jobs"}, Help, {}, 1},
        {{"a.bin", "-j"}, Help, {}, 1},
        {{"--jobs=2", "a.bin"}, Help, {}, 1},
        {{}, Help, {}, 1},
        {{"--json"}, Help, {}, 1},
        {{"--"}, Help, {}, 1},
        {{"--json", "--"}, Help, {}, 1},
        {{"--jsn", "a.bin"}, Help, {}, 1},
        {{"--JSON", "a.bin"}, Help, {}, 1},
        {{"--json=1", "a.bin"}, Help, {}, 1},
        {{"a.bin", "--to"}, Help, {}, 1},
        {{"---", "a.bin"}, Help, {}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--check"};
        args.insert(args.end(), c.Words.begin(), c.Words.end());
        SCOPED_TRACE(testing::PrintToString(args));
        run::Result result = run::Zelmorf(args, std::nullopt, folder.Path());
        EXPECT_EQ(result.Status, c.Status) << result.Output;
        std::vector<std::string> lines = LinesOf(result.Output);
        if (c.Shown == Help) {
            EXPECT_EQ(result.Output, help.Output);
            EXPECT_EQ(result.Errors, "");
        } else if (c.Shown == Json) {
            ASSERT_EQ(lines.size(), c.Paths.size()) << result.Output;
            for (std::size_t k = 0; k < lines.size(); k++) EXPECT_EQ(json::parse(lines[k])["path"], c.Paths[k]);
        } else {
            ASSERT_EQ(lines.size(), c.Paths.size() + 1) << result.Output;
            for (std::size_t k = 0; k < c.Paths.size(); k++)
                EXPECT_TRUE(lines[k].ends_with("  " + c.Paths[k])) << lines[k];
            std::size_t files = c.Paths.size();
            EXPECT_TRUE(lines.back().starts_with(std::to_string(files) + (files == 1 ? " file: " : " files: ")))
                << lines.back();
        }
    }
}

}  // namespace
