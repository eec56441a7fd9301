// Odd inputs: files that hold no image (empty, a folder, a FIFO, /dev/null),
// replies of no, one and ten thousand characters, paths with blanks, with
// characters beyond ASCII, with control and format characters, and an image of
// 256 MiB. Each gives a clear outcome, never a wait for ever and never a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "as_user.h"
#include "fixture.h"
#include "games.h"
#include "injection.h"
#include "modes.h"
#include "run.h"
#include "slice.h"
#include "sparse_file.h"

namespace {

using fixture::Bytes;

const std::string Question = "Do you want me to remove garbage (Yes/No) ? ";

// Runs the program in folder, ended after a generous time: a run that
// waits for ever fails the test with status 124 instead of hanging it.
run::Result RunInTime(const std::vector<std::string>& args, const std::string& folder,
                      const std::optional<std::string>& input = std::nullopt) {
    std::vector<std::string> argv{"timeout", "60", run::ZelmorfPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run::Program(argv, input, folder);
}


struct NoImage {
    std::string Name;
    std::string Path;          // relative to the test's folder, or absolute
    std::string ReportOutput;  // after the banner
    int Status;
};

class OddFileTest : public testing::Test {
  protected:
    void SetUp() override {
        fixture::WriteFile(folder / "empty.bin", {});
        std::filesystem::create_directory(folder / "folder");
        ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    }
    run::TempFolder folder;
};

const NoImage NoImages[] = {
    {"an empty file", "empty.bin",
     "File Name      : empty.bin\nFile Format    : Runtime error 100 at 0004:0000.\n", 100},
    {"a folder", "folder", "File does not exist!\n", 1},
    // Opened for reading without a writer, a FIFO simply has nothing in it.
    {"a FIFO", "fifo", "File Name      : fifo\nFile Format    : Runtime error 100 at 0004:0000.\n",
     100},
    {"/dev/null", "/dev/null",
     "File Name      : /dev/null\nFile Format    : Runtime error 100 at 0004:0000.\n", 100},
};

TEST_F(OddFileTest, ReportOfWhatHoldsNoImage) {
    for (const NoImage& odd : NoImages) {
        SCOPED_TRACE(odd.Name);
        run::Result result = RunInTime({odd.Path}, folder.Path());
        EXPECT_EQ(result.Output, run::Banner + odd.ReportOutput);
        EXPECT_EQ(result.Status, odd.Status);
    }
}

TEST_F(OddFileTest, ConversionFromWhatHoldsNoImageCreatesNothing) {
    for (const NoImage& odd : NoImages) {
        for (const modes::Mode& mode : modes::All()) {
            SCOPED_TRACE(odd.Name + " in mode " + mode.Word);
            run::Result result = RunInTime({mode.Word, odd.Path, "dest"}, folder.Path());
            // The report's lines stand before the stop; a conversion shows none.
            std::string expected = odd.ReportOutput;
            std::size_t format = expected.find("File Format    : ");
            if (format != std::string::npos) expected = expected.substr(format + 17);
            EXPECT_EQ(result.Output, run::Banner + expected);
            EXPECT_EQ(result.Status, odd.Status);
            EXPECT_FALSE(std::filesystem::exists(folder / "dest"));
        }
    }
}

// A FIFO that may only be read: opening it for reading alone must not wait
// for a writer, and with no writer it holds nothing. Root may write
// anything, so as root the run is nobody's.
TEST_F(OddFileTest, ReadOnlyFifoDoesNotWaitForAWriter) {
    chmod((folder / "fifo").c_str(), 0444);
    std::vector<std::string> argv{"timeout", "60"};
    for (const std::string& word : run::AsUser(folder, {"fifo"})) argv.push_back(word);
    run::Result result = run::Program(argv, std::nullopt, folder.Path());
    EXPECT_EQ(result.Output, run::Banner +
                                 "File Name      : fifo\n"
                                 "File Format    : Runtime error 100 at 0004:0000.\n");
    EXPECT_EQ(result.Status, 100);
}

TEST_F(OddFileTest, FolderAsDestinationStopsWithCode5) {
    Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    fixture::WriteFile(folder / "game.smd", smd);
    run::Result result = RunInTime({"SB", "game.smd", "folder"}, folder.Path());
    EXPECT_EQ(result.Output, run::Banner + "Runtime error 005 at 0001:0000.\n");
    EXPECT_EQ(result.Status, 5);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "folder"));
    EXPECT_TRUE(fixture::ReadFile(folder / "game.smd") == smd);
}

TEST_F(OddFileTest, NullDeviceAsDestination) {
    struct stat null;
    ASSERT_TRUE(stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode))
        << "/dev/null is not the null device on this machine";
    fixture::WriteFile(folder / "game.smd", fixture::ToSmd(fixture::PaddedGame()));
    // The blocks vanish and the conversion ends as any other.
    run::Result thrown = RunInTime({"SB", "game.smd", "/dev/null"}, folder.Path());
    EXPECT_EQ(run::Screen(thrown.Output), run::Banner +
                                              "SMD to BIN\n"
                                              "Size in Mbit  : 3\n"
                                              "Size in blocks: 24\n"
                                              "Current block : 24  \n");
    EXPECT_EQ(thrown.Status, 0);
    // A device holds no file to check or cut: the size check is skipped.
    fixture::WriteFile(folder / "game.bin", fixture::FromSmd(fixture::ToSmd(fixture::PaddedGame())));
    run::Result checked = RunInTime({"BS", "game.bin", "/dev/null"}, folder.Path());
    EXPECT_EQ(run::Screen(checked.Output),
              run::Banner +
                  "Bin to SMD\n"
                  "Size in Mbit  : 3\n"
                  "Size in blocks: 24\n"
                  "Current block : 24  \n");
    EXPECT_EQ(checked.Status, 0);
}

// Replies that are not a typed line of a few letters.
struct OddReply {
    std::string Name;
    std::string Input;
    std::string Shown;  // what follows the question
    bool Trims;
};

std::vector<OddReply> OddReplies() {
    std::string tenThousand = "yes" + std::string(9997, 'x');
    return {
        {"nothing at all", "", "\n", false},
        {"one character without a line end", "y", "y\n", false},
        {"one line end", "\n", "\n", false},
        {"10,000 characters beginning with yes", tenThousand + "\n",
         "yes" + std::string(123, 'x') + "\n\nRemoving 2 Mbit of garbage!\n", true},
        {"10,000 characters without a line end", tenThousand,
         "yes" + std::string(123, 'x') + "\n\nRemoving 2 Mbit of garbage!\n", true},
        {"10,000 n", std::string(10000, 'n') + "\n", std::string(126, 'n') + "\n", false},
        // At most 4,096 bytes of a reply are read.
        {"10,000 backspaces, then yes", std::string(10000, '\b') + "yes\n", "\n", false},
        {"4,093 backspaces, then yes", std::string(4093, '\b') + "yes\n",
         "yes\n\nRemoving 2 Mbit of garbage!\n", true},
        {"4,094 backspaces, then yes", std::string(4094, '\b') + "yes\n", "ye\n", false},
    };
}

TEST(OddReply, GivesAClearAnswerAndTheRunEnds) {
    Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    for (const OddReply& reply : OddReplies()) {
        SCOPED_TRACE(reply.Name);
        run::TempFolder folder;
        fixture::WriteFile(folder / "game.smd", smd);
        run::Result result = RunInTime({"game.smd"}, folder.Path(), reply.Input);
        EXPECT_EQ(result.Status, 0);
        std::size_t asked = result.Output.find(Question);
        ASSERT_NE(asked, std::string::npos) << result.Output;
        EXPECT_EQ(result.Output.substr(asked + Question.size()), reply.Shown);
        Bytes after = fixture::ReadFile(folder / "game.smd");
        if (reply.Trims) {
            EXPECT_EQ(after.size(), 257 * fixture::Record);
        } else {
            EXPECT_TRUE(after == smd);
        }
    }
}

struct OddName {
    std::string Name;
    std::string Path;
    std::string Shown;
};

const OddName OddNames[] = {
    {"blanks", "my game (Europe) v1.1.smd", "my game (Europe) v1.1.smd"},
    {"characters beyond ASCII", "Spiel für Müller ✓ Ωmega.smd", "Spiel für Müller ✓ Ωmega.smd"},
    {"control characters", "evil\x1b[31m\x07name.smd", "evil←[31m•name.smd"},
    {"a byte that is not UTF-8", "caf\xe9.smd", "cafΘ.smd"},
    // Characters that would make a terminal show the text reordered or hidden
    // are shown as the glyphs of their bytes.
    {"a right-to-left override", "game\u202Edms.exe", "gameΓÇ«dms.exe"},
    {"an isolate and its end", "a\u2067b\u2069.smd", "aΓüºbΓü⌐.smd"},
    {"a zero-width space and a byte order mark", "\uFEFFgame\u200B.smd", "∩╗┐gameΓÇï.smd"},
};

TEST(OddName, IsUsedWholeAndShownAsTyped) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(3);
    Bytes image = fixture::MakeImage(3 * fixture::Mbit, cartridge);
    for (const OddName& name : OddNames) {
        SCOPED_TRACE(name.Name);
        run::TempFolder folder;
        fixture::WriteFile(folder / name.Path, fixture::ToSmd(image));
        run::Result report = RunInTime({name.Path}, folder.Path());
        EXPECT_EQ(report.Status, 0);
        EXPECT_EQ(report.Output.substr(0, run::Banner.size() + 17 + name.Shown.size() + 1),
                  run::Banner + "File Name      : " + name.Shown + "\n");

        std::string dest = "out " + name.Path + ".bin";
        run::Result converted = RunInTime({"SB", name.Path, dest}, folder.Path());
        EXPECT_EQ(converted.Status, 0) << converted.Output;
        EXPECT_TRUE(fixture::ReadFile(folder / dest) == image);
    }
}

// An image of 256 MiB, all but its first blocks a hole in the file: its true
// sizes, and every conversion of it moving each byte once, a batch of blocks
// to a transfer. How long that takes is the benchmark's business, not a test's.

constexpr std::int64_t Huge = 256 << 20;  // bytes of the image
constexpr std::int64_t HugeBlocks = Huge / fixture::Block;
constexpr std::int64_t HugeBatches = HugeBlocks / 16;  // a batch is 16 blocks
constexpr std::size_t HeadBytes = 2 * fixture::Block;  // what is not a hole

// The image's first blocks. The end address is that of the whole 2048 Mbit,
// whose bits 16 to 23 are 0xFF: the header states 128 Mbit, the most it can.
Bytes Head() {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(2048);
    return fixture::MakeImage(HeadBytes, cartridge);
}

// The 256 MiB image in each layout, by the layouts' definitions.
fixture::SparseFile HugeIn(modes::Layout layout) {
    Bytes head = Head();
    if (layout == modes::Layout::Bin) return {Huge, {{0, head}}};
    if (layout == modes::Layout::Smd) {
        Bytes smd = fixture::ToSmd(head);
        return {fixture::Record + Huge,
                {{0, fixture::SmdHeader(HugeBlocks)},
                 {fixture::Record, fixture::Slice(smd, fixture::Record, smd.size())}}};
    }
    // MGD2: the odd lane from the start, the even lane from the middle.
    Bytes mgd2 = fixture::ToMgd2(head);
    return {Huge,
            {{0, fixture::Slice(mgd2, 0, HeadBytes / 2)},
             {Huge / 2, fixture::Slice(mgd2, HeadBytes / 2, HeadBytes)}}};
}

// Bytes free on the disk that holds folder.
std::uint64_t FreeBytes(const std::string& folder) {
    struct statvfs disk;
    if (statvfs(folder.c_str(), &disk) != 0) return 0;
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

// What the calls on one file moved, from the fault injector's log.
struct Moved {
    std::int64_t Transfers = 0;  // reads and writes
    std::int64_t Read = 0, Written = 0;  // bytes
};

Moved MovedOn(const std::vector<faults::Call>& calls, const std::string& path) {
    Moved moved;
    for (const faults::Call& call : calls) {
        if (call.Path != path || call.Result < 0) continue;
        if (call.Kind == "read") moved.Transfers++, moved.Read += call.Result;
        if (call.Kind == "write") moved.Transfers++, moved.Written += call.Result;
    }
    return moved;
}

class HugeImage : public testing::TestWithParam<modes::Mode> {};

TEST_P(HugeImage, ConvertsWholeMovingEachByteOnce) {
    const modes::Mode& mode = GetParam();
    run::TempFolder folder, logs;
    // Room for a converted image, and for the test running beside this one.
    std::uint64_t free = FreeBytes(folder.Path());
    if (free < 3 * static_cast<std::uint64_t>(Huge))
        GTEST_SKIP() << "a 256 MiB conversion needs 768 MiB free in " << folder.Path()
                     << "; there are " << (free >> 20) << " MiB";
    fixture::SparseFile source = HugeIn(mode.From), dest = HugeIn(mode.To);
    fixture::WriteSparse(folder / "source", source);
    faults::Injection watch;  // counts the calls, fails none
    watch.Folder = folder.Path();
    watch.Log = logs / "calls.log";
    run::Result result = run::Program({run::ZelmorfPath(), mode.Word, "source", "dest"}, "", folder.Path(),
                                      faults::Environment(watch));
    EXPECT_EQ(result.Status, 0) << result.Output.substr(0, 2000);

    std::string screen = run::Screen(result.Output);
    std::string lines = run::Banner + mode.Title +
                        "\n"
                        "Size in Mbit  : 2048\n"
                        "Size in blocks: 16384\n"
                        "Current block : 16384";
    EXPECT_EQ(screen.substr(0, lines.size()), lines);
    if (mode.To == modes::Layout::Smd) {
        // Its header states 128 Mbit of the 2048: the offer is declined.
        EXPECT_NE(screen.find("\nActual Size   : 128 Mbit\n\nFile Size and Actual Size differs "
                              "by 1920 Mbit.\n"),
                  std::string::npos)
            << screen;
    }
    EXPECT_EQ(fixture::Differs(folder / "dest", dest), "");

    // Each byte of the source read once (and the probe record again, and an
    // SMD source's header), each byte of the result written once, and no
    // more than three transfers a batch on the two files together (MS and MB
    // read the two lanes' pieces apart; SM and BM write them apart). The
    // size check after MS and BS reads one record back.
    std::vector<faults::Call> calls = faults::ReadLog(logs / "calls.log");
    Moved from = MovedOn(calls, folder / "source"), to = MovedOn(calls, folder / "dest");
    EXPECT_LE(from.Read, source.Size + 2 * fixture::Record);
    EXPECT_EQ(from.Written, 0);
    EXPECT_EQ(to.Written, dest.Size);
    EXPECT_LE(to.Read, static_cast<std::int64_t>(fixture::Record));
    EXPECT_LE(from.Transfers + to.Transfers, 3 * HugeBatches + 4);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, HugeImage, testing::ValuesIn(modes::All()),
                         [](const testing::TestParamInfo<modes::Mode>& info) { return info.param.Word; });

TEST(HugeImageReport, ShowsTheTrueSizes) {
    run::TempFolder folder;
    for (modes::Layout layout : {modes::Layout::Bin, modes::Layout::Mgd2, modes::Layout::Smd}) {
        SCOPED_TRACE(modes::FileName(layout));
        fixture::WriteSparse(folder / "image", HugeIn(layout));
        run::Result result = RunInTime({"image"}, folder.Path(), "");
        EXPECT_EQ(result.Status, 0);
        EXPECT_NE(result.Output.find("\nFile Size      : 2048 Mbit\nActual Size    : 128 Mbit\n"),
                  std::string::npos)
            << result.Output;
        // An SMD image is offered the trim; the others never are.
        EXPECT_EQ(result.Output.find("differs by 1920 Mbit.") != std::string::npos,
                  layout == modes::Layout::Smd);
    }
}

}  // namespace
