// --to of archives through the real program: each image entry of a ZIP or
// gzip file is converted as the loose file of its bytes is, into a plain
// file named after the entry's last name part, inside the result's folder
// whatever the entry's name says; an entry in the layout already is written
// out as it is; two results of one name follow the first in walk order; a
// damaged entry fails its own line alone and leaves no file; an archive in
// an archive is not opened; and the archive itself is never changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_kit.h"
#include "dat_fixture.h"
#include "fixture.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;
using zipkit::Archive;
using zipkit::Entry;

std::string Text(const fixture::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
fixture::Bytes Bytes(const std::string& text) { return fixture::Bytes(text.begin(), text.end()); }

// The lines after the banner.
std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t banner = output.find("Zelmorf V");
    std::size_t from = banner == std::string::npos ? 0 : output.find("\n\n", banner) + 2;
    for (std::size_t end = output.find('\n', from); end != std::string::npos; end = output.find('\n', from)) {
        lines.push_back(output.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// A 2 Mbit game in a 3 Mbit file.
fixture::Bytes Game() {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(2);
    return fixture::MakeImage(3 * fixture::Mbit, cartridge);
}

struct LayoutCase {
    const char* Name;
    fixture::Bytes (*Make)();
};

struct ToCase {
    LayoutCase Source;
    const char* Target;    // the layout word
    const char* Extension; // of the result
};

class ToFromArchive : public testing::TestWithParam<ToCase> {};

// The loose file's result and those of the same bytes zipped (deflated and
// stored, in a folder of the archive) and gzipped are the same bytes.
TEST_P(ToFromArchive, GivesTheLooseFilesResultByteForByte) {
    const ToCase& c = GetParam();
    std::string image = Text(c.Source.Make());
    run::TempFolder folder;
    fs::create_directories(folder / "loose");
    fs::create_directories(folder / "in/zip");
    fs::create_directories(folder / "in/stored");
    fs::create_directories(folder / "in/gzip");
    fixture::WriteFile(folder / "loose/game.img", Bytes(image));
    std::string deflated = zipkit::Build(Archive{.Entries = {{.Name = "dir/game.img", .Data = image}}});
    std::string stored =
        zipkit::Build(Archive{.Entries = {{.Name = "game.img", .Data = image, .Method = 0, .Descriptor = true}}});
    std::string gzip = zipkit::GzipMember(image.substr(0, 70000)) + zipkit::GzipMember(image.substr(70000));
    fixture::WriteFile(folder / "in/zip/game.zip", Bytes(deflated));
    fixture::WriteFile(folder / "in/stored/game.zip", Bytes(stored));
    fixture::WriteFile(folder / "in/gzip/game.img.gz", Bytes(gzip));

    run::Result loose = run::Zelmorf({"--to", c.Target, "--into", folder / "from-loose", folder / "loose"});
    ASSERT_LE(loose.Status, 0) << loose.Output << loose.Errors;
    // In the layout already, the loose file is left as it is; an entry is written out as it is.
    bool already = std::string(c.Source.Name) == std::string(c.Target);
    std::string expected = already ? image : Text(fixture::ReadFile(folder / "from-loose/game" + c.Extension));

    run::Result archived = run::Zelmorf({"--to", c.Target, "--into", folder / "out", folder / "in"});
    ASSERT_EQ(archived.Status, 0) << archived.Output << archived.Errors;
    for (const char* part : {"zip", "stored", "gzip"}) {
        std::string result = folder / "out/" + part + "/game" + c.Extension;
        ASSERT_TRUE(fs::exists(result)) << archived.Output;
        EXPECT_TRUE(Text(fixture::ReadFile(result)) == expected) << result;
    }
    EXPECT_EQ(Text(fixture::ReadFile(folder / "in/zip/game.zip")), deflated);
    EXPECT_EQ(Text(fixture::ReadFile(folder / "in/gzip/game.img.gz")), gzip);
    std::vector<std::string> lines = Lines(archived.Output);
    ASSERT_GE(lines.size(), 3u);
    // The walk's order: gzip, stored, zip.
    EXPECT_NE(lines[2].find(folder / "in/zip/game.zip//dir/game.img -> " + folder / "out/zip/game" + c.Extension +
                            "  converted"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[0].find(folder / "in/gzip/game.img.gz//game.img -> "), std::string::npos) << lines[0];
}

const LayoutCase Bin{"bin", [] { return Game(); }};
const LayoutCase Smd{"smd", [] { return fixture::ToSmd(Game()); }};
const LayoutCase Mgd2{"mgd2", [] { return fixture::ToMgd2(Game()); }};

INSTANTIATE_TEST_SUITE_P(Layouts, ToFromArchive,
                         testing::Values(ToCase{Bin, "bin", ".bin"}, ToCase{Smd, "bin", ".bin"},
                                         ToCase{Mgd2, "bin", ".bin"}, ToCase{Bin, "smd", ".smd"},
                                         ToCase{Smd, "smd", ".smd"}, ToCase{Mgd2, "smd", ".smd"},
                                         ToCase{Bin, "mgd2", ".mgd"}, ToCase{Smd, "mgd2", ".mgd"},
                                         ToCase{Mgd2, "mgd2", ".mgd"}),
                         [](const testing::TestParamInfo<ToCase>& info) {
                             return std::string(info.param.Source.Name) + "_to_" + info.param.Target;
                         });

// A BIN image's bytes past its last whole block, of an odd count too, go
// into an MGD2 result's two lanes as the loose file's conversion puts them.
TEST(ToFromArchive, ABinEntrysTailGoesIntoTheLanesAsTheLooseFilesDoes) {
    for (std::size_t tail : {1024u, 1001u}) {
        fixture::Bytes game = Game();
        for (std::size_t k = 0; k < tail; k++) game.push_back(static_cast<std::uint8_t>(k * 13 + 1));
        run::TempFolder folder;
        fs::create_directories(folder / "loose");
        fs::create_directories(folder / "zip");
        fixture::WriteFile(folder / "loose/game.bin", game);
        fixture::WriteFile(folder / "zip/game.zip",
                           Bytes(zipkit::Build(Archive{.Entries = {{.Name = "game.bin", .Data = Text(game)}}})));
        run::Result loose = run::Zelmorf({"--to", "mgd2", folder / "loose"});
        run::Result archived = run::Zelmorf({"--to", "mgd2", folder / "zip"});
        ASSERT_EQ(loose.Status, 0) << loose.Output;
        ASSERT_EQ(archived.Status, 0) << archived.Output << archived.Errors;
        EXPECT_TRUE(fixture::ReadFile(folder / "zip/game.mgd") == fixture::ReadFile(folder / "loose/game.mgd"))
            << tail;
    }
}

// An MGD2 image's bytes past its last whole block come out of its two
// lanes as the loose file's conversion takes them.
TEST(ToFromArchive, AnMgd2EntrysTailIsTheLooseFilesToo) {
    fixture::Bytes game = Game();
    game.resize(game.size() + 1024, 0x5A);
    for (std::size_t k = game.size() - 1024; k < game.size(); k++) game[k] = static_cast<std::uint8_t>(k * 7);
    std::string image = Text(fixture::ToMgd2(game));
    run::TempFolder folder;
    fs::create_directories(folder / "loose");
    fs::create_directories(folder / "zip");
    fixture::WriteFile(folder / "loose/game.mgd", Bytes(image));
    std::string zipped = zipkit::Build(Archive{.Entries = {{.Name = "game.mgd", .Data = image}}});
    fixture::WriteFile(folder / "zip/game.zip", Bytes(zipped));
    run::Result loose = run::Zelmorf({"--to", "bin", folder / "loose"});
    run::Result archived = run::Zelmorf({"--to", "bin", folder / "zip"});
    ASSERT_EQ(loose.Status, 0) << loose.Output;
    ASSERT_EQ(archived.Status, 0) << archived.Output << archived.Errors;
    EXPECT_TRUE(fixture::ReadFile(folder / "zip/game.bin") == fixture::ReadFile(folder / "loose/game.bin"));
    EXPECT_TRUE(fixture::ReadFile(folder / "zip/game.bin") == game);
}

// Of an entry's name only its last part is used: no folder of the archive,
// no way up, no root, no drive; a name with nothing usable left is refused.
TEST(ToFromArchive, AnEntrysNameNeverLeadsOutOfTheResultsFolder) {
    std::string image = Text(Game());
    run::TempFolder folder;
    fs::create_directories(folder / "in");
    Archive zip{.Entries = {{.Name = "../../up.bin", .Data = image},
                            {.Name = "/abs/root.bin", .Data = image},
                            {.Name = "C:\\games\\drive.bin", .Data = image},
                            {.Name = "D:bare.bin", .Data = image},
                            {.Name = "sub/..", .Data = image},
                            {.Name = "bell\x07.bin", .Data = image}}};
    fixture::WriteFile(folder / "in/names.zip", Bytes(zipkit::Build(zip)));
    run::Result result = run::Zelmorf({"--to", "smd", "--into", folder / "out/deep", folder / "in"});
    EXPECT_EQ(result.Status, 1) << result.Output << result.Errors;
    for (const char* name : {"up.smd", "root.smd", "drive.smd", "bare.smd"})
        EXPECT_TRUE(fs::exists(folder / "out/deep/" + name)) << name << "\n" << result.Output;
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(folder.Path()))
        if (entry.is_regular_file()) made.push_back(entry.path().string());
    EXPECT_EQ(made.size(), 5u) << result.Output;
    std::vector<std::string> lines = Lines(result.Output);
    ASSERT_EQ(lines.size(), 8u) << result.Output;
    EXPECT_NE(lines[0].find("names.zip//../../up.bin -> " + folder / "out/deep/up.smd  converted"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[4].find("sub/..  the entry's name leaves no usable file name"), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find("  the entry's name leaves no usable file name"), std::string::npos) << lines[5];
    EXPECT_EQ(lines[7], "6 images: 4 converted, 0 trimmed, 0 already SMD, 0 not recognised, 2 skipped, 0 failed, "
                        "6 of them in 1 archive");
}

// Two entries of one result name, and a loose image of it after them: the
// first in walk order writes it.
TEST(ToFromArchive, ResultsOfOneNameGoToTheFirstInWalkOrder) {
    fixture::Bytes first = Game();
    fixture::Bytes second = first;
    second[0x8000] ^= 0xFF;
    run::TempFolder folder;
    Archive zip{.Entries = {{.Name = "a/game.bin", .Data = Text(first)}, {.Name = "b/game.bin", .Data = Text(second)}}};
    fixture::WriteFile(folder / "a.zip", Bytes(zipkit::Build(zip)));
    fs::create_directories(folder / "c");
    fixture::WriteFile(folder / "c/game.smd", fixture::ToSmd(second));
    run::Result result = run::Zelmorf({"--to", "bin", "--into", folder / "out", folder / "a.zip", folder / "c"});
    EXPECT_EQ(result.Status, 1) << result.Output << result.Errors;
    EXPECT_TRUE(fixture::ReadFile(folder / "out/game.bin") == first);
    std::vector<std::string> lines = Lines(result.Output);
    ASSERT_EQ(lines.size(), 5u) << result.Output;
    EXPECT_NE(lines[1].find("same result as " + folder / "a.zip//a/game.bin"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("same result as " + folder / "a.zip//a/game.bin"), std::string::npos) << lines[2];
}

// A damaged entry fails its own line, with its reason, and leaves no file;
// the entries after it, and the files after the archive, are converted; an
// archive in the archive is not opened.
TEST(ToFromArchive, ADamagedEntryFailsItsLineAloneAndAnArchiveInsideIsNotOpened) {
    std::string image = Text(Game());
    std::string inner = zipkit::Build(Archive{.Entries = {{.Name = "game.bin", .Data = image}}});
    run::TempFolder folder;
    Archive zip{.Entries = {{.Name = "bad.bin", .Data = image, .Crc = zipkit::Crc32(image) ^ 1},
                            {.Name = "inner.zip", .Data = inner},
                            {.Name = "good.bin", .Data = image}}};
    std::string bytes = zipkit::Build(zip);
    fixture::WriteFile(folder / "a.zip", Bytes(bytes));
    fixture::WriteFile(folder / "z.bin", Bytes(image));
    run::Result result = run::Zelmorf({"--to", "smd", "--into", folder / "out", folder / "a.zip", folder / "z.bin"});
    EXPECT_EQ(result.Status, 2) << result.Output << result.Errors;
    EXPECT_FALSE(fs::exists(folder / "out/bad.smd"));
    EXPECT_FALSE(fs::exists(folder / "out/game.smd"));
    EXPECT_TRUE(fixture::ReadFile(folder / "out/good.smd") == fixture::ToSmd(Game()));
    EXPECT_TRUE(fixture::ReadFile(folder / "out/z.smd") == fixture::ToSmd(Game()));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder / "out")) files.push_back(entry.path().filename().string());
    EXPECT_EQ(files.size(), 2u);
    std::vector<std::string> lines = Lines(result.Output);
    ASSERT_EQ(lines.size(), 6u) << result.Output;
    EXPECT_NE(lines[0].find("a.zip//bad.bin -> "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("  failed: ZIP entry bad.bin: CRC-32 does not match"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("a.zip//inner.zip  not recognised: an archive in the archive: not opened"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("good.bin -> " + folder / "out/good.smd  converted"), std::string::npos) << lines[2];
    EXPECT_NE(result.Errors.find("CRC-32 does not match"), std::string::npos) << result.Errors;
    EXPECT_EQ(Text(fixture::ReadFile(folder / "a.zip")), bytes);
}

}  // namespace

namespace {

// The bytes of every file below root, by their paths below it.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = Text(fixture::ReadFile(entry.path().string()));
    return files;
}

// With --zip each result is a ZIP of its one image, named as the result
// with .zip in place of its extension: a loose image converted, one in the
// layout already, and an archive's entry; the reader takes each back to the
// image a plain result holds, and two runs make the same bytes.
TEST(ToZip, EachResultIsAZipOfItsImageTheSameOnEveryRun) {
    std::string smd = Text(fixture::ToSmd(Game())), bin = Text(Game());
    run::TempFolder folder;
    fs::create_directories(folder / "in");
    fixture::WriteFile(folder / "in/one.smd", Bytes(smd));
    fixture::WriteFile(folder / "in/two.bin", Bytes(bin));
    fixture::WriteFile(folder / "in/three.zip",
                       Bytes(zipkit::Build(Archive{.Entries = {{.Name = "dir/three.smd", .Data = smd}}})));
    // One job, then three side by side: the same archives, byte for byte.
    run::Result first = run::Zelmorf({"--to", "bin", "--zip", "--jobs", "1", "--into", folder / "out1", folder / "in"});
    ASSERT_EQ(first.Status, 0) << first.Output << first.Errors;
    run::Result second = run::Zelmorf({"--to", "bin", "--zip", "--jobs", "3", "--into", folder / "out2", folder / "in"});
    ASSERT_EQ(second.Status, 0) << second.Output << second.Errors;
    std::map<std::string, std::string> made = FilesBelow(folder / "out1");
    EXPECT_EQ(made, FilesBelow(folder / "out2"));
    EXPECT_EQ(Lines(second.Output).size(), Lines(first.Output).size());
    ASSERT_EQ(made.size(), 3u) << first.Output;
    for (const char* name : {"one", "two", "three"}) {
        zipkit::ZipRead read = zipkit::ReadZip(folder / "out1/" + name + ".zip");
        ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << name << ": " << read.Reason;
        ASSERT_EQ(read.Archive.Entries.size(), 1u);
        EXPECT_EQ(read.Archive.Entries[0].Name, std::string(name) + ".bin");
        EXPECT_EQ(read.Entries[0].State, StreamState::Ended) << read.Entries[0].Reason;
        EXPECT_TRUE(read.Entries[0].Bytes == bin) << name;
    }
    std::vector<std::string> lines = Lines(first.Output);
    ASSERT_EQ(lines.size(), 5u) << first.Output;
    EXPECT_NE(lines[0].find("one.smd -> " + folder / "out1/one.zip  converted"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("three.zip//dir/three.smd -> " + folder / "out1/three.zip  converted"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("BB  24 blocks  " + folder / "in/two.bin -> " + folder / "out1/two.zip  converted"),
              std::string::npos)
        << lines[2];
}

// --zip goes below --into alone: without it, the short help and status 1,
// and nothing written.
TEST(ToZip, NeedsIntoFolder) {
    run::TempFolder folder;
    fixture::WriteFile(folder / "game.smd", fixture::ToSmd(Game()));
    run::Result result = run::Zelmorf({"--to", "bin", "--zip", folder.Path()});
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE((result.Output + result.Errors).find("Use this program to gain information about a file"), std::string::npos)
        << result.Output << result.Errors;
    EXPECT_EQ(FilesBelow(folder.Path()).size(), 1u);
}

}  // namespace

namespace {

// Among loose images converted side by side, an archive's entries take
// their place in the walk's order: the lines, the totals and the results
// are those of one job.
TEST(ToFromArchive, SideBySideTheLinesAndResultsAreOneJobs) {
    std::string smd = Text(fixture::ToSmd(Game()));
    run::TempFolder folder;
    fs::create_directories(folder / "in");
    fixture::WriteFile(folder / "in/a.smd", Bytes(smd));
    fixture::WriteFile(folder / "in/b.zip", Bytes(zipkit::Build(Archive{.Entries = {{.Name = "c.smd", .Data = smd},
                                                                                   {.Name = "a.smd", .Data = smd}}})));
    fixture::WriteFile(folder / "in/d.smd", Bytes(smd));
    fixture::WriteFile(folder / "in/e.smd", Bytes(smd));
    run::Result one = run::Zelmorf({"--to", "bin", "--jobs", "1", "--into", folder / "out", folder / "in"});
    std::map<std::string, std::string> oneMade = FilesBelow(folder / "out");
    fs::remove_all(folder / "out");
    run::Result three = run::Zelmorf({"--to", "bin", "--jobs", "3", "--into", folder / "out", folder / "in"});
    EXPECT_EQ(one.Status, 1) << one.Output << one.Errors;
    EXPECT_EQ(three.Status, 1) << three.Output << three.Errors;
    std::vector<std::string> lines = Lines(one.Output);
    ASSERT_EQ(lines.size(), 7u) << one.Output;
    EXPECT_NE(lines[1].find("b.zip//c.smd -> " + folder / "out/c.bin  converted"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("b.zip//a.smd -> " + folder / "out/a.bin  same result as " + folder / "in/a.smd"),
              std::string::npos)
        << lines[2];
    EXPECT_EQ(Lines(three.Output), lines) << three.Output;
    EXPECT_EQ(FilesBelow(folder / "out"), oneMade);
    EXPECT_EQ(oneMade.size(), 4u);
}

}  // namespace

namespace {

// With --trim an entry's result holds its game image alone, as the loose
// file's does; an entry in the layout already is written out as it is.
TEST(ToFromArchive, WithTrimAnEntrysResultIsTheLooseFilesTrimmedOne) {
    const LayoutCase sources[] = {Bin, Smd, Mgd2};
    for (const LayoutCase& source : sources) {
        std::string image = Text(source.Make());
        for (const char* target : {"bin", "smd", "mgd2"}) {
            run::TempFolder folder;
            fs::create_directories(folder / "loose");
            fs::create_directories(folder / "zip");
            fixture::WriteFile(folder / "loose/game.img", Bytes(image));
            fixture::WriteFile(folder / "zip/game.zip",
                               Bytes(zipkit::Build(Archive{.Entries = {{.Name = "game.img", .Data = image}}})));
            run::Result loose = run::Zelmorf({"--to", target, "--trim", folder / "loose"});
            run::Result archived = run::Zelmorf({"--to", target, "--trim", folder / "zip"});
            ASSERT_EQ(archived.Status, 0) << archived.Output << archived.Errors;
            std::string extension = std::string(target) == "mgd2" ? ".mgd" : std::string(".") + target;
            std::string expected = std::string(source.Name) == target
                                       ? image
                                       : Text(fixture::ReadFile(folder / "loose/game" + extension));
            EXPECT_TRUE(Text(fixture::ReadFile(folder / "zip/game" + extension)) == expected)
                << source.Name << " to " << target << "\n" << archived.Output;
            if (std::string(source.Name) != target) {
                EXPECT_NE(archived.Output.find("  trimmed to 2 Mbit"), std::string::npos) << archived.Output;
                EXPECT_NE(loose.Output.find("  trimmed to 2 Mbit"), std::string::npos) << loose.Output;
            }
        }
    }
}

}  // namespace

namespace {

// A damaged entry leaves no ZIP, nor any part of one; the next entry's is whole.
TEST(ToZip, ADamagedEntryLeavesNoZip) {
    std::string image = Text(Game());
    run::TempFolder folder;
    fs::create_directories(folder / "in");
    Archive zip{.Entries = {{.Name = "bad.bin", .Data = image, .Crc = zipkit::Crc32(image) ^ 1},
                            {.Name = "good.bin", .Data = image}}};
    fixture::WriteFile(folder / "in/a.zip", Bytes(zipkit::Build(zip)));
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string(jobs) + " jobs");
        fs::remove_all(folder / "out");
        run::Result result =
            run::Zelmorf({"--to", "smd", "--zip", "--jobs", jobs, "--into", folder / "out", folder / "in"});
        EXPECT_EQ(result.Status, 2) << result.Output << result.Errors;
        std::map<std::string, std::string> made = FilesBelow(folder / "out");
        ASSERT_EQ(made.size(), 1u) << result.Output;
        zipkit::ZipRead read = zipkit::ReadZip(folder / "out/good.zip");
        ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << read.Reason;
        ASSERT_EQ(read.Entries.size(), 1u);
        EXPECT_EQ(read.Archive.Entries[0].Name, "good.smd");
        EXPECT_TRUE(read.Entries[0].Bytes == Text(fixture::ToSmd(Game())));
        EXPECT_NE(result.Output.find("a.zip//bad.bin -> " + folder /
                                     "out/bad.zip  failed: ZIP entry bad.bin: CRC-32 does not match"),
                  std::string::npos)
            << result.Output;
    }
}

}  // namespace

namespace {

// A 5 Mbit game whose header states its whole length, as a DAT lists it.
fixture::Bytes DatGame() {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(5);
    cartridge.Name1 = "RENAMED GAME";
    return fixture::MakeImage(5 * fixture::Mbit, cartridge);
}

// With --dat an archive's entries are judged as loose images are, and with
// --rename the first entry of a game takes its rom's name and holds the
// rom's bytes alone, in every layout: here an SMD entry with a 3 Mbit
// surplus, which the rom leaves out. A second entry of the game, in a gzip
// file, is a duplicate; an entry of another game keeps its own name; a
// damaged entry fails its line, its reason told once. One job, and three.
TEST(ToFromArchive, WithRenameAnEntryTakesItsRomsNameAndBytes) {
    const fixture::Bytes game = DatGame();
    fixture::Bytes padded = game;
    fixture::Bytes surplus = fixture::MakeImage(3 * fixture::Mbit);
    padded.insert(padded.end(), surplus.begin(), surplus.end());
    const std::string other = Text(Game());
    struct Case {
        std::string Layout, Name;
        fixture::Bytes Holds;
        std::string Other;  // the other game's result
    };
    const std::vector<Case> cases = {
        {"bin", "Renamed Game (Europe).md", game, "other.bin"},
        {"smd", "Renamed Game (Europe).smd", fixture::ToSmd(game), "other.smd"},
        {"mgd2", "Renamed Game (Europe).mgd", fixture::ToMgd2(game), "other.mgd"},
    };
    for (const Case& c : cases)
        for (const char* jobs : {"1", "3"}) {
            SCOPED_TRACE(c.Layout + " with " + jobs + " jobs");
            run::TempFolder folder;
            fs::create_directories(folder / "in");
            std::string deflated = zipkit::RawDeflate(other);
            std::string a = zipkit::Build(Archive{.Entries = {
                                                      {.Name = "dir/dump.smd", .Data = Text(fixture::ToSmd(padded))},
                                                      {.Name = "other.bin", .Data = other},
                                                      {.Name = "damaged.bin", .Data = other, .Crc = 0x12345678},
                                                  }});
            fixture::WriteFile(folder / "in/a.zip", Bytes(a));
            fixture::WriteFile(folder / "in/b.mgd.gz", Bytes(zipkit::GzipMember(Text(fixture::ToMgd2(game)))));
            std::string dat = fixture::DatText("Test", {{"Renamed Game (Europe)", {{"Renamed Game (Europe).md", game}}}});
            fixture::WriteFile(folder / "test.dat", Bytes(dat));
            run::Result result = run::Zelmorf({"--to", c.Layout, "--dat", "test.dat", "--rename", "--into", "out",
                                               "--jobs", jobs, "in"},
                                              std::nullopt, folder.Path());
            EXPECT_EQ(result.Status, 2) << result.Output << result.Errors;
            EXPECT_TRUE(fixture::ReadFile(folder / ("out/" + c.Name)) == c.Holds);
            std::vector<std::string> lines = Lines(result.Output);
            ASSERT_GE(lines.size(), 4u) << result.Output;
            EXPECT_NE(lines[0].find("in/a.zip//dir/dump.smd -> out/" + c.Name + "  converted; good: Renamed Game (Europe)"),
                      std::string::npos)
                << lines[0];
            EXPECT_NE(lines[1].find("in/a.zip//other.bin -> out/" + c.Other + "  converted; unknown"),
                      std::string::npos)
                << lines[1];
            EXPECT_NE(lines[2].find("in/a.zip//damaged.bin  failed: ZIP entry damaged.bin: CRC-32 does not match"),
                      std::string::npos)
                << lines[2];
            EXPECT_NE(lines[3].find("in/b.mgd.gz//b.mgd -> out/" + c.Name +
                                    "  duplicate of in/a.zip//dir/dump.smd; good: Renamed Game (Europe)"),
                      std::string::npos)
                << lines[3];
            EXPECT_EQ(result.Errors, "Zelmorf: in/a.zip//damaged.bin: ZIP entry damaged.bin: CRC-32 does not match\n");
            std::vector<std::string> names = fixture::NamesIn(folder / "out");
            std::vector<std::string> expected = {c.Name, c.Other};
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names, expected);
            EXPECT_EQ(fixture::ReadFile(folder / "in/a.zip"), Bytes(a));
        }
}

// --zip with --rename: the ZIP takes the rom's name with .zip, and holds
// the image under the rom's name.
TEST(ToZip, WithRenameTheZipAndItsEntryTakeTheRomsName) {
    const fixture::Bytes game = DatGame();
    run::TempFolder folder;
    fixture::WriteFile(folder / "a.zip",
                       Bytes(zipkit::Build(Archive{.Entries = {{.Name = "x.smd", .Data = Text(fixture::ToSmd(game))}}})));
    std::string dat = fixture::DatText("Test", {{"Renamed Game (Europe)", {{"Renamed Game (Europe).md", game}}}});
    fixture::WriteFile(folder / "test.dat", Bytes(dat));
    run::Result result = run::Zelmorf({"--to", "bin", "--zip", "--dat", "test.dat", "--rename", "--into", "out", "a.zip"},
                                      std::nullopt, folder.Path());
    ASSERT_EQ(result.Status, 0) << result.Output << result.Errors;
    EXPECT_EQ(fixture::NamesIn(folder / "out"), std::vector<std::string>{"Renamed Game (Europe).zip"});
    zipkit::ZipRead read = zipkit::ReadZip(folder / "out/Renamed Game (Europe).zip");
    ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << read.Reason;
    ASSERT_EQ(read.Archive.Entries.size(), 1u);
    EXPECT_EQ(read.Archive.Entries[0].Name, "Renamed Game (Europe).md");
    EXPECT_TRUE(read.Entries[0].Bytes == Text(game));
}

}  // namespace

namespace {

// A file is an archive by its signature before anything else: a stored ZIP
// whose bytes also look like a BIN image (the entry's bytes put "SEGA" at
// the file's byte 0x100, and the file holds an even count of records) is
// read as the archive it is by both forms, the one image in it checked and
// converted, not the archive's own bytes.
TEST(ArchiveBySignature, ComesBeforeTheLayoutTheBytesWouldTell) {
    fixture::Bytes image = Game();
    const std::string name = "game.bin";
    const std::size_t data = 30 + name.size();  // the entry's bytes after its local header
    std::copy_n("SEGA", 4, image.begin() + static_cast<std::ptrdiff_t>(0x100 - data));
    Archive zip{.Entries = {{.Name = name, .Data = Text(image), .Method = 0}}};
    std::size_t size = zipkit::Build(zip).size();
    zip.Comment = std::string(2 * fixture::Record - size % (2 * fixture::Record), 'c');
    std::string bytes = zipkit::Build(zip);
    ASSERT_EQ(bytes.substr(0x100, 4), "SEGA");
    ASSERT_EQ(bytes.size() % (2 * fixture::Record), 0u);
    run::TempFolder folder;
    fixture::WriteFile(folder / "x.zip", Bytes(bytes));

    run::Result check = run::Zelmorf({"--check", "x.zip"}, std::nullopt, folder.Path());
    EXPECT_EQ(check.Status, 0) << check.Output << check.Errors;
    EXPECT_NE(check.Output.find("x.zip//game.bin"), std::string::npos) << check.Output;
    EXPECT_NE(check.Output.find("1 image: 1 recognised"), std::string::npos) << check.Output;

    run::Result to = run::Zelmorf({"--to", "smd", "--into", "out", "x.zip"}, std::nullopt, folder.Path());
    EXPECT_EQ(to.Status, 0) << to.Output << to.Errors;
    EXPECT_EQ(fixture::NamesIn(folder / "out"), std::vector<std::string>{"game.smd"}) << to.Output;
    EXPECT_TRUE(fixture::ReadFile(folder / "out/game.smd") == fixture::ToSmd(image));
}

}  // namespace

namespace {

// The totals of --to count images, a loose file or an archive's entry each,
// and the archives whose entries had lines besides; a ZIP that holds no
// file is one line, not recognised, and no archive of the count.
TEST(ToFromArchive, TheTotalsCountImagesAndTheArchivesBesides) {
    std::string image = Text(Game());
    run::TempFolder folder;
    fs::create_directories(folder / "in");
    fixture::WriteFile(folder / "in/a.bin", Bytes(image));
    fixture::WriteFile(folder / "in/b.zip", Bytes(zipkit::Build(Archive{.Entries = {{.Name = "one.bin", .Data = image},
                                                                                    {.Name = "two.bin", .Data = image}}})));
    fixture::WriteFile(folder / "in/c.bin.gz", Bytes(zipkit::GzipMember(image)));
    fixture::WriteFile(folder / "in/d.zip", Bytes(zipkit::Build(Archive{.Entries = {{.Name = "sub/", .Method = 0}}})));
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string(jobs) + " jobs");
        run::Result result = run::Zelmorf({"--to", "smd", "--jobs", jobs, "--into", std::string("out") + jobs, "in"},
                                          std::nullopt, folder.Path());
        EXPECT_EQ(result.Status, 1) << result.Output << result.Errors;
        std::vector<std::string> lines = Lines(result.Output);
        ASSERT_EQ(lines.size(), 7u) << result.Output;
        EXPECT_EQ(lines[4], "--  in/d.zip  not recognised: ZIP archive: holds no file");
        EXPECT_EQ(lines[6], "5 images: 4 converted, 0 trimmed, 0 already SMD, 1 not recognised, 0 skipped, 0 failed, "
                            "3 of them in 2 archives");
    }
}

}  // namespace

namespace {

// The entries of one archive are converted side by side as images of their
// own, in a folder walked or named alone: with four jobs the lines,
// standard error, the status and every result are those of one job, over
// entries converted, trimmed, damaged, not read, in the layout already, and
// one whose result exists.
TEST(ToFromArchive, TheEntriesOfOneArchiveSideBySideGiveWhatOneJobGives) {
    std::string game = Text(Game());
    std::vector<Entry> entries;
    for (int k = 0; k < 9; k++) {
        std::string name = "game" + std::to_string(k);
        if (k % 3 == 0) entries.push_back({.Name = "smd/" + name + ".smd", .Data = Text(fixture::ToSmd(Game()))});
        if (k % 3 == 1) entries.push_back({.Name = name + ".bin", .Data = game, .Method = 0});
        if (k % 3 == 2) entries.push_back({.Name = name + ".mgd", .Data = Text(fixture::ToMgd2(Game()))});
    }
    entries.push_back({.Name = "bad.bin", .Data = game, .Crc = 0x12345678});
    entries.push_back({.Name = "new.md", .Data = "packed", .Method = 93});
    entries.push_back({.Name = "kept.bin", .Data = game});
    run::TempFolder folder;
    fs::create_directories(folder / "in");
    fixture::WriteFile(folder / "in/set.zip", Bytes(zipkit::Build(Archive{.Entries = entries})));
    fixture::WriteFile(folder / "in/after.bin", Bytes(game));
    for (const char* named : {"in", "in/set.zip"}) {
        for (const char* layout : {"mgd2", "bin"}) {
            SCOPED_TRACE(std::string(layout) + " of " + named);
            std::string kept = std::string("kept") + (layout == std::string("bin") ? ".bin" : ".mgd");
            std::vector<run::Result> runs;
            std::vector<std::map<std::string, std::string>> made;
            for (const char* jobs : {"1", "4"}) {
                fs::remove_all(folder / "out");
                fs::create_directories(folder / "out");
                fixture::WriteFile(folder / ("out/" + kept), Bytes("an earlier result"));
                runs.push_back(run::Zelmorf({"--to", layout, "--trim", "--jobs", jobs, "--into", "out", named},
                                            std::nullopt, folder.Path()));
                made.push_back(FilesBelow(folder / "out"));
            }
            EXPECT_EQ(runs[0].Status, 2) << runs[0].Output << runs[0].Errors;
            EXPECT_EQ(runs[1].Output, runs[0].Output);
            EXPECT_EQ(runs[1].Errors, runs[0].Errors);
            EXPECT_EQ(runs[1].Status, runs[0].Status);
            EXPECT_EQ(made[1], made[0]);
            // Nine images trimmed or written out as they are, the earlier result
            // kept, and the loose image after the archive where it is converted.
            bool bin = layout == std::string("bin"), walked = named == std::string("in");
            EXPECT_EQ(made[0].size(), bin || !walked ? 10u : 11u) << runs[0].Output;
            EXPECT_EQ(made[0][kept], "an earlier result");
            EXPECT_NE(runs[0].Output.find(std::string("in/set.zip//bad.bin -> out/bad") + (bin ? ".bin" : ".mgd") +
                                          "  failed: ZIP entry bad.bin: CRC-32 does not match"),
                      std::string::npos)
                << runs[0].Output;
            EXPECT_NE(runs[0].Output.find(walked ? "13 images: " : "12 images: "), std::string::npos) << runs[0].Output;
        }
    }
}

}  // namespace
