// What a run over many images (--to) never writes, through the real
// program: a result's name is the first image's that would write it, so no
// image of the run writes over another's result, by whatever road two
// names reach one file (one --into for two folders, two layouts of one
// game named together, a linked folder, "a/../a", a link at the name, a
// folder that ignores case), also when the first image fails; --force
// writes over regular files alone, never a FIFO, a folder, a socket or a
// device, nor, by any road, a file the run reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files_kit.h"
#include "fixture.h"
#include "games.h"
#include "injection.h"
#include "modes.h"
#include "run.h"
#include "tools.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using Names = std::vector<std::string>;

// The count the totals line (the output's last line) gives for what: "1"
// of "..., 1 skipped, ...", or "" when it names no such count.
std::string Total(const std::string& output, const std::string& what) {
    std::string line = output.substr(output.rfind('\n', output.size() - 2) + 1);
    std::size_t at = line.find(" " + what);
    if (at == std::string::npos) return "";
    std::size_t start = line.rfind(' ', at - 1);
    return line.substr(start + 1, at - start - 1);
}

// A run of the program in folder, with the first write to a file below the
// folder failing when failFirst is set.
run::Result RunIn(const std::string& folder, const Names& args, bool failFirst) {
    Names argv{run::ZelmorfPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment;
    if (failFirst) {
        faults::Injection injection;
        injection.Folder = folder;
        injection.Kinds = "write";
        injection.Call = 1;
        injection.Errno = EIO;
        environment = faults::Environment(injection);
    }
    return run::Program(argv, std::nullopt, folder, environment);
}

// Two images whose results are one file, --force given: the first image's
// result stands (or, when its write fails, nothing new does), and the
// second is skipped with "same result as" the first's path, status 1 (2
// with the failure). Each road to one name, both ways.
TEST(OneResult, TwoImagesIntoOneResultLeaveItToTheFirst) {
    Bytes first = fixture::Game(3), second = fixture::Game(5), old(4096, 0xA5);
    struct Case {
        std::string Name;
        std::function<void(const run::TempFolder&)> Make;  // the files of the first and second image
        Names Args;
        std::string Result;      // the one result
        bool Old;                // the result is an old file before the run
        std::string SecondLine;  // the second image's line, from its path on
    };
    const Case cases[] = {
        {"two folders, one --into",
         [&](const run::TempFolder& folder) {
             fs::create_directories(folder / "a");
             fs::create_directories(folder / "b");
             fixture::WriteFile(folder / "a/game.smd", fixture::ToSmd(first));
             fixture::WriteFile(folder / "b/game.smd", fixture::ToSmd(second));
         },
         {"--to", "bin", "--force", "--into", "out", "a", "b"}, "out/game.bin", false,
         "b/game.smd -> out/game.bin  same result as a/game.smd\n"},
        {"two layouts named together",
         [&](const run::TempFolder& folder) {
             fixture::WriteFile(folder / "a.mgd", fixture::ToMgd2(first));
             fixture::WriteFile(folder / "a.smd", fixture::ToSmd(second));
         },
         {"--to", "bin", "--force", "a.mgd", "a.smd"}, "a.bin", false,
         "a.smd -> a.bin  same result as a.mgd\n"},
        {"a linked folder",
         [&](const run::TempFolder& folder) {
             fs::create_directories(folder / "a");
             fs::create_directory_symlink("a", folder / "l");
             fixture::WriteFile(folder / "a/game.smd", fixture::ToSmd(first));
             fixture::WriteFile(folder / "a/game.mgd", fixture::ToMgd2(second));
         },
         {"--to", "bin", "--force", "a/game.smd", "l/game.mgd"}, "a/game.bin", false,
         "l/game.mgd -> l/game.bin  same result as a/game.smd\n"},
        {"a/../a",
         [&](const run::TempFolder& folder) {
             fs::create_directories(folder / "a");
             fixture::WriteFile(folder / "a/game.smd", fixture::ToSmd(first));
             fixture::WriteFile(folder / "a/game.mgd", fixture::ToMgd2(second));
         },
         {"--to", "bin", "--force", "a/game.smd", "a/../a/game.mgd"}, "a/game.bin", false,
         "a/../a/game.mgd -> a/../a/game.bin  same result as a/game.smd\n"},
        {"a link at the second's name to the first's",
         [&](const run::TempFolder& folder) {
             fixture::WriteFile(folder / "x.smd", fixture::ToSmd(first));
             fixture::WriteFile(folder / "y.mgd", fixture::ToMgd2(second));
             fixture::WriteFile(folder / "x.bin", old);
             fs::create_symlink("x.bin", folder / "y.bin");
         },
         {"--to", "bin", "--force", "x.smd", "y.mgd"}, "x.bin", true,
         "y.mgd -> y.bin  same result as x.smd\n"},
    };
    for (const Case& c : cases) {
        for (bool failFirst : {false, true}) {
            SCOPED_TRACE(c.Name + (failFirst ? ", the first failing" : ""));
            run::TempFolder folder;
            c.Make(folder);
            run::Result result = RunIn(folder.Path(), c.Args, failFirst);
            EXPECT_EQ(result.Status, failFirst ? 2 : 1) << result.Output;
            EXPECT_NE(result.Output.find(c.SecondLine), std::string::npos) << result.Output;
            EXPECT_EQ(Total(result.Output, "converted"), failFirst ? "0" : "1") << result.Output;
            EXPECT_EQ(Total(result.Output, "failed"), failFirst ? "1" : "0") << result.Output;
            EXPECT_EQ(Total(result.Output, "skipped"), "1") << result.Output;
            if (!failFirst)
                EXPECT_TRUE(fixture::ReadFile(folder / c.Result) == first);
            else if (c.Old)
                EXPECT_TRUE(fixture::ReadFile(folder / c.Result) == old);
            else
                EXPECT_FALSE(fs::exists(folder / c.Result));
        }
    }
}

// Without --force the second image is skipped as the first's result too:
// the name is taken before anything else is asked of it.
TEST(OneResult, TheSecondImageIsSkippedAsTheSameResultWithoutForce) {
    run::TempFolder folder;
    fixture::WriteFile(folder / "a.mgd", fixture::ToMgd2(fixture::Game(3)));
    fixture::WriteFile(folder / "a.smd", fixture::ToSmd(fixture::Game(5)));
    run::Result result = run::Zelmorf({"--to", "bin", "a.mgd", "a.smd"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 1) << result.Output;
    EXPECT_NE(result.Output.find("MB  3 blocks  a.mgd -> a.bin  converted\n"
                                 "SB  5 blocks  a.smd -> a.bin  same result as a.mgd\n"),
              std::string::npos)
        << result.Output;
    EXPECT_TRUE(fixture::ReadFile(folder / "a.bin") == fixture::Game(3));
}

// A folder that ignores case, as a card's exFAT does, here through FUSE on
// a loop device; unmounted and detached at the end of the scope. Skip()
// tells why there is none.
class CaseBlindFolder {
  public:
    explicit CaseBlindFolder(const run::TempFolder& folder) : at_(folder / "card") {
        if (geteuid() != 0) {
            skip_ = "a folder that ignores case needs root for its loop device and mount";
            return;
        }
        for (const auto& [program, package] : {std::pair{"mkfs.exfat", "exfatprogs"},
                                               std::pair{"mount.exfat-fuse", "exfat-fuse"},
                                               std::pair{"losetup", "mount"}})
            if (!tools::Found(program)) {
                skip_ = tools::Missing(program, package);
                return;
            }
        std::string image = folder / "card.img";
        fs::create_directory(at_);
        fixture::WriteFile(image, Bytes());
        fs::resize_file(image, 16 << 20);
        if (run::Result made = run::Program({"mkfs.exfat", image}); made.Status != 0) {
            failure_ = "mkfs.exfat failed: " + made.Output + made.Errors;
            return;
        }
        run::Result attached = run::Program({"losetup", "--find", "--show", image});
        if (attached.Status != 0) {
            failure_ = "losetup failed: " + attached.Errors;
            return;
        }
        device_ = attached.Output.substr(0, attached.Output.find('\n'));
        if (run::Result mounted = run::Program({"mount.exfat-fuse", device_, at_}); mounted.Status != 0) {
            failure_ = "mount.exfat-fuse failed: " + mounted.Output + mounted.Errors;
            return;
        }
        mounted_ = true;
    }
    ~CaseBlindFolder() {
        if (mounted_ && umount2(at_.c_str(), 0) != 0) umount2(at_.c_str(), MNT_DETACH);
        if (!device_.empty()) run::Program({"losetup", "--detach", device_});
    }
    CaseBlindFolder(const CaseBlindFolder&) = delete;
    CaseBlindFolder& operator=(const CaseBlindFolder&) = delete;

    const std::string& Path() const { return at_; }
    const std::string& Skip() const { return skip_; }
    const std::string& Failure() const { return failure_; }

  private:
    std::string at_, device_, skip_, failure_;
    bool mounted_ = false;
};

// GAME.mgd and Game.smd into a folder that ignores case: GAME.bin and
// Game.bin are one file there, the first image's, also when its write
// fails; into a folder that tells case apart both are converted.
TEST(OneResult, NamesDifferingInCaseAreOneResultInAFolderThatIgnoresCase) {
    Bytes first = fixture::Game(3), second = fixture::Game(5);
    for (bool failFirst : {false, true}) {
        SCOPED_TRACE(failFirst ? "the first failing" : "both readable");
        // A fresh card each time: what a FUSE file system's cache still
        // shows of a removed file is no part of the test.
        run::TempFolder folder;
        CaseBlindFolder card(folder);
        if (!card.Skip().empty()) SKIP_OR_FAIL_IN_CI(card.Skip());
        ASSERT_EQ(card.Failure(), "");
        std::filesystem::create_directory(folder / "in");
        fixture::WriteFile(folder / "in/GAME.mgd", fixture::ToMgd2(first));
        fixture::WriteFile(folder / "in/Game.smd", fixture::ToSmd(second));
        run::Result result = RunIn(folder.Path(), {"--to", "bin", "--force", "--into", "card", "in"}, failFirst);
        EXPECT_EQ(result.Status, failFirst ? 2 : 1) << result.Output;
        EXPECT_NE(result.Output.find("in/Game.smd -> card/Game.bin  same result as in/GAME.mgd\n"),
                  std::string::npos)
            << result.Output;
        EXPECT_EQ(Total(result.Output, "skipped"), "1") << result.Output;
        if (failFirst) {
            EXPECT_EQ(fixture::NamesIn(card.Path()), Names{});
        } else {
            EXPECT_EQ(fixture::NamesIn(card.Path()), Names{"GAME.bin"});
            EXPECT_TRUE(fixture::ReadFile(card.Path() + "/GAME.bin") == first);
        }

        // A folder that tells case apart holds both.
        result = run::Zelmorf({"--to", "bin", "--force", "--into", "out", "in"}, std::nullopt, folder.Path());
        EXPECT_EQ(result.Status, 0) << result.Output;
        EXPECT_TRUE(fixture::ReadFile(folder / "out/GAME.bin") == first);
        EXPECT_TRUE(fixture::ReadFile(folder / "out/Game.bin") == second);
    }
}

// A Unix socket bound at path, which stays in the folder once closed.
void MakeSocket(const std::string& path) {
    int handle = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(handle, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    close(handle);
}

// What stands at a result's name is no regular file: with --force the image
// is skipped as "not a file" and nothing there is opened; without it, as an
// existing result. A FIFO is read by the test, so a run that wrote into it
// would still end, and what it wrote would show.
TEST(OneResult, ForceWritesOverRegularFilesAlone) {
    struct Case {
        std::string Name;
        std::function<void(const run::TempFolder&)> Make;  // makes game.bin
    };
    const Case cases[] = {
        {"a folder", [](const run::TempFolder& folder) { fs::create_directory(folder / "game.bin"); }},
        {"a link to a folder",
         [](const run::TempFolder& folder) {
             fs::create_directory(folder / "sub");
             fs::create_directory_symlink("sub", folder / "game.bin");
         }},
        {"a socket", [](const run::TempFolder& folder) { MakeSocket(folder / "game.bin"); }},
        {"a link to /dev/null", [](const run::TempFolder& folder) { fs::create_symlink("/dev/null", folder / "game.bin"); }},
    };
    Bytes smd = fixture::ToSmd(fixture::Game(2));
    for (const Case& c : cases) {
        for (bool force : {true, false}) {
            SCOPED_TRACE(c.Name + (force ? " with --force" : " without --force"));
            run::TempFolder folder;
            fixture::WriteFile(folder / "game.smd", smd);
            c.Make(folder);
            Names args{"--to", "bin", "game.smd"};
            if (force) args.insert(args.begin() + 2, "--force");
            run::Result result = run::Zelmorf(args, std::nullopt, folder.Path());
            EXPECT_EQ(result.Status, 1) << result.Output;
            std::string says = force ? "not a file" : "exists, not written over";
            EXPECT_NE(result.Output.find("SB  2 blocks  game.smd -> game.bin  " + says + "\n"), std::string::npos)
                << result.Output;
            EXPECT_EQ(Total(result.Output, "skipped"), "1") << result.Output;
            EXPECT_FALSE(fs::is_regular_file(folder / "game.bin"));
            EXPECT_TRUE(fixture::ReadFile(folder / "game.smd") == smd);
        }
    }

    for (bool force : {true, false}) {
        SCOPED_TRACE(force ? "a FIFO with --force" : "a FIFO without --force");
        run::TempFolder folder;
        fixture::WriteFile(folder / "game.smd", smd);
        files::FifoReader fifo(folder / "game.bin");
        Names args{"--to", "bin", "game.smd"};
        if (force) args.insert(args.begin() + 2, "--force");
        run::Result result = run::Zelmorf(args, std::nullopt, folder.Path());
        EXPECT_EQ(result.Status, 1) << result.Output;
        std::string says = force ? "not a file" : "exists, not written over";
        EXPECT_NE(result.Output.find("game.smd -> game.bin  " + says + "\n"), std::string::npos) << result.Output;
        EXPECT_EQ(fifo.Received().size(), 0u);
        struct stat info;
        ASSERT_EQ(lstat((folder / "game.bin").c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
}

// A link at a result's name to a loop device: the device keeps its bytes.
TEST(OneResult, ALinkToADeviceAtAResultsNameLeavesTheDeviceAlone) {
    run::TempFolder folder;
    Bytes disk(256 * 1024);
    for (std::size_t k = 0; k < disk.size(); k++) disk[k] = fixture::PatternByte(k);
    fixture::WriteFile(folder / "disk.img", disk);
    files::LoopDevice device(folder / "disk.img", true);
    if (!device.Skip().empty()) SKIP_OR_FAIL_IN_CI(device.Skip());
    ASSERT_EQ(device.Failure(), "");
    fixture::WriteFile(folder / "game.smd", fixture::ToSmd(fixture::Game(2)));
    fs::create_symlink(device.Path(), folder / "game.bin");
    run::Result result = run::Zelmorf({"--to", "bin", "--force", "game.smd"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 1) << result.Output;
    EXPECT_NE(result.Output.find("game.smd -> game.bin  not a file\n"), std::string::npos) << result.Output;
    EXPECT_TRUE(fixture::ReadFile(device.Path()) == disk);
}

// A folder shown again at another path for one test (a writable bind
// mount), unmounted at the end of the scope; Skip() tells why there is none.
class BoundFolder {
  public:
    BoundFolder(const std::string& folder, const std::string& at) : at_(at) {
        if (geteuid() != 0) {
            skip_ = "a bind mount needs root";
            return;
        }
        fs::create_directory(at);
        if (mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
            skip_ = std::string("a bind mount is not possible here: ") + std::strerror(errno);
        else
            mounted_ = true;
    }
    ~BoundFolder() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    BoundFolder(const BoundFolder&) = delete;
    BoundFolder& operator=(const BoundFolder&) = delete;
    const std::string& Skip() const { return skip_; }

  private:
    std::string at_, skip_;
    bool mounted_ = false;
};

// --into that reaches the walked folder by another road, with --force: the
// MGD2 image's SMD result is the SMD image the run reads, which is refused
// and keeps its bytes, through a symbolic link and through a bind mount.
TEST(OneResult, IntoTheWalkedFolderByAnotherRoadWritesNoFileTheRunReads) {
    for (bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "a bind mount" : "a symbolic link");
        run::TempFolder folder;
        fs::create_directory(folder / "roms");
        Bytes mgd2 = fixture::ToMgd2(fixture::Game(3)), smd = fixture::ToSmd(fixture::Game(5));
        fixture::WriteFile(folder / "roms/game.mgd", mgd2);
        fixture::WriteFile(folder / "roms/game.smd", smd);
        std::optional<BoundFolder> mount;
        if (bound) {
            mount.emplace(folder / "roms", folder / "other");
            if (!mount->Skip().empty()) SKIP_OR_FAIL_IN_CI(mount->Skip());
        } else {
            fs::create_directory_symlink("roms", folder / "other");
        }
        run::Result result =
            run::Zelmorf({"--to", "smd", "--force", "--into", "other", "roms"}, std::nullopt, folder.Path());
        EXPECT_EQ(result.Status, 1) << result.Output;
        EXPECT_NE(result.Output.find("MS  3 blocks  roms/game.mgd -> other/game.smd  "
                                     "Destination is a file this run reads!\n"),
                  std::string::npos)
            << result.Output;
        EXPECT_TRUE(fixture::ReadFile(folder / "roms/game.mgd") == mgd2);
        EXPECT_TRUE(fixture::ReadFile(folder / "roms/game.smd") == smd);
        EXPECT_EQ(fixture::NamesIn(folder / "roms"), (Names{"game.mgd", "game.smd"}));
    }
}

}  // namespace

namespace {

// The number of the counted open of a file named name for writing, in the
// log of a run.
long OpenForWritingOf(const std::vector<faults::Call>& calls, const std::string& name) {
    for (const faults::Call& call : calls)
        if (call.Kind == "open" && call.Path.ends_with("/" + name) && (call.Count & O_ACCMODE) != O_RDONLY)
            return call.Number;
    return 0;
}

// A FIFO put at a result's name after the run looked at the name, and just
// before it opens the old file there to lock it, is never waited for: the
// run goes on with its next image at once, and the FIFO is left as it is.
// (A run that waited there would never end, and the test's time limit
// would fail it.)
TEST(OneResult, AFifoPutAtTheNameAsItIsOpenedIsNeverWaitedFor) {
    Bytes smd = fixture::ToSmd(fixture::Game(2));
    const Bytes old(100, 0x5A);
    auto make = [&](const run::TempFolder& folder) {
        fixture::WriteFile(folder / "game.smd", smd);
        fixture::WriteFile(folder / "game.bin", old);
    };
    auto args = [](const run::TempFolder& folder) {
        return Names{run::ZelmorfPath(), "--to", "bin", "--force", folder / "game.smd"};
    };

    run::TempFolder first, logs;
    make(first);
    faults::Injection logged;
    logged.Folder = first.Path();
    logged.Kinds = "open";
    logged.Log = logs / "calls.log";
    ASSERT_EQ(run::Program(args(first), std::nullopt, "", faults::Environment(logged)).Status, 0);
    long call = OpenForWritingOf(faults::ReadLog(logged.Log), "game.bin");
    ASSERT_GT(call, 0);

    run::TempFolder folder, screens;
    make(folder);
    faults::HeldCall held;
    pid_t pid = files::StartQuietly(args(folder), screens.Path(),
                                    faults::Environment(faults::HeldAt(held, folder.Path(), "open", call)));
    ASSERT_TRUE(held.WaitUntilHeld());
    fs::remove(folder / "game.bin");
    ASSERT_EQ(mkfifo((folder / "game.bin").c_str(), 0600), 0);
    held.Release();

    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    Bytes screen = fixture::ReadFile(screens / "screen.txt");
    EXPECT_NE(std::string(screen.begin(), screen.end()).find("game.bin  failed"), std::string::npos);
    struct stat info;
    ASSERT_EQ(lstat((folder / "game.bin").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(fixture::NamesIn(folder.Path()), (Names{"game.bin", "game.smd"}));
}

}  // namespace
