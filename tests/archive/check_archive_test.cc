// --check of archives through the real program: a zipped or gzipped image
// gives the figures and sums of the loose file of its bytes, with its
// entry's name and packed length besides, every byte of its BIN form summed
// and matched against DATs as a loose file's; each entry that is damaged, not
// read or itself an archive is its own line; a damaged archive is one
// unreadable line; and the totals count the archives and their images.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "archive_kit.h"
#include "dat_fixture.h"
#include "fixture.h"
#include "games.h"
#include "known_sums.h"
#include "run.h"

namespace {

using zipkit::Archive;
using zipkit::Entry;

// Copies the bytes one for one, zeros included, since the archive kit works on strings and the
// image fixture on byte vectors.
std::string Text(const fixture::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Splits at each newline and parses what lies before it. An empty or malformed line makes parse
// throw and fails the test; text after the last newline is left out.
std::vector<nlohmann::json> Objects(const std::string& output) {
    std::vector<nlohmann::json> objects;
    std::size_t from = 0;
    for (std::size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', from)) {
        objects.push_back(nlohmann::json::parse(output.substr(from, end - from)));
        from = end + 1;
    }
    return objects;
}

// Splits as Objects does but keeps the text. A last line without its newline is not counted, so
// the size checks below also prove that the totals line is ended.
std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', from)) {
        lines.push_back(output.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// The object without the keys that tell where its bytes were.
nlohmann::json Figures(nlohmann::json object) {
    object.erase("path");
    object.erase("member");
    object.erase("packed_size");
    return object;
}

// Make is a plain function pointer, which the lambdas given below convert to because they capture
// nothing. Name is both the layout expected in the output and the last part of the test's name.
struct LayoutCase {
    const char* Name;
    fixture::Bytes (*Make)();
};

class ZippedImage : public testing::TestWithParam<LayoutCase> {};

// A 2 Mbit game in a 3 Mbit file: a surplus the sums leave out.
fixture::Bytes Game() {
    fixture::Cartridge cartridge;
    // The header states 2 Mbit while the image is made 3 Mbit long, so the figures of the game and
    // of the file differ, and mixing them up would show.
    cartridge.End = fixture::EndOf(2);
    return fixture::MakeImage(3 * fixture::Mbit, cartridge);
}

// The loose file's line is the yardstick: the gzip file and the three ZIP entries hold the same
// bytes, so once path, member and packed length are taken away their objects must equal it key for
// key.
TEST_P(ZippedImage, GivesTheLooseFilesFiguresAndSums) {
    std::string image = Text(GetParam().Make());
    run::TempFolder folder;
    fixture::WriteFile(folder / "game.img", fixture::Bytes(image.begin(), image.end()));
    // Build packs a method 8 entry with the same function and level, so the length of this string
    // is the packed length expected of the first entry.
    std::string deflated = zipkit::RawDeflate(image);
    // Three ways to hold one image: deflated, stored, and deflated with its CRC-32 and lengths
    // after the data. Flag 0x0800 marks the first name as UTF-8, which its two-byte letter needs.
    Archive zip{.Entries = {{.Name = "Game (\xc3\x84).img", .Data = image, .Flags = 0x0800},
                            {.Name = "stored.img", .Data = image, .Method = 0},
                            {.Name = "described.img", .Data = image, .Descriptor = true}}};
    std::string zipped = zipkit::Build(zip);
    fixture::WriteFile(folder / "game.zip", fixture::Bytes(zipped.begin(), zipped.end()));
    // Two members cut at byte 100000 must be read on as one image. Neither stores a name, so the
    // member shown is the file's own name without .gz.
    std::string gzip = zipkit::GzipMember(image.substr(0, 100000)) + zipkit::GzipMember(image.substr(100000));
    fixture::WriteFile(folder / "game.img.gz", fixture::Bytes(gzip.begin(), gzip.end()));

    run::Result result = run::Zelmorf({"--check", "--json", folder.Path()});
    ASSERT_EQ(result.Status, 0) << result.Output << result.Errors;
    std::vector<nlohmann::json> objects = Objects(result.Output);
    // One loose file, one gzip file and three ZIP entries. The checks below go by position, so
    // they also fix the order: files by name, entries as the directory lists them.
    ASSERT_EQ(objects.size(), 5u) << result.Output;
    const nlohmann::json& loose = objects[0];
    EXPECT_EQ(loose["layout"], GetParam().Name);
    EXPECT_FALSE(loose.contains("member"));
    EXPECT_EQ(objects[1]["path"], folder / "game.img.gz");
    EXPECT_EQ(objects[1]["member"], "game.img");
    // The packed length of a gzip file is the whole file, both members with their headers and
    // trailers.
    EXPECT_EQ(objects[1]["packed_size"], gzip.size());
    const char* members[] = {"Game (\xc3\x84).img", "stored.img", "described.img"};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(objects[2 + k]["path"], folder / "game.zip");
        EXPECT_EQ(objects[2 + k]["member"], members[k]);
    }
    EXPECT_EQ(objects[2]["packed_size"], deflated.size());
    EXPECT_EQ(objects[3]["packed_size"], image.size());
    // The size is that of the unpacked bytes, whatever the packing. The loop starts at 1 because
    // object 0 is the loose file itself.
    for (std::size_t k = 1; k < objects.size(); k++) {
        EXPECT_EQ(objects[k]["size"], image.size());
        EXPECT_EQ(Figures(objects[k]), Figures(loose)) << objects[k].dump();
    }
}

// The last argument names each case after its layout, so that a failure reads as BIN, SMD or MGD2
// and not as a number.
INSTANTIATE_TEST_SUITE_P(Layouts, ZippedImage,
                         testing::Values(LayoutCase{"BIN", [] { return Game(); }},
                                         LayoutCase{"SMD", [] { return fixture::ToSmd(Game()); }},
                                         LayoutCase{"MGD2", [] { return fixture::ToMgd2(Game()); }}),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.Name); });

TEST(CheckOfAnArchive, ShowsEachEntryAfterTheArchivesPathAndCountsArchivesInTheTotals) {
    std::string image = Text(fixture::ToSmd(Game()));
    run::TempFolder folder;
    fixture::WriteFile(folder / "a.smd", fixture::Bytes(image.begin(), image.end()));
    // The first entry is a folder: its name ends in a slash and it has no data. It must add
    // neither a line nor an image to the totals.
    Archive zip{.Entries = {{.Name = "sub/", .Data = "", .Method = 0},
                            {.Name = "sub/one.smd", .Data = image},
                            {.Name = "two.smd", .Data = image}}};
    std::string bytes = zipkit::Build(zip);
    fixture::WriteFile(folder / "b.zip", fixture::Bytes(bytes.begin(), bytes.end()));

    run::Result result = run::Zelmorf({"--check", folder.Path()});
    ASSERT_EQ(result.Status, 0) << result.Output << result.Errors;
    std::vector<std::string> lines = Lines(result.Output);
    ASSERT_EQ(lines.size(), 4u) << result.Output;
    // The folder entry is no image: it has no line.
    EXPECT_EQ(lines[0].substr(90), folder / "a.smd");
    // The place begins at column 90, after the figures. An entry is shown as the archive's path,
    // two slashes and its name, and a slash within that name stays as it is.
    EXPECT_EQ(lines[1].substr(90), folder / "b.zip//sub/one.smd");
    EXPECT_EQ(lines[2].substr(90), folder / "b.zip//two.smd");
    // The columns before the place must agree with the loose file's to the last character.
    EXPECT_EQ(lines[1].substr(0, 90), lines[0].substr(0, 90));
    // The bytes are the unpacked ones, three times the image, though two of the three were read
    // from a smaller archive.
    EXPECT_EQ(lines[3], "3 images: 3 recognised, 0 not recognised, 0 unreadable, " +
                            std::to_string(3 * image.size()) + " bytes, 2 of them in 1 archive");
}

// One archive holds a good image followed by seven entries that each fail in their own way. It
// shows that a fault stays with its entry: the good one keeps its sums, and the entries after a
// damaged one are still reported.
TEST(CheckOfAnArchive, EachEntrysFaultIsItsOwnLineAndTheOthersAreChecked) {
    std::string image = Text(Game());
    std::string deflated = zipkit::RawDeflate(image);
    Archive inner{.Entries = {{.Name = "game.bin", .Data = image}}};
    // Packed, Crc and Size each break one stated value while the rest stays true. cut.bin keeps
    // half of its deflated bytes, and longer.bin states two bytes fewer than it unpacks to.
    Archive zip{.Entries = {
                    {.Name = "good.bin", .Data = image},
                    {.Name = "wrong.bin", .Data = image, .Crc = 0x12345678},
                    {.Name = "cut.bin", .Data = image, .Packed = deflated.substr(0, deflated.size() / 2)},
                    {.Name = "longer.bin", .Data = image, .Size = image.size() - 2},
                    {.Name = "zstd.md", .Data = "packed", .Method = 93},
                    {.Name = "locked.bin", .Data = "secret bytes", .Method = 0, .Flags = 1},
                    {.Name = "inner.zip", .Data = zipkit::Build(inner)},
                    {.Name = "notes.txt", .Data = std::string(2000, 'n')},
                }};
    std::string bytes = zipkit::Build(zip);
    run::TempFolder folder;
    fixture::WriteFile(folder / "set.zip", fixture::Bytes(bytes.begin(), bytes.end()));

    run::Result result = run::Zelmorf({"--check", "--json", folder.Path()});
    // The damaged entries decide the status: 2 here, against 0 in the tests where everything could
    // be read.
    EXPECT_EQ(result.Status, 2);
    std::vector<nlohmann::json> objects = Objects(result.Output);
    ASSERT_EQ(objects.size(), 8u) << result.Output;
    EXPECT_EQ(objects[0]["layout"], "BIN");
    EXPECT_TRUE(objects[0].contains("crc32"));
    // The key tells two kinds apart: error for an entry whose data is damaged, reason for one that
    // is sound but not read or not recognised.
    struct Expected {
        const char* Key;
        std::string Text;
    } expected[] = {
        {"error", "ZIP entry wrong.bin: CRC-32 does not match"},
        {"error", "ZIP entry cut.bin: its data is cut off"},
        {"error", "ZIP entry longer.bin: holds more bytes than its header states"},
        {"reason", "ZIP entry zstd.md: compression method 93 (zstd) is not read"},
        {"reason", "ZIP entry locked.bin: encryption is not read"},
        {"reason", "an archive in the archive: not opened"},
        {"reason", "no cartridge header where a layout keeps it"},
    };
    // Shifted by one because object 0 is the good image. value() gives an empty string for a key
    // that is not there, so a wrong kind shows as a mismatch and does not throw.
    for (std::size_t k = 0; k < 7; k++) {
        const nlohmann::json& object = objects[k + 1];
        EXPECT_EQ(object.value(expected[k].Key, ""), expected[k].Text) << object.dump();
        // A damaged entry never shows sums.
        EXPECT_FALSE(object.contains("crc32")) << object.dump();
    }
    std::string path = folder / "set.zip";
    // A damaged entry is also told on the error output, after the archive's path, so it is seen
    // even when the JSON goes elsewhere.
    EXPECT_NE(result.Errors.find("Zelmorf: " + path + ": ZIP entry wrong.bin: CRC-32 does not match\n"),
              std::string::npos)
        << result.Errors;

    run::Result text = run::Zelmorf({"--check", folder.Path()});
    std::vector<std::string> lines = Lines(text.Output);
    // Eight entries and the totals.
    ASSERT_EQ(lines.size(), 9u) << text.Output;
    // rfind with position 0 can match at the start alone, so this asks whether the line begins
    // with the text. The two spaces at the end prove that the message stops there.
    EXPECT_EQ(lines[1].rfind("could not be read: ZIP entry wrong.bin: CRC-32 does not match  ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[5].rfind("not recognised: ZIP entry locked.bin: encryption is not read  ", 0), 0u) << lines[5];
    EXPECT_EQ(lines[5].substr(90), path + "//locked.bin");
    // The counts add up as 1 + 4 + 3 = 8. The bytes are the stated lengths: four images, less the
    // 2 that longer.bin leaves out, 6 for "packed", 12 for "secret bytes", the inner archive and
    // 2000 for the notes. The damaged entries count too.
    EXPECT_EQ(lines[8], "8 images: 1 recognised, 4 not recognised, 3 unreadable, " +
                            std::to_string(4 * image.size() - 2 + 6 + 12 + zipkit::Build(inner).size() + 2000) +
                            " bytes, 8 of them in 1 archive");
}

// The numbers at the start of the file names set the order of the lines. The sound image comes
// last, so its line proves that the three files before it did not stop the walk.
TEST(CheckOfAnArchive, ADamagedOrUnreadArchiveIsOneLineAndTheWalkGoesOn) {
    std::string image = Text(Game());
    run::TempFolder folder;
    zipkit::Layout layout;
    // The second directory entry points at the first one's local header.
    std::string overlapping = zipkit::Build(Archive{.Entries = {{.Name = "a.bin", .Data = image},
                                                                {.Name = "a.bin", .Data = image}}},
                                            &layout);
    // The local header's offset lies 42 bytes into a directory header, and the first local header
    // is at 0. Both entries have the same name, so the second still agrees with the local header
    // it now points at, and the overlap is what is left to find.
    zipkit::Put32(overlapping, layout.Central[1] + 42, 0);
    fixture::WriteFile(folder / "1.zip", fixture::Bytes(overlapping.begin(), overlapping.end()));
    std::string sevenZip = std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8) + std::string(100, '\0');
    fixture::WriteFile(folder / "2.7z", fixture::Bytes(sevenZip.begin(), sevenZip.end()));
    // The member itself is whole; the four bytes after it are the fault. The message therefore
    // names member 1, and the line still has a member, 3, from the file name without .gz.
    std::string junk = zipkit::GzipMember(image) + "junk";
    fixture::WriteFile(folder / "3.gz", fixture::Bytes(junk.begin(), junk.end()));
    fixture::WriteFile(folder / "4.bin", fixture::Bytes(image.begin(), image.end()));

    run::Result result = run::Zelmorf({"--check", "--json", folder.Path()});
    EXPECT_EQ(result.Status, 2);
    std::vector<nlohmann::json> objects = Objects(result.Output);
    ASSERT_EQ(objects.size(), 4u) << result.Output;
    EXPECT_EQ(objects[0].value("error", ""), "ZIP archive: entries a.bin and a.bin overlap");
    // The fault is the archive's, not an entry's, so there is one line without a member even
    // though the directory lists two.
    EXPECT_FALSE(objects[0].contains("member"));
    EXPECT_EQ(objects[1].value("reason", ""), "7z archive: not read");
    EXPECT_EQ(objects[2].value("member", ""), "3");
    EXPECT_EQ(objects[2].value("error", ""), "gzip member 1: the bytes after it are no gzip member");
    EXPECT_EQ(objects[3]["layout"], "BIN");
}

// Several jobs write what one job writes, archives among the files.
TEST(CheckOfAnArchive, SeveralJobsWriteWhatOneJobWrites) {
    std::string image = Text(fixture::ToMgd2(Game()));
    run::TempFolder folder;
    // Six archives, each with a good and a damaged entry, between six loose files: enough for four
    // jobs to finish out of order, with lines for both outputs.
    for (const char* k : {"0", "1", "2", "3", "4", "5"}) {
        Archive zip{.Entries = {{.Name = std::string("g") + k + ".mgd", .Data = image},
                                {.Name = "bad.mgd", .Data = image, .Crc = 7}}};
        std::string bytes = zipkit::Build(zip);
        fixture::WriteFile(folder / (std::string("set") + k + ".zip"), fixture::Bytes(bytes.begin(), bytes.end()));
        fixture::WriteFile(folder / (std::string("loose") + k + ".mgd"), fixture::Bytes(image.begin(), image.end()));
    }
    run::Result one = run::Zelmorf({"--check", "--jobs", "1", folder.Path()});
    run::Result many = run::Zelmorf({"--check", "--jobs", "4", folder.Path()});
    EXPECT_EQ(one.Status, 2);
    EXPECT_EQ(many.Status, one.Status);
    // Compared as whole strings, so the order of the lines counts as well as what they say, here
    // and on the error output.
    EXPECT_EQ(many.Output, one.Output);
    EXPECT_EQ(many.Errors, one.Errors);
    // For each of the six rounds two entries and one loose file, 18 lines, and then the totals.
    EXPECT_EQ(Lines(one.Output).size(), 6u * 3 + 1);
}

// The cartridge checksum: the 16-bit sum of the big-endian words from 0x200,
// a lone last byte the high byte of a word.
std::uint16_t ChecksumOf(const fixture::Bytes& image) {
    // Unsigned sums wrap, and the low 16 bits come out the same whether cut at each step or once
    // at the end.
    std::uint32_t sum = 0;
    // The header with the checksum at 0x18E lies before 0x200, so Image can write the sum into the
    // image without changing it.
    for (std::size_t k = 0x200; k < image.size(); k += 2)
        sum += image[k] << 8 | (k + 1 < image.size() ? image[k + 1] : 0);
    return static_cast<std::uint16_t>(sum);
}

// An image of size bytes whose header states stated bytes, named name, its
// checksum right.
fixture::Bytes Image(std::size_t size, std::size_t stated, const std::string& name = "ZELMORF WHOLE GAME") {
    fixture::Cartridge cartridge;
    // The header keeps the address of the last byte, not the length: 700 stated bytes end at 699.
    cartridge.End = static_cast<std::uint32_t>(stated - 1);
    cartridge.Name1 = name;
    fixture::Bytes image = fixture::MakeImage(size, cartridge);
    std::uint16_t sum = ChecksumOf(image);
    // Stored high byte first, as the words of the image are.
    image[0x18E] = static_cast<std::uint8_t>(sum >> 8);
    image[0x18F] = static_cast<std::uint8_t>(sum);
    return image;
}

// length must not exceed the size of bytes, as the end iterator is not checked.
fixture::Bytes Prefix(const fixture::Bytes& bytes, std::size_t length) {
    return fixture::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Each JSON line of a run by its path, an entry's as PATH//MEMBER, a missing
// game's as "missing:" and its name.
std::map<std::string, nlohmann::json> ByPlace(const std::string& output) {
    // A second line for the same place would replace the first, so a check of the map's size also
    // finds lines that share a place.
    std::map<std::string, nlohmann::json> lines;
    for (const nlohmann::json& object : Objects(output)) {
        // Asked first, because a missing game's line stands for no file and must not be looked up
        // by path.
        if (object.contains("missing"))
            lines["missing:" + object["missing"].get<std::string>()] = object;
        else if (object.contains("member"))
            lines[object["path"].get<std::string>() + "//" + object["member"].get<std::string>()] = object;
        else
            lines[object["path"]] = object;
    }
    return lines;
}

// An empty Whole says that the BIN form is the game image and nothing more; the test then expects
// no whole_size at all.
struct WholeCase {
    std::string Name;       // the file's and the entry's name
    fixture::Bytes File;    // what it holds
    std::string Layout;     // what the check finds
    fixture::Bytes Game;    // the game image as BIN
    fixture::Bytes Whole;   // the BIN form, where it is more than the game image
};

std::vector<WholeCase> WholeCases() {
    fixture::Bytes odd = Image(1030368, 1030368);  // no whole number of blocks
    // An odd number of bytes leaves a lone last byte, which the checksum takes as the high byte of
    // a word.
    fixture::Bytes oddLength = Image(1030369, 1030369);
    fixture::Bytes oddRecords = Image(1030880, 1030880);
    // The header states 5 of the 8 Mbit, and a tail of 100 follows. The game image is thus the
    // first 5 Mbit, while the BIN form runs to the very end.
    fixture::Bytes padded = fixture::WithTail(Image(8 * fixture::Mbit, 5 * fixture::Mbit), 100);
    // The tail of 300 after the SMD data is no part of what is expected: the case lists the plain
    // image as its game and no Whole.
    fixture::Bytes smd = fixture::WithTail(fixture::ToSmd(Image(2 * fixture::Mbit, 2 * fixture::Mbit)), 300);
    // Just 188 bytes lie past 0x200, so the checksum covers 94 words.
    fixture::Bytes small = Image(700, 700);
    return {
        {"odd.bin", odd, "BIN", odd, {}},
        {"odd.mgd", fixture::ToMgd2(odd), "MGD2", odd, {}},
        {"odd length.mgd", fixture::ToMgd2(oddLength), "MGD2", oddLength, {}},
        {"odd records.bin", oddRecords, "BIN", oddRecords, {}},
        {"padded.bin", padded, "BIN", Prefix(padded, 5 * fixture::Mbit), padded},
        {"padded.mgd", fixture::ToMgd2(padded), "MGD2", Prefix(padded, 5 * fixture::Mbit), padded},
        {"tail.smd", smd, "SMD", Image(2 * fixture::Mbit, 2 * fixture::Mbit), {}},
        {"small.bin", small, "BIN", small, {}},
    };
}

// Zipped (deflated and stored) and gzipped, each file gives what the loose
// file gives: every byte of a BIN and an MGD2 summed, also past the last
// whole block and of any length; the game image cut in the same pass, with
// the BIN form's sums apart; a BIN of an odd record count or shorter than
// two records known by its header.
TEST(EntryAsLooseFile, EveryByteOfTheBinFormIsSummedAsTheLooseFilesAre) {
    run::TempFolder folder;
    std::vector<WholeCase> cases = WholeCases();
    // Both archives hold the same entries in the same order and differ in the method alone.
    Archive deflated, stored;
    for (const WholeCase& c : cases) {
        fixture::WriteFile(folder / c.Name, c.File);
        std::string bytes = Text(c.File);
        deflated.Entries.push_back({.Name = c.Name, .Data = bytes});
        stored.Entries.push_back({.Name = c.Name, .Data = bytes, .Method = 0});
        // Cut at a third, whatever the length: the 700-byte file becomes members of 233 and 467
        // bytes, so the seam falls at no round position.
        std::string gzip = zipkit::GzipMember(bytes.substr(0, bytes.size() / 3)) +
                           zipkit::GzipMember(bytes.substr(bytes.size() / 3));
        fixture::WriteFile(folder / (c.Name + ".gz"), fixture::Bytes(gzip.begin(), gzip.end()));
    }
    std::string zipped = zipkit::Build(deflated), plain = zipkit::Build(stored);
    fixture::WriteFile(folder / "deflated.zip", fixture::Bytes(zipped.begin(), zipped.end()));
    fixture::WriteFile(folder / "stored.zip", fixture::Bytes(plain.begin(), plain.end()));

    // The check is given the current folder, so the paths it writes begin with "./" and can be
    // used as keys below.
    run::Result result = run::Zelmorf({"--check", "--json", "."}, {}, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output << result.Errors;
    std::map<std::string, nlohmann::json> lines = ByPlace(result.Output);
    for (const WholeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Asserted before the lookup, because operator[] would add an empty object for a place
        // that is not there.
        ASSERT_EQ(lines.count("./" + c.Name), 1u) << result.Output;
        const nlohmann::json& loose = lines["./" + c.Name];
        EXPECT_EQ(loose["layout"], c.Layout);
        // The loose file is first held against sums taken from the known bytes. The packed forms
        // are then compared with the loose file, so a fault common to both cannot pass.
        fixture::KnownSums game = fixture::SumsOf(c.Game);
        EXPECT_EQ(loose["game_size"], c.Game.size());
        EXPECT_EQ(loose["sha1"], game.Sha1);
        // Four hex digits and the closing zero; a small sum keeps its leading zeros.
        char checksum[5];
        std::snprintf(checksum, sizeof checksum, "%04x", ChecksumOf(c.Game));
        EXPECT_EQ(loose["checksum_computed"], checksum);
        if (c.Whole.empty()) {
            EXPECT_FALSE(loose.contains("whole_size"));
        } else {
            EXPECT_EQ(loose["whole_size"], c.Whole.size());
            EXPECT_EQ(loose["whole_sha1"], fixture::SumsOf(c.Whole).Sha1);
        }
        for (const std::string& place :
             {"./deflated.zip//" + c.Name, "./stored.zip//" + c.Name, "./" + c.Name + ".gz//" + c.Name}) {
            SCOPED_TRACE(place);
            ASSERT_EQ(lines.count(place), 1u) << result.Output;
            EXPECT_EQ(Figures(lines[place]), Figures(loose)) << lines[place].dump();
        }
    }
}

// Each test gets a fresh folder. Run starts the program in it, so the arguments and the places in
// the output are bare file names.
class EntryAgainstDat : public ::testing::Test {
  protected:
    void Write(const std::string& name, const std::string& bytes) {
        fixture::WriteFile(folder / name, fixture::Bytes(bytes.begin(), bytes.end()));
    }
    run::Result Run(const std::vector<std::string>& args) { return run::Zelmorf(args, {}, folder.Path()); }
    run::TempFolder folder;
};

// A ZIP holding the rom a DAT lists under another name is that game; a
// gzipped SMD with a surplus is its game by the game image; a loose MGD2 of
// a zipped game is that entry's duplicate; an entry that matches nothing is
// unknown; --missing lists only the game no file held.
TEST_F(EntryAgainstDat, AnEntryIsMatchedAndJudgedAsALooseFile) {
    fixture::Bytes odd = Image(1030368, 1030368, "ZELMORF GAME ODD");
    fixture::Bytes game = Image(2 * fixture::Mbit, 2 * fixture::Mbit, "ZELMORF GAME TWO");
    // The 2 Mbit game with 1 Mbit more after it, which its header does not count. The file as a
    // whole matches no rom, so the game can be found by its game image alone.
    fixture::Bytes padded = game;
    fixture::Bytes surplus = fixture::MakeImage(fixture::Mbit);
    padded.insert(padded.end(), surplus.begin(), surplus.end());
    fixture::Bytes stranger = Image(fixture::Mbit, fixture::Mbit, "ZELMORF STRANGER");
    Write("set.zip", zipkit::Build(Archive{.Entries = {{.Name = "renamed/any name.bin", .Data = Text(odd)},
                                                        {.Name = "stranger.bin", .Data = Text(stranger)}}}));
    Write("two.smd.gz", zipkit::GzipMember(Text(fixture::ToSmd(padded)), "two.smd"));
    Write("again.mgd", Text(fixture::ToMgd2(odd)));
    // Game Lost is the very bytes used as the surplus of the padded game. They are there, but as
    // the tail of another image, and that must not count as holding the game.
    std::string dat = fixture::DatText("Zelmorf Test", {{"Game Odd", {{"Game Odd.md", odd}}},
                                                        {"Game Two", {{"Game Two.md", game}}},
                                                        {"Game Lost", {{"Game Lost.md", surplus}}}});
    Write("test.dat", dat);

    // The files are named one by one and read by one job, so that set.zip comes first and
    // again.mgd is the later copy, the one called a duplicate.
    run::Result json = Run({"--check", "--json", "--jobs", "1", "--missing", "--dat", "test.dat", "set.zip",
                            "two.smd.gz", "again.mgd"});
    // Nothing failed to be read, as the empty error output shows, yet the status is not 0: one
    // image is unknown and one game missing.
    EXPECT_EQ(json.Status, 1) << json.Output << json.Errors;
    EXPECT_EQ(json.Errors, "");
    std::map<std::string, nlohmann::json> lines = ByPlace(json.Output);
    // Four images and the line for the missing game.
    ASSERT_EQ(lines.size(), 5u) << json.Output;
    const nlohmann::json& entry = lines["set.zip//renamed/any name.bin"];
    EXPECT_EQ(entry["dat"], "Zelmorf Test");
    EXPECT_EQ(entry["dat_game"], "Game Odd");
    EXPECT_EQ(entry["dat_rom"], "Game Odd.md");
    EXPECT_EQ(entry["dat_status"], "good");
    // The entry's bytes are the listed rom from first to last; its own name plays no part in the
    // match.
    EXPECT_EQ(entry["dat_match"], "whole");
    EXPECT_FALSE(entry.contains("duplicate_of"));
    EXPECT_EQ(lines["set.zip//stranger.bin"]["dat_status"], "unknown");
    const nlohmann::json& gzipped = lines["two.smd.gz//two.smd"];
    EXPECT_EQ(gzipped["layout"], "SMD");
    EXPECT_EQ(gzipped["dat_game"], "Game Two");
    EXPECT_EQ(gzipped["dat_match"], "game image");
    EXPECT_EQ(lines["again.mgd"]["dat_game"], "Game Odd");
    // The duplicate is found although one copy is an MGD2 and the other a BIN in an archive: what
    // counts is the game, not the bytes of the file.
    EXPECT_EQ(lines["again.mgd"]["duplicate_of"], "set.zip//renamed/any name.bin");
    EXPECT_EQ(lines["missing:Game Lost"]["dat"], "Zelmorf Test");
    EXPECT_EQ(lines.count("missing:Game Odd") + lines.count("missing:Game Two"), 0u);

    run::Result text = Run({"--check", "--jobs", "1", "--missing", "--dat", "test.dat", "set.zip", "two.smd.gz",
                            "again.mgd"});
    EXPECT_EQ(text.Status, 1);
    std::vector<std::string> rows = Lines(text.Output);
    // Four images, the missing game, the totals and the line for the DAT.
    ASSERT_EQ(rows.size(), 7u) << text.Output;
    // Looks for each part anywhere in the row. The runs of spaces within the parts hold the
    // neighbouring columns to their widths.
    auto shows = [&](std::size_t row, const std::vector<std::string>& parts) {
        for (const std::string& part : parts) EXPECT_NE(rows[row].find(part), std::string::npos) << rows[row];
    };
    shows(0, {"BIN ", "good      whole       Game Odd", "  set.zip//renamed/any name.bin"});
    shows(1, {"unknown", "ZELMORF STRANGER", "  set.zip//stranger.bin"});
    shows(2, {"SMD ", "good      game image  Game Two", "  two.smd.gz//two.smd"});
    shows(3, {"MGD2", "Game Odd", "  again.mgd  duplicate of set.zip//renamed/any name.bin"});
    EXPECT_EQ(rows[4], "missing     Game Lost");
    // The second odd.size() is again.mgd, whose MGD2 form is as long as the BIN; the SMD is
    // measured in its own form.
    std::size_t bytes = odd.size() + stranger.size() + fixture::ToSmd(padded).size() + odd.size();
    // The gzip file counts as an archive, which makes 2 with 3 images in them. The duplicate is
    // also one of the 3 good, so 3 + 1 unknown gives the 4 images.
    EXPECT_EQ(rows[5], "4 images: 4 recognised, 0 not recognised, 0 unreadable, " + std::to_string(bytes) +
                           " bytes, 3 of them in 2 archives; 0 verified, 3 good, 0 bad, 1 unknown, 1 duplicate");
    EXPECT_EQ(rows[6], "Zelmorf Test: 2 of 3 games held");
}

}  // namespace
