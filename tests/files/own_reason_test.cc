// Failures that have no error of the system behind them get a reason of the
// program's own on standard error: a source that ends before the run has
// read it (here, cut short by another program while the run goes on), and a
// write that takes nothing on a disk that is not full or into a pipe, which
// is never called a full disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "convert_kit.h"
#include "files_kit.h"
#include "fixture.h"
#include "injection.h"
#include "run.h"
#include "slice.h"

namespace {

using fixture::Bytes;

// BS of a 48-block image into a FIFO, held at its third read (the probe,
// the first batch, then the second batch at record 1,024, block 33) while
// the source is cut to 40 blocks and 100 bytes. That read gets 256 records
// and 100 bytes of the 512 it asks for; a partial count is no end, so the
// read that carries it on is made, and returns nothing: the end of the file,
// inside record 1,280.
TEST(OwnReason, ASourceCutShortDuringTheRunEndsInsideItsRecord) {
    run::TempFolder folder, logs;
    Bytes image = fixture::Game(48);
    fixture::WriteFile(folder / "game.bin", image);
    faults::HeldCall held;
    faults::Injection injection = faults::HeldAt(held, folder.Path(), "read", 3);
    injection.Log = logs / "calls.log";
    std::vector<std::string> argv = faults::Injected(injection, {run::ZelmorfPath(), "BS", "game.bin", "game.smd"});

    files::FifoReader fifo(folder / "game.smd");
    run::LiveRun conversion(argv, folder.Path());
    ASSERT_TRUE(held.WaitUntilHeld());
    std::filesystem::resize_file(folder / "game.bin", 40 * fixture::Block + 100);
    held.Release();
    run::Result result = conversion.Finish();

    EXPECT_EQ(result.Status, 100);
    // The second batch was counted before its read.
    EXPECT_TRUE(result.Output.ends_with("48Runtime error 100 at 0004:0500.\n")) << result.Output;
    EXPECT_EQ(result.Errors, "Zelmorf: game.bin: the file ends inside record 1280\n");
    // The header and the first batch but its last record, which was to go
    // out with the second.
    Bytes whole = fixture::ToSmd(image);
    const std::string& received = fifo.Received();
    EXPECT_TRUE(convert::SameBytes(Bytes(received.begin(), received.end()),
                                   fixture::Slice(whole, 0, 32 * fixture::Block)));

    std::vector<faults::Call> reads = faults::ReadLog(injection.Log);
    std::erase_if(reads, [](const faults::Call& call) { return call.Kind != "read"; });
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[2].Offset, 32 * fixture::Block);
    EXPECT_EQ(reads[2].Result, 8 * fixture::Block + 100);
    EXPECT_EQ(reads[3].Offset, 40 * fixture::Block + 100);
    EXPECT_EQ(reads[3].Count, 8 * fixture::Block - 100);
    EXPECT_EQ(reads[3].Result, 0);
}

// The first write of BS (the header and the first batch but its last
// record, 524,288 bytes) moves at most 100,000 bytes a call; the next
// write, which carries it on, takes nothing and reports no error. The
// reason says where the writing stopped, into a file on a disk with room,
// into a FIFO, and into a pipe (through a link to /dev/fd/N), whose file
// system shows no free blocks whatever it holds: none is a full disk. A
// reader got the 100,000 bytes.
TEST(OwnReason, AWriteThatTakesNothingSaysWhereItStopped) {
    enum class Into { File, Fifo, Pipe };
    for (Into into : {Into::File, Into::Fifo, Into::Pipe}) {
        SCOPED_TRACE(into == Into::File ? "into a file" : into == Into::Fifo ? "into a FIFO" : "into a pipe");
        run::TempFolder folder;
        Bytes image = fixture::Game(48);
        fixture::WriteFile(folder / "game.bin", image);
        faults::Injection injection;
        injection.Folder = folder.Path();
        injection.Kinds = "write";
        injection.ShortEvery = 100'000;
        injection.Call = 2;
        injection.Short = 1'000'000;  // more than it asks for: it takes nothing

        std::unique_ptr<files::FifoReader> fifo;
        int ends[2] = {-1, -1};
        if (into == Into::Fifo) fifo = std::make_unique<files::FifoReader>(folder / "game.smd");
        if (into == Into::Pipe) {
            ASSERT_EQ(pipe(ends), 0);
            fcntl(ends[0], F_SETFD, FD_CLOEXEC);
            std::string name = "/dev/fd/" + std::to_string(ends[1]);
            ASSERT_EQ(symlink(name.c_str(), (folder / "game.smd").c_str()), 0);
        }
        pid_t pid = files::StartQuietly({run::ZelmorfPath(), "BS", "game.bin", "game.smd"},
                                        folder.Path(), faults::Environment(injection));
        std::string received;
        if (into == Into::Pipe) {
            close(ends[1]);  // the program holds the only writing end now
            received = files::ReadToTheEnd(ends[0]);
            close(ends[0]);
        }
        int status = files::StatusOf(pid);
        if (fifo) received = fifo->Received();

        EXPECT_EQ(status, 101);
        Bytes shown = fixture::ReadFile(folder / "screen.txt");
        std::string screen(shown.begin(), shown.end());
        EXPECT_TRUE(screen.ends_with("32Runtime error 101 at 0005:00C3.\n")) << screen;
        Bytes errors = fixture::ReadFile(folder / "errors.txt");
        EXPECT_EQ(std::string(errors.begin(), errors.end()),
                  "Zelmorf: game.smd: the write stopped inside record 195\n");
        if (into == Into::File) {
            EXPECT_FALSE(std::filesystem::exists(folder / "game.smd")) << "a failed run left a result";
        } else {
            EXPECT_TRUE(convert::SameBytes(Bytes(received.begin(), received.end()),
                                           fixture::Slice(fixture::ToSmd(image), 0, 100'000)));
        }
    }
}

}  // namespace
