// Odd inputs: files that hold no image (empty, a folder, a FIFO, /dev/null),
// replies of no, one and ten thousand characters, paths with blanks, with
// characters beyond ASCII, with control and format characters, and an image of
// 256 MiB. Each gives a clear outcome, in time, and never a crash.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "fixture.h"
#include "run.h"

namespace {

using fixture::Bytes;

const std::string Question = "Do you want me to remove garbage (Yes/No) ? ";
const char* const Modes[] = {"MS", "SM", "SB", "BS", "BM", "MB"};

// Runs the program in folder, ended after a generous time: a run that
// waits for ever fails the test with status 124 instead of hanging it.
run::Result RunInTime(const std::vector<std::string>& args, const std::string& folder,
                      const std::optional<std::string>& input = std::nullopt) {
    std::vector<std::string> argv{"timeout", "60", run::ZelmorfPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run::Program(argv, input, folder);
}

// A 1 Mbit game in a 3 Mbit SMD file: the report asks to remove 2 Mbit.
Bytes PaddedSmd() {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(1);
    return fixture::ToSmd(fixture::MakeImage(3 * fixture::Mbit, cartridge));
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
        for (const char* mode : Modes) {
            SCOPED_TRACE(odd.Name + " in mode " + mode);
            run::Result result = RunInTime({mode, odd.Path, "dest"}, folder.Path());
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
    if (geteuid() == 0) {
        std::filesystem::copy_file(run::ZelmorfPath(), folder / "Zelmorf");
        chmod((folder / "Zelmorf").c_str(), 0755);
        chmod(folder.Path().c_str(), 0755);
        argv.insert(argv.end(),
                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "./Zelmorf"});
    } else {
        argv.push_back(run::ZelmorfPath());
    }
    argv.push_back("fifo");
    run::Result result = run::Program(argv, std::nullopt, folder.Path());
    EXPECT_EQ(result.Output, run::Banner +
                                 "File Name      : fifo\n"
                                 "File Format    : Runtime error 100 at 0004:0000.\n");
    EXPECT_EQ(result.Status, 100);
}

TEST_F(OddFileTest, FolderAsDestinationStopsWithCode5) {
    Bytes smd = PaddedSmd();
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
    fixture::WriteFile(folder / "game.smd", PaddedSmd());
    // The blocks vanish and the conversion ends as any other.
    run::Result thrown = RunInTime({"SB", "game.smd", "/dev/null"}, folder.Path());
    EXPECT_EQ(run::Screen(thrown.Output), run::Banner +
                                              "SMD to BIN\n"
                                              "Size in Mbit  : 3\n"
                                              "Size in blocks: 24\n"
                                              "Current block : 24  \n");
    EXPECT_EQ(thrown.Status, 0);
    // A device holds no file to check or cut: the size check is skipped.
    fixture::WriteFile(folder / "game.bin", fixture::FromSmd(PaddedSmd()));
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
    Bytes smd = PaddedSmd();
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
// sizes, and every conversion of it at the speed of the disk cache.

constexpr std::size_t Huge = 256u << 20;  // bytes of the image
constexpr std::size_t HugeBlocks = Huge / fixture::Block;
constexpr std::size_t HeadBytes = 2 * fixture::Block;  // what is not a hole

// The image's first blocks. The end address is that of the whole 2048 Mbit,
// whose bits 16 to 23 are 0xFF: the header states 128 Mbit, the most it can.
Bytes Head() {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(2048);
    return fixture::MakeImage(HeadBytes, cartridge);
}

// A file of size bytes that holds pieces at their offsets and zeros elsewhere.
struct SparseFile {
    std::size_t Size;
    std::vector<std::pair<std::size_t, Bytes>> Pieces;
};

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// The 256 MiB image in each layout, by the layouts' definitions.
SparseFile HugeIn(const std::string& layout) {
    Bytes head = Head();
    if (layout == "BIN") return {Huge, {{0, head}}};
    if (layout == "SMD") {
        Bytes smd = fixture::ToSmd(head);
        return {fixture::Record + Huge,
                {{0, fixture::SmdHeader(HugeBlocks)},
                 {fixture::Record, Slice(smd, fixture::Record, smd.size())}}};
    }
    // MGD2: the odd lane from the start, the even lane from the middle.
    Bytes mgd2 = fixture::ToMgd2(head);
    return {
        Huge,
        {{0, Slice(mgd2, 0, HeadBytes / 2)}, {Huge / 2, Slice(mgd2, HeadBytes / 2, HeadBytes)}}};
}

void Make(const std::string& path, const SparseFile& file) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (const auto& [at, bytes] : file.Pieces)
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(file.Size)), 0);
    close(fd);
}

// Compares the file at path with file, a MiB at a time.
void ExpectHolds(const std::string& path, const SparseFile& file) {
    ASSERT_EQ(fixture::FileSize(path), static_cast<std::int64_t>(file.Size));
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Bytes expected(1 << 20), actual(1 << 20);
    for (std::size_t at = 0; at < file.Size; at += expected.size()) {
        std::size_t length = std::min(expected.size(), file.Size - at);
        std::fill(expected.begin(), expected.end(), 0);
        for (const auto& [start, bytes] : file.Pieces)
            for (std::size_t k = 0; k < bytes.size(); k++)
                if (start + k >= at && start + k < at + length) expected[start + k - at] = bytes[k];
        ASSERT_EQ(pread(fd, actual.data(), length, static_cast<off_t>(at)),
                  static_cast<ssize_t>(length));
        ASSERT_TRUE(std::equal(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(length),
                               expected.begin()))
            << "the MiB at " << at << " differs";
    }
    close(fd);
}

// Bytes free on the disk that holds folder.
std::uint64_t FreeBytes(const std::string& folder) {
    struct statvfs disk;
    if (statvfs(folder.c_str(), &disk) != 0) return 0;
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

struct HugeCase {
    std::string Mode, From, To, Title;
};

const HugeCase HugeCases[] = {
    {"MS", "MGD2", "SMD", "MGD2 to SMD"}, {"SM", "SMD", "MGD2", "SMD to MGD2"},
    {"SB", "SMD", "BIN", "SMD to BIN"},   {"BS", "BIN", "SMD", "Bin to SMD"},
    {"BM", "BIN", "MGD2", "BIN to MGD2"}, {"MB", "MGD2", "BIN", "MGD2 to BIN"},
};

void PrintTo(const HugeCase& huge, std::ostream* out) { *out << huge.Mode; }

class HugeImage : public testing::TestWithParam<HugeCase> {};

TEST_P(HugeImage, ConvertsWholeAndInTime) {
    const HugeCase& huge = GetParam();
    run::TempFolder folder;
    // Room for a converted image, and for the test running beside this one.
    std::uint64_t free = FreeBytes(folder.Path());
    if (free < 3 * static_cast<std::uint64_t>(Huge))
        GTEST_SKIP() << "a 256 MiB conversion needs 768 MiB free in " << folder.Path()
                     << "; there are " << (free >> 20) << " MiB";
    Make(folder / "source", HugeIn(huge.From));
    auto start = std::chrono::steady_clock::now();
    run::Result result = RunInTime({huge.Mode, "source", "dest"}, folder.Path(), "");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.Status, 0) << result.Output.substr(0, 2000);
    EXPECT_LT(seconds, 50) << "far slower than a disk cache";

    std::string screen = run::Screen(result.Output);
    std::string lines = run::Banner + huge.Title +
                        "\n"
                        "Size in Mbit  : 2048\n"
                        "Size in blocks: 16384\n"
                        "Current block : 16384";
    EXPECT_EQ(screen.substr(0, lines.size()), lines);
    if (huge.To == "SMD") {
        // Its header states 128 Mbit of the 2048: the offer is declined.
        EXPECT_NE(screen.find("\nActual Size   : 128 Mbit\n\nFile Size and Actual Size differs "
                              "by 1920 Mbit.\n"),
                  std::string::npos)
            << screen;
    }
    ExpectHolds(folder / "dest", HugeIn(huge.To));
    std::filesystem::remove(folder / "dest");
}

INSTANTIATE_TEST_SUITE_P(EveryMode, HugeImage, testing::ValuesIn(HugeCases),
                         [](const testing::TestParamInfo<HugeCase>& info) {
                             return info.param.Mode;
                         });

TEST(HugeImageReport, ShowsTheTrueSizes) {
    run::TempFolder folder;
    for (const std::string layout : {"BIN", "MGD2", "SMD"}) {
        SCOPED_TRACE(layout);
        Make(folder / "image", HugeIn(layout));
        run::Result result = RunInTime({"image"}, folder.Path(), "");
        EXPECT_EQ(result.Status, 0);
        EXPECT_NE(result.Output.find("\nFile Size      : 2048 Mbit\nActual Size    : 128 Mbit\n"),
                  std::string::npos)
            << result.Output;
        // An SMD image is offered the trim; the others never are.
        EXPECT_EQ(result.Output.find("differs by 1920 Mbit.") != std::string::npos,
                  layout == "SMD");
    }
}

}  // namespace
