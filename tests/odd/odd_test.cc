// Odd inputs that a transcript cannot hold: a FIFO that only nobody may
// read, and an image of 256 MiB in every layout, its true sizes and every
// conversion of it moving each byte once. (Files that hold no image, odd
// replies and odd names are transcripts.)
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "as_user.h"
#include "fixture.h"
#include "image/units.h"
#include "injection.h"
#include "modes.h"
#include "run.h"
#include "slice.h"
#include "sparse_file.h"

namespace {

using fixture::Bytes;

// Runs the program in folder, ended after a generous time: a run that
// waits for ever (a FIFO opened the wrong way) fails the test with status
// 124 instead of hanging it.
run::Result RunInTime(const std::vector<std::string>& args, const std::string& folder,
                      const std::optional<std::string>& input = std::nullopt) {
    std::vector<std::string> argv{"timeout", "60", run::ZelmorfPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run::Program(argv, input, folder);
}

// A FIFO that may only be read: opening it for reading alone must not wait
// for a writer, and with no writer it holds nothing. Root may write
// anything, so as root the run is nobody's.
TEST(OddFile, ReadOnlyFifoDoesNotWaitForAWriter) {
    run::TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0444), 0);
    std::vector<std::string> argv{"timeout", "60"};
    for (const std::string& word : run::AsUser(folder, {"fifo"})) argv.push_back(word);
    run::Result result = run::Program(argv, std::nullopt, folder.Path());
    EXPECT_EQ(result.Output, run::Banner +
                                 "File Name      : fifo\n"
                                 "File Format    : Runtime error 100 at 0004:0000.\n");
    EXPECT_EQ(result.Status, 100);
}

// An image of 256 MiB, all but its first blocks a hole in the file: its true
// sizes, and every conversion of it moving each byte once, a batch of blocks
// to a transfer. How long that takes is the benchmark's business, not a test's.

constexpr std::int64_t Huge = 256 << 20;  // bytes of the image
constexpr std::int64_t HugeBlocks = Huge / fixture::Block;
constexpr std::int64_t HugeBatches = HugeBlocks / BatchBlocks;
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

// The calls on path, or on the new file that takes its name at the end
// (".NAME.XXXXXX" in the same folder).
Moved MovedOn(const std::vector<faults::Call>& calls, const std::string& path) {
    std::filesystem::path named(path);
    std::string newFile = named.parent_path().string();
    newFile.append("/.").append(named.filename().string()).append(".");
    Moved moved;
    for (const faults::Call& call : calls) {
        bool onIt = call.Path == path || call.Path.rfind(newFile, 0) == 0;
        if (!onIt || call.Result < 0) continue;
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
