// Every failure says which file and why: beside the unchanged text on
// standard output, one line "Zelmorf: PATH: reason" on standard error, the
// path as given and the reason as the system words it; here on a read-only
// mount and a disk that fills up. (Missing files and folders, folders as
// images and a full device are transcripts.)
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "as_user.h"
#include "convert_kit.h"
#include "files_kit.h"
#include "fixture.h"
#include "run.h"

namespace {

using fixture::Bytes;

// A destination that may not be written. Root passes every permission
// check, so as root the destination lies on a read-only bind mount instead
// of being a read-only file.
TEST(ErrorLine, ADestinationThatMayNotBeWritten) {
    run::TempFolder folder;
    files::Mounts mounts;
    fixture::WriteFile(folder / "game.smd", fixture::ToSmd(fixture::Game(3)));
    std::filesystem::create_directory(folder / "images");
    Bytes earlier(1000, 0x42);
    fixture::WriteFile(folder / "images/out.bin", earlier);
    std::string dest, output, errors;
    int status;
    if (geteuid() == 0) {
        std::filesystem::create_directory(folder / "ro");
        std::string why = mounts.ReadOnlyBind(folder / "images", folder / "ro");
        if (!why.empty()) GTEST_SKIP() << "as root only a read-only mount refuses a write, but " << why;
        dest = "ro/out.bin";
        output = "Runtime error 150 at 0001:0000.\n";
        errors = "Zelmorf: ro/out.bin: Read-only file system\n";
        status = 150;
    } else {
        ASSERT_EQ(chmod((folder / "images/out.bin").c_str(), 0444), 0);
        dest = "images/out.bin";
        output = "Runtime error 005 at 0001:0000.\n";
        errors = "Zelmorf: images/out.bin: Permission denied\n";
        status = 5;
    }
    run::Result result = run::Zelmorf({"SB", "game.smd", dest}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Output, run::Banner + output);
    EXPECT_EQ(result.Errors, errors);
    EXPECT_EQ(result.Status, status);
    EXPECT_TRUE(fixture::ReadFile(folder / "images/out.bin") == earlier);
    EXPECT_EQ(fixture::NamesIn(folder / "images"), std::vector<std::string>{"out.bin"});
}

// A file the user may not write, in a folder where the user may make files:
// the result must not get round the file by taking its name in a rename.
TEST(ErrorLine, AReadOnlyDestinationInAWritableFolder) {
    run::TempFolder folder;
    fixture::WriteFile(folder / "game.smd", fixture::ToSmd(fixture::Game(3)));
    std::filesystem::create_directory(folder / "images");
    Bytes earlier(1000, 0x42);
    fixture::WriteFile(folder / "images/out.bin", earlier);
    ASSERT_EQ(chmod((folder / "images/out.bin").c_str(), 0444), 0);
    ASSERT_EQ(chmod((folder / "images").c_str(), 0777), 0);
    run::Result result = run::ZelmorfAsUser(folder, {"SB", "game.smd", "images/out.bin"});
    EXPECT_EQ(result.Output, run::Banner + "Runtime error 005 at 0001:0000.\n");
    EXPECT_EQ(result.Errors, "Zelmorf: images/out.bin: Permission denied\n");
    EXPECT_EQ(result.Status, 5);
    EXPECT_TRUE(fixture::ReadFile(folder / "images/out.bin") == earlier);
    EXPECT_EQ(fixture::NamesIn(folder / "images"), std::vector<std::string>{"out.bin"});
}

// A disk that fills up during the conversion takes what fits and then
// refuses the rest; the reason is the full disk, whichever write finds it:
// the one that is refused whole (the BIN result's blocks fill the disk
// exactly), or the one cut short (the SMD result's header record shifts
// every block).
TEST(ErrorLine, ADiskThatFillsUp) {
    struct Fill {
        const char* Mode;
        std::string Source;
        Bytes Image;
    };
    Bytes game = fixture::Game(24);
    const Fill fills[] = {
        {"SB", "game.smd", fixture::ToSmd(game)},
        {"BS", "game.bin", game},
    };
    for (const Fill& fill : fills) {
        SCOPED_TRACE(fill.Mode);
        run::TempFolder folder;
        files::Mounts mounts;
        fixture::WriteFile(folder / fill.Source, fill.Image);
        std::filesystem::create_directory(folder / "small");
        std::string why = mounts.Tmpfs(64 * 1024, folder / "small");
        if (!why.empty()) GTEST_SKIP() << why;
        const Bytes old(8192, 0xA5);  // what the destination held before
        fixture::WriteFile(folder / "small/out", old);

        run::Result result =
            run::Zelmorf({fill.Mode, fill.Source, "small/out"}, std::nullopt, folder.Path());
        EXPECT_EQ(result.Errors, "Zelmorf: small/out: No space left on device\n");
        EXPECT_EQ(result.Status, 101);
        // The location names the first record that was not written whole,
        // somewhere inside the result; the result is not kept, and the
        // destination holds what it held.
        const std::string start = "Runtime error 101 at 0005:";
        std::size_t at = result.Output.rfind(start);
        ASSERT_NE(at, std::string::npos) << result.Output;
        long record = std::stol(result.Output.substr(at + start.size(), 4), nullptr, 16);
        EXPECT_GT(record, 0);
        EXPECT_LT(record * 512, static_cast<long>(fill.Image.size()));
        EXPECT_EQ(result.Output.substr(at + start.size() + 4), ".\n");
        EXPECT_TRUE(fixture::ReadFile(folder / "small/out") == old);
        EXPECT_EQ(fixture::NamesIn(folder / "small"), std::vector<std::string>{"out"});
    }
}

}  // namespace
