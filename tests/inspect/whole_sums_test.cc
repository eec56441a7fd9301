// The sums of a whole image through the real program: every byte of a BIN
// and of an MGD2 file, also past the last whole block, whatever the length;
// an SMD file's whole blocks; the game image and the BIN form apart where the
// file holds a surplus; a BIN whose record count is odd or that is shorter
// than a block, known by its header.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

#include "fixture.h"
#include "games.h"
#include "known_sums.h"
#include "run.h"

namespace {

using fixture::Bytes;
using fixture::Mbit;
using nlohmann::json;

// The cartridge checksum: the 16-bit sum of the big-endian words from 0x200,
// a lone last byte the high byte of a word.
std::uint16_t ChecksumOf(const Bytes& image) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0x200; k < image.size(); k += 2)
        sum += image[k] << 8 | (k + 1 < image.size() ? image[k + 1] : 0);
    return static_cast<std::uint16_t>(sum);
}

// An image of size bytes whose header states stated bytes, its checksum right.
Bytes Image(std::size_t size, std::size_t stated) {
    fixture::Cartridge cartridge;
    cartridge.End = static_cast<std::uint32_t>(stated - 1);
    cartridge.Name1 = "ZELMORF WHOLE GAME";
    Bytes image = fixture::MakeImage(size, cartridge);
    std::uint16_t sum = ChecksumOf(image);
    image[0x18E] = static_cast<std::uint8_t>(sum >> 8);
    image[0x18F] = static_cast<std::uint8_t>(sum);
    return image;
}

Bytes Prefix(const Bytes& bytes, std::size_t length) { return Bytes(bytes.begin(), bytes.begin() + length); }

struct Case {
    std::string Name;    // the file's name
    Bytes File;          // what it holds
    std::string Layout;  // what the check finds
    Bytes Game;          // the game image as BIN
    Bytes Whole;         // the BIN form, where it is more than the game image
};

std::vector<Case> Cases() {
    Bytes odd = Image(1030368, 1030368);  // a size the databases list: no whole number of blocks
    Bytes oddLength = Image(1030369, 1030369);
    Bytes oddRecords = Image(1030880, 1030880);
    Bytes game = Image(5 * Mbit, 5 * Mbit);
    Bytes padded = fixture::WithTail(Image(8 * Mbit, 5 * Mbit), 100);
    Bytes smd = fixture::WithTail(fixture::ToSmd(Image(2 * Mbit, 2 * Mbit)), 300);
    Bytes small = Image(700, 700);
    std::vector<Case> cases = {
        {"odd.bin", odd, "BIN", odd, {}},
        {"odd.mgd", fixture::ToMgd2(odd), "MGD2", odd, {}},
        {"odd length.mgd", fixture::ToMgd2(oddLength), "MGD2", oddLength, {}},
        {"odd records.bin", oddRecords, "BIN", oddRecords, {}},
        {"padded.bin", padded, "BIN", Prefix(padded, 5 * Mbit), padded},
        {"padded.mgd", fixture::ToMgd2(padded), "MGD2", Prefix(padded, 5 * Mbit), padded},
        {"tail.smd", smd, "SMD", Image(2 * Mbit, 2 * Mbit), {}},
        {"small.bin", small, "BIN", small, {}},
    };
    return cases;
}

TEST(WholeSums, EveryByteOfTheBinFormIsSummedAndTheGameImageApart) {
    run::TempFolder folder;
    std::vector<Case> cases = Cases();
    for (const Case& c : cases) fixture::WriteFile(folder / c.Name, c.File);
    std::vector<std::string> args = {"--check", "--json"};
    for (const Case& c : cases) args.push_back(c.Name);
    run::Result result = run::Zelmorf(args, {}, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output << result.Errors;
    std::map<std::string, json> lines;
    std::istringstream output(result.Output);
    for (std::string line; std::getline(output, line);) {
        json object = json::parse(line);
        lines[object["path"]] = object;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(lines.count(c.Name), 1u);
        const json& line = lines[c.Name];
        EXPECT_EQ(line["layout"], c.Layout);
        fixture::KnownSums game = fixture::SumsOf(c.Game);
        EXPECT_EQ(line["game_size"], c.Game.size());
        EXPECT_EQ(line["crc32"], game.Crc32);
        EXPECT_EQ(line["md5"], game.Md5);
        EXPECT_EQ(line["sha1"], game.Sha1);
        char checksum[5];
        std::snprintf(checksum, sizeof checksum, "%04x", ChecksumOf(c.Game));
        EXPECT_EQ(line["checksum_computed"], checksum);
        if (c.Whole.empty()) {
            EXPECT_FALSE(line.contains("whole_size"));
            EXPECT_FALSE(line.contains("whole_sha1"));
            continue;
        }
        fixture::KnownSums whole = fixture::SumsOf(c.Whole);
        EXPECT_EQ(line["whole_size"], c.Whole.size());
        EXPECT_EQ(line["whole_crc32"], whole.Crc32);
        EXPECT_EQ(line["whole_md5"], whole.Md5);
        EXPECT_EQ(line["whole_sha1"], whole.Sha1);
    }
    // The SMD file's bytes past its last whole block are counted, not summed.
    EXPECT_EQ(lines["tail.smd"]["tail"], 300);
    EXPECT_EQ(lines["odd.bin"]["tail"], 1030368 - 62 * 16384);
}

// The text line shows a BIN that is no whole number of records as a game
// too, where it once was not recognised.
TEST(WholeSums, ABinOfAnOddRecordCountIsRecognisedInTheText) {
    run::TempFolder folder;
    fixture::WriteFile(folder / "game.bin", Image(1030880, 1030880));
    run::Result result = run::Zelmorf({"--check", "game.bin"}, {}, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(result.Output.rfind("BIN ", 0), 0u) << result.Output;
    EXPECT_NE(result.Output.find("ZELMORF WHOLE GAME"), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find("1 recognised"), std::string::npos) << result.Output;
}

}  // namespace
