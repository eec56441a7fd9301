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

// BS of a 24-block image: its first batch of 16 blocks is read and written
// slowly; once its counter stands at 16, the source is cut to 20 blocks and
// 100 bytes. The second batch's read, at record 512 (block 17), gets 128
// records and 100 bytes of the 256 it asks for.
TEST(OwnReason, ASourceCutShortDuringTheRunEndsInsideItsRecord) {
    run::TempFolder folder;
    Bytes image = fixture::Game(24);
    fixture::WriteFile(folder / "game.bin", image);
    faults::Injection slow;
    slow.Folder = folder.Path();
    slow.DelayMs = 150;
    std::vector<std::string> argv{"env"};
    for (const std::string& setting : faults::Environment(slow)) argv.push_back(setting);
    argv.insert(argv.end(), {run::ZelmorfPath(), "BS", "game.bin", "game.smd"});

    run::LiveRun conversion(argv, folder.Path());
    std::string shown = conversion.ReadUntil("16");
    ASSERT_TRUE(shown.ends_with("16")) << shown;
    std::filesystem::resize_file(folder / "game.bin", 20 * fixture::Block + 100);
    run::Result result = conversion.Finish();

    EXPECT_EQ(result.Status, 100);
    // The second batch was counted before its read.
    EXPECT_TRUE(result.Output.ends_with("24Runtime error 100 at 0004:0280.\n")) << result.Output;
    EXPECT_EQ(result.Errors, "Zelmorf: game.bin: the file ends inside record 640\n");
    Bytes whole = fixture::ToSmd(image);
    // The header and the first batch but its last record, which was to go
    // out with the second.
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "game.smd"),
                                   Bytes(whole.begin(), whole.begin() + 16 * fixture::Block)));
}

// The first write (the header and the first batch but its last record)
// stores 162,144 bytes of 262,144 and no error: the disk has room, so the
// reason says where the write stopped.
TEST(OwnReason, AWriteThatStopsShortOnADiskWithRoomSaysWhere) {
    run::TempFolder folder;
    Bytes image = fixture::Game(24);
    fixture::WriteFile(folder / "game.bin", image);
    faults::Injection injection;
    injection.Folder = folder.Path();
    injection.Kinds = "write";
    injection.Call = 1;
    injection.Short = 100'000;
    run::Result result = run::Program({run::ZelmorfPath(), "BS", "game.bin", "game.smd"}, std::nullopt,
                                      folder.Path(), faults::Environment(injection));
    EXPECT_EQ(result.Status, 101);
    EXPECT_TRUE(result.Output.ends_with("16Runtime error 101 at 0005:013C.\n")) << result.Output;
    EXPECT_EQ(result.Errors, "Zelmorf: game.smd: the write stopped inside record 316\n");
}

}  // namespace
