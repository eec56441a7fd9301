// Images that others touch while the program has them: replaced or rewritten
// while the trimming question waits, locked by another program, on a
// read-only mount, and on an overlay whose lower layer must never be copied
// up by a mere report. An image is opened for writing only when a trim has
// been agreed to, and cut only while it is still the file that was measured.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_kit.h"
#include "fixture.h"
#include "games.h"
#include "injection.h"
#include "modes.h"
#include "run.h"

namespace {

using fixture::Bytes;

const std::string Question = "Do you want me to remove garbage (Yes/No) ? ";
constexpr std::uint32_t WriteEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;


// A complete image of mbit Mbit, with no garbage, its bytes shifted by
// shift so that it differs from every other image of the tests.
Bytes CompleteSmd(std::size_t mbit, std::uint8_t shift) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(mbit);
    cartridge.Name1 = "ANOTHER GAME";
    Bytes image = fixture::MakeImage(mbit * fixture::Mbit, cartridge);
    for (std::size_t n = 0x200; n < image.size(); n++) image[n] = static_cast<std::uint8_t>(image[n] + shift);
    return fixture::ToSmd(image);
}

struct stat StatusOf(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info;
}

void SetModificationTime(const std::string& path, const timespec& when) {
    timespec times[2] = {{0, UTIME_OMIT}, when};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

// ---------------------------------------------------------------------------
// An image replaced while the question waits.

// Ways another program puts a new image where the old one was; each returns
// the bytes that the name then holds.
Bytes RenamedOver(const std::string& path) {
    Bytes fresh = CompleteSmd(4, 1);
    fixture::WriteFile(path + ".new", fresh);
    if (rename((path + ".new").c_str(), path.c_str()) != 0) throw std::runtime_error("rename");
    return fresh;
}

// As cp -p would leave it: the same length and modification time as the old
// image, but another file.
Bytes RenamedOverWithTheSameSizeAndTime(const std::string& path) {
    struct stat old = StatusOf(path);
    Bytes fresh = CompleteSmd(3, 2);
    fresh.resize(static_cast<std::size_t>(old.st_size), 0x5A);
    fixture::WriteFile(path + ".new", fresh);
    SetModificationTime(path + ".new", old.st_mtim);
    if (rename((path + ".new").c_str(), path.c_str()) != 0) throw std::runtime_error("rename");
    return fresh;
}

Bytes RewrittenWithAnotherSize(const std::string& path) {
    Bytes fresh = CompleteSmd(4, 3);
    fixture::WriteFile(path, fresh);  // the same file, emptied and written again
    return fresh;
}

Bytes RewrittenWithTheSameSize(const std::string& path) {
    struct stat old = StatusOf(path);
    Bytes fresh = CompleteSmd(3, 4);
    fresh.resize(static_cast<std::size_t>(old.st_size), 0x5A);
    fixture::WriteFile(path, fresh);
    // Clearly later than the old time, whatever the clock's steps.
    SetModificationTime(path, {old.st_mtim.tv_sec + 5, old.st_mtim.tv_nsec});
    return fresh;
}

// As cp --preserve=timestamps or rsync -t --inplace leave it: the same
// file, rewritten with the same length, its old modification time put back.
// Only the change time, which no tool can set, tells.
Bytes RewrittenWithTheSameSizeAndTime(const std::string& path) {
    struct stat old = StatusOf(path);
    // The file system's clock may move in steps of milliseconds: the rewrite
    // waits until a file changed now gets a later change time than the image.
    std::string probe = path + ".clock";
    for (struct stat now = old; now.st_ctim.tv_sec == old.st_ctim.tv_sec &&
                                now.st_ctim.tv_nsec == old.st_ctim.tv_nsec;
         now = StatusOf(probe))
        fixture::WriteFile(probe, {1});
    std::remove(probe.c_str());
    Bytes fresh = CompleteSmd(3, 5);
    fresh.resize(static_cast<std::size_t>(old.st_size), 0x5A);
    fixture::WriteFile(path, fresh);
    SetModificationTime(path, old.st_mtim);
    return fresh;
}

struct Replacement {
    const char* What;
    Bytes (*Replace)(const std::string& path);
};

const Replacement Replacements[] = {
    {"renamed over", RenamedOver},
    {"renamed over with the same size and time", RenamedOverWithTheSameSizeAndTime},
    {"rewritten with another size", RewrittenWithAnotherSize},
    {"rewritten with the same size, later", RewrittenWithTheSameSize},
    {"rewritten with the same size and time", RewrittenWithTheSameSizeAndTime},
};

// The runs that offer a trim: the report of an SMD image, and each mode that
// checks its result's size (MS and BS), with their result; Image is the file
// the trim would cut. A conversion cuts its own new result, which then finds
// its name taken.
struct TrimRun {
    std::string What;
    std::vector<std::string> Args;
    std::string Image;
    std::string After;     // what the run writes after the trim: the conversion's line end
    std::string Replaced;  // what a yes writes when the image was replaced meanwhile
};

const std::string ResultRefused =
    "yes\n\nRemoving 2 Mbit of garbage!\n\nDestination has changed during the conversion!\n";

std::vector<TrimRun> TrimRuns() {
    std::vector<TrimRun> runs = {
        {"the report", {"game.smd"}, "game.smd", "", "yes\n\nFile has changed, nothing removed!\n"}};
    for (const modes::Mode& mode : modes::All())
        if (mode.ChecksSize)
            runs.push_back({mode.Word, {mode.Word, modes::FileName(mode.From), "out.smd"}, "out.smd", "\n",
                            ResultRefused});
    return runs;
}

void WriteSources(const run::TempFolder& folder) {
    Bytes padded = fixture::PaddedGame();
    fixture::WriteFile(folder / "game.smd", fixture::ToSmd(padded));
    fixture::WriteFile(folder / "game.mgd", fixture::ToMgd2(padded));
    fixture::WriteFile(folder / "game.bin", padded);
}

TEST(ReplacedImage, AYesAfterwardsRemovesNothingAndLeavesTheNewImageWhole) {
    for (const TrimRun& trim : TrimRuns()) {
        for (const Replacement& replacement : Replacements) {
            SCOPED_TRACE(std::string(trim.What) + ", image " + replacement.What);
            run::TempFolder folder;
            WriteSources(folder);
            std::vector<std::string> argv{run::ZelmorfPath()};
            argv.insert(argv.end(), trim.Args.begin(), trim.Args.end());

            run::LiveRun program(argv, folder.Path());
            std::string asked = program.ReadUntil(Question);
            ASSERT_TRUE(asked.ends_with(Question)) << asked;
            Bytes fresh = replacement.Replace(folder / trim.Image);
            program.Type("yes\n");
            run::Result result = program.Finish();

            EXPECT_EQ(result.Output.substr(asked.size()), trim.Replaced);
            EXPECT_EQ(result.Status, 1);
            EXPECT_TRUE(fixture::ReadFile(folder / trim.Image) == fresh);
        }
    }
}

// The same dialogue with the image left alone cuts it.
TEST(ReplacedImage, AnImageLeftAloneIsCut) {
    for (const TrimRun& trim : TrimRuns()) {
        SCOPED_TRACE(trim.What);
        run::TempFolder folder;
        WriteSources(folder);
        std::vector<std::string> argv{run::ZelmorfPath()};
        argv.insert(argv.end(), trim.Args.begin(), trim.Args.end());
        run::LiveRun program(argv, folder.Path());
        std::string asked = program.ReadUntil(Question);
        ASSERT_TRUE(asked.ends_with(Question)) << asked;
        program.Type("yes\n");
        run::Result result = program.Finish();
        EXPECT_EQ(result.Output.substr(asked.size()), "yes\n\nRemoving 2 Mbit of garbage!\n" + trim.After);
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(fixture::FileSize(folder / trim.Image), (256 + 1) * 512);
    }
}

// ---------------------------------------------------------------------------
// An image that another program holds.

TEST(LockedImage, TheTrimIsRefusedAndTheImageKept) {
    run::TempFolder folder;
    Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    fixture::WriteFile(folder / "game.smd", smd);
    int holder = open((folder / "game.smd").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    run::Result refused = run::Zelmorf({"game.smd"}, "yes\n", folder.Path());
    EXPECT_TRUE(refused.Output.ends_with(Question + "yes\n\nFile is in use by another program!\n"))
        << refused.Output;
    EXPECT_EQ(refused.Output.find("Removing"), std::string::npos);
    EXPECT_EQ(refused.Status, 1);
    EXPECT_TRUE(fixture::ReadFile(folder / "game.smd") == smd);

    // The report itself needs no lock, and the lock once free lets the trim go.
    close(holder);
    run::Result trimmed = run::Zelmorf({"game.smd"}, "yes\n", folder.Path());
    EXPECT_TRUE(trimmed.Output.ends_with("Removing 2 Mbit of garbage!\n")) << trimmed.Output;
    EXPECT_EQ(trimmed.Status, 0);
    EXPECT_EQ(fixture::FileSize(folder / "game.smd"), (256 + 1) * 512);
}

// Where the file system cannot lock (flock fails as on some network file
// systems), a conversion's destination and a trimmed image go on without
// the lock: the conversion, its trim and the report's trim all take place.
TEST(UnlockableFiles, AConversionAndATrimGoOnWithoutTheLock) {
    for (int error : {EOPNOTSUPP, ENOLCK}) {
        SCOPED_TRACE(std::strerror(error));
        run::TempFolder folder;
        fixture::WriteFile(folder / "game.bin", fixture::PaddedGame());
        fixture::WriteFile(folder / "image.smd", fixture::ToSmd(fixture::PaddedGame()));
        faults::Injection injection;
        injection.Folder = folder.Path();
        injection.NoLocks = error;
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"BS", "game.bin", "game.smd"}, {"image.smd"}}) {
            std::vector<std::string> argv{run::ZelmorfPath()};
            argv.insert(argv.end(), args.begin(), args.end());
            run::Result result = run::Program(argv, "yes\n", folder.Path(), faults::Environment(injection));
            EXPECT_EQ(result.Status, 0) << result.Output;
            EXPECT_NE(result.Output.find("Removing 2 Mbit of garbage!\n"), std::string::npos) << result.Output;
            EXPECT_EQ(result.Errors, "");
        }
        EXPECT_EQ(fixture::FileSize(folder / "game.smd"), (256 + 1) * 512);
        EXPECT_EQ(fixture::FileSize(folder / "image.smd"), (256 + 1) * 512);
    }
}

// ---------------------------------------------------------------------------
// Images on mounts that must not be written.

// The events that the image gets must show the program reading it (the
// watch works) and nothing that writes.
void ExpectReadOnly(files::Watch& watch) {
    std::uint32_t seen = watch.Seen();
    EXPECT_TRUE(seen & IN_OPEN) << "the watch saw " << files::EventNames(seen);
    EXPECT_TRUE(seen & IN_CLOSE_NOWRITE) << "the watch saw " << files::EventNames(seen);
    EXPECT_EQ(seen & WriteEvents, 0u) << "the watch saw " << files::EventNames(seen);
}

// On an ordinary writable folder, a report answered no, and every
// conversion's source, are only ever opened for reading: the image gets no
// event of a write, so backup and sync tools that watch it see nothing.
TEST(WritableImage, AReportOrAConversionOpensItForReadingOnly) {
    run::TempFolder folder;
    Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    fixture::WriteFile(folder / "game.smd", smd);
    const std::vector<std::vector<std::string>> runs = {
        {"game.smd"}, {"SB", "game.smd", "out.bin"}, {"SM", "game.smd", "out.mgd"}};
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[0]);
        files::Watch watch(folder / "game.smd");
        ASSERT_EQ(watch.Error(), "");
        run::Result result = run::Zelmorf(args, "no\n", folder.Path());
        EXPECT_EQ(result.Status, 0) << result.Output;
        ExpectReadOnly(watch);
        EXPECT_TRUE(fixture::ReadFile(folder / "game.smd") == smd);
    }
}

// The image in images/, seen through ro/, a read-only bind mount of it.
class ReadOnlyMount : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(folder / "images");
        std::filesystem::create_directory(folder / "ro");
        fixture::WriteFile(folder / "images/game.smd", smd);
        std::string why = mounts.ReadOnlyBind(folder / "images", folder / "ro");
        if (!why.empty()) GTEST_SKIP() << why;
    }
    run::TempFolder folder;
    files::Mounts mounts;
    const Bytes smd = fixture::ToSmd(fixture::PaddedGame());
};

TEST_F(ReadOnlyMount, TheReportAnsweredNoWritesNothing) {
    files::Watch watch(folder / "ro/game.smd");
    ASSERT_EQ(watch.Error(), "");
    run::Result result = run::Zelmorf({"ro/game.smd"}, "no\n", folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_NE(result.Output.find("File Format    : Super Magic Drive\n"), std::string::npos);
    EXPECT_TRUE(result.Output.ends_with(Question + "no\n")) << result.Output;
    EXPECT_EQ(result.Errors, "");
    ExpectReadOnly(watch);
    EXPECT_TRUE(fixture::ReadFile(folder / "images/game.smd") == smd);
}

TEST_F(ReadOnlyMount, AcceptingTheTrimStopsAtTheOpeningForWriting) {
    run::Result result = run::Zelmorf({"ro/game.smd"}, "yes\n", folder.Path());
    EXPECT_TRUE(result.Output.ends_with(Question + "yes\nRuntime error 150 at 000A:0000.\n"))
        << result.Output;
    EXPECT_EQ(result.Output.find("Removing"), std::string::npos);
    EXPECT_EQ(result.Status, 150);
    EXPECT_EQ(result.Errors, "Zelmorf: ro/game.smd: Read-only file system\n");
    EXPECT_TRUE(fixture::ReadFile(folder / "images/game.smd") == smd);
}

// An overlay copies a file up into its upper layer at the first opening for
// writing. A report or a conversion from the image leaves the upper layer
// empty; only an accepted trim copies the image up, and cuts the copy.
class OverlayImage : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"lower", "upper", "work", "merged"})
            std::filesystem::create_directory(folder / name);
        fixture::WriteFile(folder / "lower/game.smd", smd);
        std::string why =
            mounts.Overlay(folder / "lower", folder / "upper", folder / "work", folder / "merged");
        if (!why.empty()) GTEST_SKIP() << why;
    }
    run::TempFolder folder;
    files::Mounts mounts;
    const Bytes smd = fixture::ToSmd(fixture::PaddedGame());
};

TEST_F(OverlayImage, AReportOrAConversionCopiesNothingUp) {
    struct Command {
        std::vector<std::string> Args;
        int Status;
    };
    const Command commands[] = {
        {{"merged/game.smd"}, 0},
        {{"SB", "merged/game.smd", "out.bin"}, 0},
        {{"SM", "merged/game.smd", "out.mgd"}, 0},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.Args.size() == 1 ? "the report" : command.Args[0]);
        files::Watch watch(folder / "merged/game.smd");
        ASSERT_EQ(watch.Error(), "");
        run::Result result = run::Zelmorf(command.Args, "no\n", folder.Path());
        EXPECT_EQ(result.Status, command.Status) << result.Output;
        EXPECT_EQ(result.Errors, "");
        EXPECT_TRUE(std::filesystem::is_empty(folder / "upper"));
        ExpectReadOnly(watch);
    }
    EXPECT_TRUE(fixture::ReadFile(folder / "lower/game.smd") == smd);
}

TEST_F(OverlayImage, OnlyAnAcceptedTrimCopiesTheImageUp) {
    run::Result result = run::Zelmorf({"merged/game.smd"}, "yes\n", folder.Path());
    EXPECT_TRUE(result.Output.ends_with("Removing 2 Mbit of garbage!\n")) << result.Output;
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(fixture::FileSize(folder / "upper/game.smd"), (256 + 1) * 512);
    EXPECT_TRUE(fixture::ReadFile(folder / "lower/game.smd") == smd);
}

}  // namespace
