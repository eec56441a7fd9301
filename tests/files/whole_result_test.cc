// A conversion gives its whole result or changes nothing: the result is
// written into a new file beside the destination and takes its name only at
// the end. These runs show what that means where it matters: the source
// reached by another road (an overlay, a FUSE pool of disks) is refused
// before anything is written; two runs into one name never mix; a run that
// fails, is interrupted or is ended by a signal leaves the destination as it
// was and no other file; the destination's permission bits, a link and the
// other names of a hard-linked file are kept as such tools keep them.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "as_user.h"
#include "convert_kit.h"
#include "files_kit.h"
#include "fixture.h"
#include "games.h"
#include "injection.h"
#include "run.h"
#include "tools.h"

namespace {

using fixture::Bytes;

const std::string Question = "Do you want me to remove garbage (Yes/No) ? ";
const std::string SameFile = "Source and destination are the same file!\n";
const std::string Changed = "Destination has changed during the conversion!\n";

using Names = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The source by another road: an overlay shows its upper layer's files on
// another device with the same inode numbers; a pool of disks shows them on
// another device with inodes of its own, but their length and modification
// time to the nanosecond.

// Disk is the folder where the files lie, View the same folder by the
// other road.
struct Road {
    const char* What;
    const char* Disk;
    const char* View;
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.What; }

class OtherRoad : public testing::TestWithParam<Road> {
  protected:
    void SetUp() override {
        const Road& road = GetParam();
        std::string why;
        if (std::string(road.View) == "merged") {
            for (const char* name : {"lower", "upper", "work", "merged"})
                std::filesystem::create_directory(folder / name);
            why = mounts.Overlay(folder / "lower", folder / "upper", folder / "work", folder / "merged");
        } else {
            for (const char* name : {"disk", "pool"}) std::filesystem::create_directory(folder / name);
            why = mounts.Pool(folder / "disk", folder / "pool");
        }
        if (!why.empty()) GTEST_SKIP() << why;
    }

    std::string OnDisk(const std::string& name) const { return std::string(GetParam().Disk) + "/" + name; }
    std::string InView(const std::string& name) const { return std::string(GetParam().View) + "/" + name; }

    run::TempFolder folder;
    files::Mounts mounts;
};

TEST_P(OtherRoad, TheSourceIsRefusedAsDestinationBothWays) {
    const Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    fixture::WriteFile(folder / OnDisk("game.smd"), smd);
    const std::string disk = OnDisk("game.smd"), view = InView("game.smd");
    for (const auto& [from, to] : {std::pair{disk, view}, std::pair{view, disk}}) {
        SCOPED_TRACE(from + " into " + to);
        for (const modes::Mode& mode : modes::FromLayout(modes::Layout::Smd)) {
            run::Result result = run::Zelmorf({mode.Word, from, to}, std::nullopt, folder.Path());
            EXPECT_EQ(result.Output, run::Banner + SameFile);
            EXPECT_EQ(result.Status, 1);
            EXPECT_TRUE(fixture::ReadFile(folder / disk) == smd);
            EXPECT_EQ(fixture::NamesIn(folder / GetParam().Disk), Names{"game.smd"});
        }
    }
}

// Two runs into one destination, one by each road: the first has its result
// ready and waits at the question while the second puts its own in place.
// The name holds the second's whole result; the first keeps nothing and
// says why.
TEST_P(OtherRoad, TwoRunsByTwoRoadsLeaveOneWholeResult) {
    Bytes padded = fixture::PaddedGame(), other = fixture::Game(16);
    fixture::WriteFile(folder / "game.bin", padded);
    fixture::WriteFile(folder / "other.bin", other);
    fixture::WriteFile(folder / OnDisk("out.smd"), fixture::ToSmd(fixture::Game(1)));

    run::LiveRun first({run::ZelmorfPath(), "BS", "game.bin", OnDisk("out.smd")}, folder.Path());
    std::string asked = first.ReadUntil(Question);
    ASSERT_TRUE(asked.ends_with(Question)) << asked;
    run::Result second = run::Zelmorf({"BS", "other.bin", InView("out.smd")}, std::nullopt, folder.Path());
    EXPECT_EQ(second.Status, 0) << second.Output;
    first.Type("no\n");
    run::Result firstEnd = first.Finish();
    EXPECT_TRUE(firstEnd.Output.ends_with(Question + "no\n\n" + Changed)) << firstEnd.Output;
    EXPECT_EQ(firstEnd.Status, 1);
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / OnDisk("out.smd")), fixture::ToSmd(other)));
    EXPECT_EQ(fixture::NamesIn(folder / GetParam().Disk), Names{"out.smd"});
}

INSTANTIATE_TEST_SUITE_P(Mounted, OtherRoad,
                         testing::Values(Road{"Overlay", "upper", "merged"}, Road{"Pool", "disk", "pool"}),
                         [](const testing::TestParamInfo<Road>& info) { return info.param.What; });

// ---------------------------------------------------------------------------
// What a replaced destination keeps.

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info.st_mode;
}

TEST(WholeResult, KeepsThePermissionBitsOfTheFileItReplaces) {
    run::TempFolder folder;
    Bytes image = fixture::Game(2);
    fixture::WriteFile(folder / "game.bin", image);
    for (mode_t bits : {0600, 0640, 0604, 0755}) {
        SCOPED_TRACE(bits);
        fixture::WriteFile(folder / "out.smd", fixture::ToSmd(fixture::Game(1)));
        ASSERT_EQ(chmod((folder / "out.smd").c_str(), bits), 0);
        run::Result result = run::Zelmorf({"BS", "game.bin", "out.smd"}, std::nullopt, folder.Path());
        EXPECT_EQ(result.Status, 0) << result.Output;
        EXPECT_EQ(ModeOf(folder / "out.smd") & 07777, bits);
        EXPECT_TRUE(fixture::ReadFile(folder / "out.smd") == fixture::ToSmd(image));
    }
    // A new name gets what any new file gets.
    mode_t mask = umask(0);
    umask(mask);
    run::Result fresh = run::Zelmorf({"BS", "game.bin", "new.smd"}, std::nullopt, folder.Path());
    EXPECT_EQ(fresh.Status, 0);
    EXPECT_EQ(ModeOf(folder / "new.smd") & 07777, 0666 & ~mask);
}

// Another name of the old file keeps the old content: the destination's
// name gets a new file, as rsync and sed -i give it.
TEST(WholeResult, AnotherNameOfTheOldFileKeepsItsContent) {
    run::TempFolder folder;
    Bytes image = fixture::Game(2), old = fixture::ToSmd(fixture::Game(1));
    fixture::WriteFile(folder / "game.bin", image);
    fixture::WriteFile(folder / "out.smd", old);
    ASSERT_EQ(link((folder / "out.smd").c_str(), (folder / "copy.smd").c_str()), 0);
    run::Result result = run::Zelmorf({"BS", "game.bin", "out.smd"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_TRUE(fixture::ReadFile(folder / "out.smd") == fixture::ToSmd(image));
    EXPECT_TRUE(fixture::ReadFile(folder / "copy.smd") == old);
}

// A file the user may write in a folder where no new file may be made: the
// run stops at the making of the new file, with its code and reason, which
// name the folder that refused it, and nothing has changed.
TEST(WholeResult, AFolderThatTakesNoNewFileStopsBeforeAnythingChanges) {
    run::TempFolder folder;
    Bytes image = fixture::Game(2), old = fixture::ToSmd(fixture::Game(1));
    fixture::WriteFile(folder / "game.bin", image);
    std::filesystem::create_directory(folder / "shut");
    fixture::WriteFile(folder / "shut/out.smd", old);
    ASSERT_EQ(chmod((folder / "shut/out.smd").c_str(), 0666), 0);
    // The user's own file, which the new file could keep whole.
    if (geteuid() == 0) {
        ASSERT_EQ(chown((folder / "shut/out.smd").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod((folder / "shut").c_str(), 0555), 0);
    run::Result result = run::ZelmorfAsUser(folder, {"BS", "game.bin", "shut/out.smd"});
    chmod((folder / "shut").c_str(), 0755);
    EXPECT_EQ(result.Output, run::Banner + "Runtime error 005 at 0001:0000.\n");
    EXPECT_EQ(result.Errors, "Zelmorf: shut: Permission denied\n");
    EXPECT_EQ(result.Status, 5);
    EXPECT_TRUE(fixture::ReadFile(folder / "shut/out.smd") == old);
    EXPECT_EQ(fixture::NamesIn(folder / "shut"), Names{"out.smd"});
}

// ---------------------------------------------------------------------------
// Runs that end before their result is whole.

// A signal that ends the program while it asks, with the result ready: the
// result goes with the program, and the destination is as it was.
TEST(WholeResult, AnEndingSignalLeavesTheDestinationAsItWas) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        for (bool existing : {true, false}) {
            run::TempFolder folder;
            Bytes old = fixture::ToSmd(fixture::Game(1));
            fixture::WriteFile(folder / "game.bin", fixture::PaddedGame());
            if (existing) fixture::WriteFile(folder / "out.smd", old);
            run::LiveRun program({run::ZelmorfPath(), "BS", "game.bin", "out.smd"}, folder.Path());
            std::string asked = program.ReadUntil(Question);
            ASSERT_TRUE(asked.ends_with(Question)) << asked;
            program.Signal(signal);
            run::Result result = program.Finish();
            EXPECT_EQ(result.Status, signal == SIGINT ? 255 : 128 + signal);
            if (existing) {
                EXPECT_TRUE(fixture::ReadFile(folder / "out.smd") == old);
            }
            Names left = existing ? Names{"game.bin", "out.smd"} : Names{"game.bin"};
            EXPECT_EQ(fixture::NamesIn(folder.Path()), left);
        }
    }
}

// An ending signal from the moment the new file is made: held at the call
// that makes it, or at the first change of its attributes, the program gets
// SIGTERM and is let go; the new file goes with it.
TEST(WholeResult, AnEndingSignalAtTheNewFilesBirthLeavesNothing) {
    struct Birth {
        const char* What;
        std::string Kinds;  // the kind of the call held
        bool First;         // the first call of the kind; else the open of the new file
    };
    for (const Birth& birth : {Birth{"the making of the new file", "open", false},
                               Birth{"its first change of attributes", "chmod", true}}) {
        SCOPED_TRACE(birth.What);
        run::TempFolder folder, logs;
        const Bytes old = fixture::ToSmd(fixture::Game(1));
        fixture::WriteFile(folder / "game.bin", fixture::Game(2));
        fixture::WriteFile(folder / "out.smd", old);
        const std::vector<std::string> argv{run::ZelmorfPath(), "BS", folder / "game.bin", folder / "out.smd"};
        long call = 1;
        if (!birth.First) {
            // Which open makes the new file, from a run that is let through.
            faults::Injection watched;
            watched.Folder = folder.Path();
            watched.Kinds = birth.Kinds;
            watched.Log = logs / "calls.log";
            ASSERT_EQ(run::Program(argv, std::nullopt, "", faults::Environment(watched)).Status, 0);
            call = 0;
            for (const faults::Call& made : faults::ReadLog(watched.Log))
                if (made.Path.find("/.out.smd.") != std::string::npos && call == 0) call = made.Number;
            ASSERT_GT(call, 0);
            fixture::WriteFile(folder / "out.smd", old);
        }
        faults::HeldCall held;
        pid_t pid = files::StartQuietly(argv, logs.Path(),
                                        faults::Environment(faults::HeldAt(held, folder.Path(), birth.Kinds, call)));
        ASSERT_TRUE(held.WaitUntilHeld());
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        held.Release();
        EXPECT_EQ(files::StatusOf(pid), 128 + SIGTERM);
        EXPECT_EQ(fixture::NamesIn(folder.Path()), (Names{"game.bin", "out.smd"}));
        EXPECT_TRUE(fixture::ReadFile(folder / "out.smd") == old);
    }
}

// A folder that takes new files but lets none take another's name: an
// append-only folder (chattr +a) on an ext4 file system of its own. Every
// kind of run is refused before anything is written, naming the folder;
// today's runs would have left a whole copy there that not even root could
// remove.
TEST(WholeResult, AnAppendOnlyFolderIsRefusedBeforeAnythingIsWritten) {
    run::TempFolder folder;
    std::filesystem::create_directory(folder / "disk");
    files::Disk disk("ext4", folder / "disk.img", 32 << 20, folder / "disk");
    if (!disk.Skip().empty()) SKIP_OR_FAIL_IN_CI(disk.Skip());
    ASSERT_EQ(disk.Failure(), "");
    REQUIRE_TOOL("chattr", "e2fsprogs");
    const Bytes game = fixture::Game(2), old = fixture::ToSmd(fixture::Game(1));
    const Bytes padded = fixture::ToSmd(fixture::PaddedGame());
    std::filesystem::create_directory(folder / "disk/box");
    fixture::WriteFile(folder / "disk/box/game.bin", game);
    fixture::WriteFile(folder / "disk/box/out.smd", old);
    fixture::WriteFile(folder / "disk/box/trim.smd", padded);
    ASSERT_EQ(run::Program({"chattr", "+a", folder / "disk/box"}).Status, 0);

    const std::string reason =
        "Zelmorf: disk/box: Operation not permitted: the folder is append-only, no file in it can be renamed\n";
    const std::string stop = "Runtime error 005 at 0001:0000.\n";
    struct Refused {
        std::vector<std::string> Args;
        std::string Input, Ending;
        int Status;
    };
    const Refused runs[] = {
        {{"BS", "disk/box/game.bin", "disk/box/out.smd"}, "", run::Banner + stop, 5},
        {{"BS", "disk/box/game.bin", "disk/box/new.smd"}, "", run::Banner + stop, 5},
        {{"disk/box/trim.smd"}, "yes\n", Question + "yes\n\n" + stop, 5},
        {{"--to", "smd", "disk/box/game.bin"}, "",
         "failed (Runtime error 005 at 0001:0000): Operation not permitted: the folder is append-only, no file in "
         "it can be renamed\n",
         2},
    };
    for (const Refused& refused : runs) {
        SCOPED_TRACE(refused.Args[0]);
        run::Result result = run::Zelmorf(refused.Args, refused.Input, folder.Path());
        EXPECT_NE(result.Output.find(refused.Ending), std::string::npos) << result.Output;
        EXPECT_EQ(result.Errors, reason);
        EXPECT_EQ(result.Status, refused.Status);
        EXPECT_EQ(fixture::NamesIn(folder / "disk/box"), (Names{"game.bin", "out.smd", "trim.smd"}));
        EXPECT_TRUE(fixture::ReadFile(folder / "disk/box/out.smd") == old);
        EXPECT_TRUE(fixture::ReadFile(folder / "disk/box/trim.smd") == padded);
    }
}

}  // namespace
