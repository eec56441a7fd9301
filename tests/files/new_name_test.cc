// A result that takes a name which held nothing takes it only while it still
// holds nothing: a file put there meanwhile is refused, never replaced.
// Where the file system cannot rename so (renameat2 without
// RENAME_NOREPLACE gives EINVAL, as a FUSE pool's does), the result takes
// the name as a second name, by a hard link, which refuses such a file as
// well, and its first name goes. Where the file system has no hard links
// either (FAT, exFAT), it renames plainly. The fault injector makes the
// renameat2 fail so.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "files_kit.h"
#include "fixture.h"
#include "injection.h"
#include "run.h"
#include "tools.h"

namespace {

using fixture::Bytes;
using Names = std::vector<std::string>;

// The calls on the result's names, as "kind result errno", in order.
std::vector<std::string> NamingCalls(const std::string& log) {
    std::vector<std::string> calls;
    for (const faults::Call& call : faults::ReadLog(log))
        if (call.Kind == "rename" || call.Kind == "link" || call.Kind == "unlink")
            calls.push_back(call.Kind + " " + std::to_string(call.Result) + " " + std::to_string(call.Errno));
    return calls;
}

// The injection that fails the first rename in folder with EINVAL.
faults::Injection WithoutNoReplace(const std::string& folder, const std::string& log) {
    faults::Injection injection;
    injection.Folder = folder;
    injection.Kinds = "rename";
    injection.Call = 1;
    injection.Errno = EINVAL;
    injection.Log = log;
    return injection;
}

const std::string Linked = "link 0 0", Unlinked = "unlink 0 0";
const std::string NoReplace = "rename -1 " + std::to_string(EINVAL);

TEST(NewName, WithoutNoReplaceIsTakenByAHardLink) {
    run::TempFolder folder, logs;
    const Bytes game = fixture::MakeImage(3 * fixture::Block);
    fixture::WriteFile(folder / "game.smd", fixture::ToSmd(game));
    faults::Injection injection = WithoutNoReplace(folder.Path(), logs / "calls.log");
    run::Result result = run::Program({run::ZelmorfPath(), "SB", folder / "game.smd", folder / "new.bin"},
                                      std::nullopt, "", faults::Environment(injection));
    EXPECT_EQ(result.Status, 0) << result.Output << result.Errors;
    EXPECT_TRUE(fixture::ReadFile(folder / "new.bin") == game);
    EXPECT_EQ(fixture::NamesIn(folder.Path()), (Names{"game.smd", "new.bin"}));
    EXPECT_EQ(NamingCalls(injection.Log), (std::vector<std::string>{NoReplace, Linked, Unlinked}));
}

// A FUSE pool of disks (mergerfs) knows no RENAME_NOREPLACE itself: the
// link is what takes the name there.
TEST(NewName, OnAPoolOfDisksIsTakenByAHardLink) {
    run::TempFolder folder, logs;
    for (const char* name : {"disk", "pool"}) std::filesystem::create_directory(folder / name);
    files::Mounts mounts;
    std::string why = mounts.Pool(folder / "disk", folder / "pool");
    if (!why.empty()) GTEST_SKIP() << why;
    const Bytes game = fixture::MakeImage(3 * fixture::Block);
    fixture::WriteFile(folder / "pool/game.smd", fixture::ToSmd(game));
    faults::Injection watched;
    watched.Folder = folder / "pool";
    watched.Log = logs / "calls.log";
    run::Result result = run::Program({run::ZelmorfPath(), "SB", folder / "pool/game.smd", folder / "pool/new.bin"},
                                      std::nullopt, "", faults::Environment(watched));
    EXPECT_EQ(result.Status, 0) << result.Output << result.Errors;
    EXPECT_TRUE(fixture::ReadFile(folder / "pool/new.bin") == game);
    EXPECT_EQ(fixture::NamesIn(folder / "disk"), (Names{"game.smd", "new.bin"}));
    EXPECT_EQ(NamingCalls(watched.Log), (std::vector<std::string>{NoReplace, Linked, Unlinked}));
}

// The run is held at the renameat2 that will fail while another program
// puts its own file at the name: the link finds it there, and the run
// leaves it alone.
TEST(NewName, AFilePutThereMeanwhileIsRefusedWithoutNoReplace) {
    run::TempFolder folder, logs;
    fixture::WriteFile(folder / "game.smd", fixture::ToSmd(fixture::MakeImage(3 * fixture::Block)));
    faults::HeldCall held;
    faults::Injection injection = faults::HeldAt(held, folder.Path(), "rename", 1);
    injection.Errno = EINVAL;
    injection.Log = logs / "calls.log";
    pid_t pid = files::StartQuietly({run::ZelmorfPath(), "SB", folder / "game.smd", folder / "new.bin"},
                                    logs.Path(), faults::Environment(injection));
    ASSERT_TRUE(held.WaitUntilHeld());
    const Bytes theirs(777, 0x5A);
    fixture::WriteFile(folder / "new.bin", theirs);
    held.Release();
    EXPECT_EQ(files::StatusOf(pid), 1);
    Bytes screen = fixture::ReadFile(logs / "screen.txt");
    EXPECT_TRUE(std::string(screen.begin(), screen.end()).ends_with("Destination has changed during the conversion!\n"));
    EXPECT_TRUE(fixture::ReadFile(folder / "new.bin") == theirs);
    EXPECT_EQ(fixture::NamesIn(folder.Path()), (Names{"game.smd", "new.bin"}));
    EXPECT_EQ(NamingCalls(injection.Log),
              (std::vector<std::string>{NoReplace, "link -1 " + std::to_string(EEXIST), Unlinked}));
}

// FAT and exFAT have no hard links: the link is refused, and the plain
// rename gives the name. A kernel without FAT has exFAT through FUSE, which
// refuses RENAME_NOREPLACE and links of its own accord.
TEST(NewName, OnFatWithoutNoReplaceIsTakenByAPlainRename) {
    run::TempFolder folder, logs;
    std::filesystem::create_directory(folder / "card");
    auto card = std::make_unique<files::Disk>("vfat", folder / "card.img", 16 << 20, folder / "card");
    if (!card->Unavailable().empty()) {
        card.reset();
        card = std::make_unique<files::Disk>("exfat", folder / "card.img", 16 << 20, folder / "card");
    }
    if (!card->Skip().empty()) SKIP_OR_FAIL_IN_CI(card->Skip());
    ASSERT_EQ(card->Failure(), "");
    const Bytes game = fixture::MakeImage(3 * fixture::Block);
    fixture::WriteFile(folder / "card/game.smd", fixture::ToSmd(game));
    faults::Injection injection = WithoutNoReplace(folder / "card", logs / "calls.log");
    run::Result result = run::Program({run::ZelmorfPath(), "SB", folder / "card/game.smd", folder / "card/new.bin"},
                                      std::nullopt, "", faults::Environment(injection));
    EXPECT_EQ(result.Status, 0) << result.Output << result.Errors;
    EXPECT_EQ(result.Errors, "");
    EXPECT_TRUE(fixture::ReadFile(folder / "card/new.bin") == game);
    EXPECT_EQ(fixture::NamesIn(folder / "card"), (Names{"game.smd", "new.bin"}));
    EXPECT_EQ(NamingCalls(injection.Log),
              (std::vector<std::string>{NoReplace, "link -1 " + std::to_string(EPERM), "rename 0 0"}));
}

}  // namespace
