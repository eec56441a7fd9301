// The report's trim says "Removing" only once it can remove: the new file
// that the cut copy goes into is made, and its room on the disk reserved,
// before the line. A folder that takes no new file, or a disk without room
// for the copy, stops the run with the failing call's "Runtime error" line
// in place of the cut's, and the image stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "as_user.h"
#include "files_kit.h"
#include "fixture.h"
#include "games.h"
#include "run.h"

namespace {

using fixture::Bytes;
using Names = std::vector<std::string>;

const std::string Question = "Do you want me to remove garbage (Yes/No) ? ";

// A writable image in a folder where no new file may be made.
TEST(TrimRoom, AFolderThatTakesNoNewFileStopsBeforeRemoving) {
    run::TempFolder folder;
    const Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    std::filesystem::create_directory(folder / "shut");
    fixture::WriteFile(folder / "shut/game.smd", smd);
    ASSERT_EQ(chmod((folder / "shut/game.smd").c_str(), 0666), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((folder / "shut/game.smd").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod((folder / "shut").c_str(), 0555), 0);
    run::Result result = run::ZelmorfAsUser(folder, {"shut/game.smd"}, "yes\n");
    chmod((folder / "shut").c_str(), 0755);
    EXPECT_TRUE(result.Output.ends_with(Question + "yes\n\nRuntime error 005 at 0001:0000.\n")) << result.Output;
    EXPECT_EQ(result.Output.find("Removing"), std::string::npos);
    EXPECT_EQ(result.Errors, "Zelmorf: shut: Permission denied\n");
    EXPECT_EQ(result.Status, 5);
    EXPECT_TRUE(fixture::ReadFile(folder / "shut/game.smd") == smd);
    EXPECT_EQ(fixture::NamesIn(folder / "shut"), Names{"game.smd"});
}

// A disk that holds the image and has less room left than its cut copy
// takes: the reservation fails with the full disk's code.
TEST(TrimRoom, ADiskWithoutRoomForTheCopyStopsBeforeRemoving) {
    run::TempFolder folder;
    const Bytes smd = fixture::ToSmd(fixture::PaddedGame());  // 3 Mbit, 1 of them the game's
    std::filesystem::create_directory(folder / "disk");
    files::Mounts mounts;
    std::string why = mounts.Tmpfs(smd.size() + 4096 + 64 * 1024, folder / "disk");
    if (!why.empty()) GTEST_SKIP() << why;
    fixture::WriteFile(folder / "disk/game.smd", smd);
    run::Result result = run::Zelmorf({"disk/game.smd"}, "yes\n", folder.Path());
    EXPECT_TRUE(result.Output.ends_with(Question + "yes\n\nRuntime error 101 at 0005:0000.\n")) << result.Output;
    EXPECT_EQ(result.Output.find("Removing"), std::string::npos);
    EXPECT_EQ(result.Errors, "Zelmorf: disk/game.smd: No space left on device\n");
    EXPECT_EQ(result.Status, 101);
    EXPECT_TRUE(fixture::ReadFile(folder / "disk/game.smd") == smd);
    EXPECT_EQ(fixture::NamesIn(folder / "disk"), Names{"game.smd"});
}

}  // namespace
