// What a power cut leaves. Each kind of run writes its result on an ext4
// file system of its own, mounted with noauto_da_alloc (ext4 then keeps the
// data of a file renamed over another in memory, as XFS and btrfs always
// do); right after the runs the file system is shut down as a power cut
// would stop it: the journal is written, and whatever data is still in
// memory is lost. Mounted again, every name holds its whole result, which
// only a result flushed before it took its name, and a folder flushed after,
// can promise.
#include <gtest/gtest.h>

#include <filesystem>

#include "files_kit.h"
#include "fixture.h"
#include "games.h"
#include "run.h"
#include "tools.h"

namespace {

using fixture::Bytes;

// An SMD image cut to mbit Mbit, with the block count of its header set.
Bytes Trimmed(const Bytes& smd, std::size_t mbit) {
    Bytes cut(smd.begin(), smd.begin() + static_cast<std::ptrdiff_t>(fixture::Record + mbit * fixture::Mbit));
    cut[0] = static_cast<std::uint8_t>(mbit * 8 % 256);
    return cut;
}

TEST(PowerCut, AfterTheRunsEveryNameHoldsItsWholeResult) {
    run::TempFolder folder;
    std::filesystem::create_directory(folder / "disk");
    files::Disk disk("ext4", folder / "disk.img", 64 << 20, folder / "disk", "noauto_da_alloc");
    if (!disk.Skip().empty()) SKIP_OR_FAIL_IN_CI(disk.Skip());
    ASSERT_EQ(disk.Failure(), "");

    const Bytes game = fixture::MakeImage(4 * fixture::Mbit), padded = fixture::PaddedGame();
    const Bytes smd = fixture::ToSmd(game), paddedSmd = fixture::ToSmd(padded);
    std::filesystem::create_directory(folder / "disk/collection");
    fixture::WriteFile(folder / "disk/game.smd", smd);
    fixture::WriteFile(folder / "disk/old.bin", Bytes(1000, 0xEE));
    fixture::WriteFile(folder / "disk/trim.smd", paddedSmd);
    fixture::WriteFile(folder / "disk/collection/one.smd", smd);
    fixture::WriteFile(folder / "disk/collection/two.smd", paddedSmd);
    // What the disk holds before the runs, it holds for sure.
    ASSERT_EQ(run::Program({"sync", "-f", folder / "disk"}).Status, 0);

    struct Step {
        std::vector<std::string> Args;
        std::string Input;
    };
    const Step steps[] = {
        {{"SB", "disk/game.smd", "disk/old.bin"}, ""},  // over an existing file
        {{"SB", "disk/game.smd", "disk/new.bin"}, ""},  // into a new name
        {{"disk/trim.smd"}, "yes\n"},                   // the report's trim
        {{"--to", "bin", "disk/collection"}, ""},
    };
    for (const Step& step : steps) {
        run::Result result = run::Zelmorf(step.Args, step.Input, folder.Path());
        ASSERT_EQ(result.Status, 0) << step.Args[0] << "\n" << result.Output << result.Errors;
    }
    run::Result shut = run::Program({ZELMORF_SHUT_DOWN, folder / "disk"});
    ASSERT_EQ(shut.Status, 0) << shut.Errors;
    ASSERT_EQ(disk.Remount(), "");

    const std::pair<const char*, Bytes> held[] = {
        {"disk/old.bin", game},
        {"disk/new.bin", game},
        {"disk/trim.smd", Trimmed(paddedSmd, 1)},
        {"disk/collection/one.bin", game},
        {"disk/collection/two.bin", padded},
    };
    for (const auto& [name, bytes] : held) {
        SCOPED_TRACE(name);
        Bytes found = fixture::ReadFile(folder / name);
        EXPECT_EQ(found.size(), bytes.size());
        EXPECT_TRUE(found == bytes);
    }
}

}  // namespace
