// Failures that have no error of the system behind them get a reason of the
// program's own on standard error: a source that ends before the run has
// read it (here, cut short by another program while the run goes on), and a
// write that stops short on a disk that is not full.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "convert_kit.h"
#include "fixture.h"
#include "injection.h"
#include "run.h"

namespace {

using fixture::Bytes;

// BS of a 48-block image: its first batch of 32 blocks is read and written
// slowly; once its counter stands at 32, the source is cut to 40 blocks and
// 100 bytes. The second batch's read, at record 1,024 (block 33), gets 256
// records and 100 bytes of the 512 it asks for.
TEST(OwnReason, ASourceCutShortDuringTheRunEndsInsideItsRecord) {
    run::TempFolder folder;
    Bytes image = fixture::Game(48);
    fixture::WriteFile(folder / "game.bin", image);
    faults::Injection slow;
    slow.Folder = folder.Path();
    slow.DelayMs = 150;
    std::vector<std::string> argv{"env"};
    for (const std::string& setting : faults::Environment(slow)) argv.push_back(setting);
    argv.insert(argv.end(), {run::ZelmorfPath(), "BS", "game.bin", "game.smd"});

    run::LiveRun conversion(argv, folder.Path());
    std::string shown = conversion.ReadUntil("32");
    ASSERT_TRUE(shown.ends_with("32")) << shown;
    std::filesystem::resize_file(folder / "game.bin", 40 * fixture::Block + 100);
    run::Result result = conversion.Finish();

    EXPECT_EQ(result.Status, 100);
    // The second batch was counted before its read.
    EXPECT_TRUE(result.Output.ends_with("48Runtime error 100 at 0004:0500.\n")) << result.Output;
    EXPECT_EQ(result.Errors, "Zelmorf: game.bin: the file ends inside record 1280\n");
    Bytes whole = fixture::ToSmd(image);
    // The header and the first batch but its last record, which was to go
    // out with the second.
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "game.smd"),
                                   Bytes(whole.begin(), whole.begin() + 32 * fixture::Block)));
}

// The first write (the header and the first batch but its last record)
// stores 424,288 bytes of 524,288 and no error: the disk has room, so the
// reason says where the write stopped.
TEST(OwnReason, AWriteThatStopsShortOnADiskWithRoomSaysWhere) {
    run::TempFolder folder;
    Bytes image = fixture::Game(48);
    fixture::WriteFile(folder / "game.bin", image);
    faults::Injection injection;
    injection.Folder = folder.Path();
    injection.Kinds = "write";
    injection.Call = 1;
    injection.Short = 100'000;
    run::Result result = run::Program({run::ZelmorfPath(), "BS", "game.bin", "game.smd"}, std::nullopt,
                                      folder.Path(), faults::Environment(injection));
    EXPECT_EQ(result.Status, 101);
    EXPECT_TRUE(result.Output.ends_with("32Runtime error 101 at 0005:033C.\n")) << result.Output;
    EXPECT_EQ(result.Errors, "Zelmorf: game.smd: the write stopped inside record 828\n");
}

}  // namespace
