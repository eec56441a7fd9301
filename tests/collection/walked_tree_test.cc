// The walk of both collection forms (--check and --to) through the real
// program, on trees that hold more than the user's images: a run's
// unfinished file, a Mac's ._ companion, a hidden folder and the files
// Windows leaves are neither checked nor converted, and the totals count
// them as passed over; the --into folder inside the walked tree is never
// walked, in the run that makes it nor in the next; a tree deeper than the
// system's path limit is walked as far as its files can be opened, within
// little memory and few open files; and a folder swapped for a link while
// the program is held in the walk is not followed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "games.h"
#include "injection.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using Names = std::vector<std::string>;

// The first bytes of an AppleDouble file, the ._NAME a Mac writes beside
// NAME on a card or share whose file system keeps no resource forks.
Bytes AppleDouble() {
    Bytes bytes(4096, 0);
    const std::uint8_t head[] = {0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00};
    std::copy(std::begin(head), std::end(head), bytes.begin());
    return bytes;
}

// Two games, and beside them what others leave: a BIN game that a killed
// conversion left under its new file's name, a Mac's companion, a hidden
// folder with a game in it, and the files Windows leaves, in their cases.
struct LeftoverTree {
    explicit LeftoverTree(const run::TempFolder& folder) {
        fs::create_directories(folder / "roms/sub");
        fs::create_directories(folder / "roms/.hidden");
        fixture::WriteFile(folder / "roms/game.smd", fixture::ToSmd(fixture::Game(2)));
        fixture::WriteFile(folder / "roms/sub/b.mgd", fixture::ToMgd2(fixture::Game(1)));
        fixture::WriteFile(folder / "roms/.game.bin.Ab12Cd", fixture::Game(2));
        fixture::WriteFile(folder / "roms/._game.smd", AppleDouble());
        fixture::WriteFile(folder / "roms/.hidden/other.smd", fixture::ToSmd(fixture::Game(1)));
        fixture::WriteFile(folder / "roms/.hidden/._other.smd", AppleDouble());
        fixture::WriteFile(folder / "roms/Thumbs.db", Bytes(2048, 0xD0));
        fixture::WriteFile(folder / "roms/sub/Desktop.ini", Bytes(64, 'x'));
        fixture::WriteFile(folder / "roms/sub/THUMBS.DB", Bytes(2048, 0xD0));
        bytes = fixture::FileSize(folder / "roms/game.smd") + fixture::FileSize(folder / "roms/sub/b.mgd");
    }
    std::int64_t bytes = 0;  // of the two games
};

// The leftovers' names, none of which a line may hold.
const char* const LeftoverNames[] = {".game.bin", "._game",  ".hidden", "other",
                                     "Thumbs",    "Desktop", "THUMBS"};

void ExpectNoLeftoverIn(const std::string& output) {
    for (const char* name : LeftoverNames)
        EXPECT_EQ(output.find(name), std::string::npos) << name << "\n" << output;
}

TEST(WalkedTree, LeftoversCompanionsAndHiddenFoldersAreNotCheckedAndTheTotalsSaySo) {
    run::TempFolder folder;
    LeftoverTree tree(folder);
    run::Result result = run::Zelmorf({"--check", "roms"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    ExpectNoLeftoverIn(result.Output);
    EXPECT_NE(result.Output.find("roms/game.smd\n"), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find("roms/sub/b.mgd\n"), std::string::npos) << result.Output;
    EXPECT_TRUE(result.Output.ends_with("\n2 files: 2 recognised, 0 not recognised, 0 unreadable, " +
                                        std::to_string(tree.bytes) + " bytes, 6 passed over\n"))
        << result.Output;
    EXPECT_EQ(result.Errors, "");

    // JSON Lines have no totals: an object for each game, nothing else.
    run::Result json = run::Zelmorf({"--check", "--json", "roms"}, std::nullopt, folder.Path());
    EXPECT_EQ(json.Status, 0) << json.Output;
    ExpectNoLeftoverIn(json.Output);
    EXPECT_EQ(std::count(json.Output.begin(), json.Output.end(), '\n'), 2) << json.Output;
}

TEST(WalkedTree, LeftoversCompanionsAndHiddenFoldersAreNotConvertedAndTheTotalsSaySo) {
    run::TempFolder folder;
    LeftoverTree tree(folder);
    run::Result result = run::Zelmorf({"--to", "bin", "roms"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    ExpectNoLeftoverIn(result.Output);
    EXPECT_NE(result.Output.find("SB  2 blocks  roms/game.smd -> roms/game.bin  converted\n"),
              std::string::npos)
        << result.Output;
    EXPECT_TRUE(
        result.Output.ends_with("\n2 files: 2 converted, 0 trimmed, 0 already BIN, 0 not recognised, "
                                "0 skipped, 0 failed, 6 passed over\n"))
        << result.Output;
    EXPECT_EQ(fixture::NamesIn(folder / "roms"), (Names{"._game.smd", ".game.bin.Ab12Cd", ".hidden",
                                                        "Thumbs.db", "game.bin", "game.smd", "sub"}));
    EXPECT_EQ(fixture::NamesIn(folder / "roms/.hidden"), (Names{"._other.smd", "other.smd"}));
    EXPECT_EQ(fixture::NamesIn(folder / "roms/sub"), (Names{"Desktop.ini", "THUMBS.DB", "b.bin", "b.mgd"}));
}

// The user named them: a leftover and a hidden folder are taken; the
// companion inside that folder is still passed over.
TEST(WalkedTree, AHiddenPathNamedOnTheCommandLineIsTaken) {
    run::TempFolder folder;
    LeftoverTree tree(folder);
    run::Result result =
        run::Zelmorf({"--check", "roms/.game.bin.Ab12Cd", "roms/.hidden"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_NE(result.Output.find("  roms/.game.bin.Ab12Cd\n"), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find("  roms/.hidden/other.smd\n"), std::string::npos) << result.Output;
    EXPECT_EQ(result.Output.find("._other"), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find("\n2 files: 2 recognised, 0 not recognised, 0 unreadable, "),
              std::string::npos)
        << result.Output;
    EXPECT_TRUE(result.Output.ends_with(" bytes, 1 passed over\n")) << result.Output;
}

// --into a folder below the walked one, made by the run's first result
// before the walk lists the folder it is in: neither that run nor the next
// walks it, and the next, reaching it through a link, finds only the
// results it would write again.
TEST(WalkedTree, TheIntoFolderInsideTheWalkedTreeIsPassedOverRunAfterRun) {
    run::TempFolder folder;
    fs::create_directories(folder / "roms/z");
    fixture::WriteFile(folder / "roms/a.smd", fixture::ToSmd(fixture::Game(2)));
    fixture::WriteFile(folder / "roms/z/c.mgd", fixture::ToMgd2(fixture::Game(1)));
    run::Result first =
        run::Zelmorf({"--to", "bin", "--into", "roms/z/out", "roms"}, std::nullopt, folder.Path());
    EXPECT_EQ(first.Status, 0) << first.Output;
    EXPECT_EQ(first.Output,
              run::Banner +
                  "SB  2 blocks  roms/a.smd -> roms/z/out/a.bin  converted\n"
                  "MB  1 block  roms/z/c.mgd -> roms/z/out/z/c.bin  converted\n"
                  "\n2 files: 2 converted, 0 trimmed, 0 already BIN, 0 not recognised, 0 skipped, "
                  "0 failed, 1 passed over\n");

    fs::create_directory_symlink("roms/z/out", folder / "results");
    run::Result second =
        run::Zelmorf({"--to", "bin", "--into", "results", "roms"}, std::nullopt, folder.Path());
    EXPECT_EQ(second.Status, 1) << second.Output;
    EXPECT_EQ(second.Output,
              run::Banner +
                  "SB  2 blocks  roms/a.smd -> results/a.bin  exists, not written over\n"
                  "MB  1 block  roms/z/c.mgd -> results/z/c.bin  exists, not written over\n"
                  "\n2 files: 0 converted, 0 trimmed, 0 already BIN, 0 not recognised, 2 skipped, "
                  "0 failed, 1 passed over\n");
    EXPECT_EQ(fixture::NamesIn(folder / "roms/z/out"), (Names{"a.bin", "z"}));
    EXPECT_EQ(fixture::NamesIn(folder / "roms/z/out/z"), Names{"c.bin"});
}

// What a run left on standard output and error, its status and the most
// memory it held (KiB).
struct Measured {
    run::Result Result;
    long PeakKiB = 0;
};

// Runs the program with args in folder, with at most descriptors open files
// when that is not 0, its outputs into files of a folder of their own (a
// pipe would have to be read while it runs).
Measured RunMeasured(const std::vector<std::string>& args, const std::string& folder,
                     rlim_t descriptors = 0) {
    run::TempFolder outputs;
    pid_t child = fork();
    if (child == 0) {
        int input = open("/dev/null", O_RDONLY);
        int output = open((outputs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errors = open((outputs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input < 0 || output < 0 || errors < 0) _exit(125);
        dup2(input, 0), dup2(output, 1), dup2(errors, 2);
        close(input), close(output), close(errors);
        rlimit limit{descriptors, descriptors};
        if (descriptors != 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
        std::vector<std::string> argv{run::ZelmorfPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        // A program built with AddressSanitizer keeps the memory it frees
        // aside for a while, to catch a use after the free; measured, it
        // uses it again at once, as any other build does.
        std::string asan = "quarantine_size_mb=0";
        if (const char* earlier = std::getenv("ASAN_OPTIONS"); earlier != nullptr && *earlier != '\0')
            asan = std::string(earlier) + ":" + asan;
        run::Exec(argv, folder, {"ASAN_OPTIONS=" + asan});
    }
    Measured measured;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return measured;
    measured.Result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    measured.PeakKiB = usage.ru_maxrss;
    Bytes out = fixture::ReadFile(outputs / "out"), err = fixture::ReadFile(outputs / "err");
    measured.Result.Output.assign(out.begin(), out.end());
    measured.Result.Errors.assign(err.begin(), err.end());
    return measured;
}

// A chain of folders d, levels deep below top, each level down to
// siblingsTo with an empty folder e beside its d (so that every folder on
// the way down has a subfolder left for the way back), and the game file g
// at the levels games names; made level by level through descriptors, since
// its deep paths are longer than the system takes.
void MakeDeepTree(const std::string& top, int levels, int siblingsTo, const std::vector<int>& games) {
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    int parent = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(parent, 0);
    Bytes game = fixture::Game(8);
    for (int level = 1; level <= levels; level++) {
        ASSERT_EQ(mkdirat(parent, "d", 0755), 0);
        if (level <= siblingsTo) {
            ASSERT_EQ(mkdirat(parent, "e", 0755), 0);
        }
        int next = openat(parent, "d", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(next, 0);
        close(parent);
        parent = next;
        if (std::find(games.begin(), games.end(), level) == games.end()) continue;
        int file = openat(parent, "g", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, game.data(), game.size()), static_cast<ssize_t>(game.size()));
        close(file);
    }
    close(parent);
}

// text with each run of "/d" told by its count, for a message a person reads.
std::string Folded(const std::string& text) {
    std::string folded;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        while (text.compare(end, 2, "/d") == 0 && (end + 2 == text.size() || text[end + 2] == '/' ||
                                                   text[end + 2] == '\n' || text[end + 2] == ':'))
            end += 2;
        if (end - at > 4) {
            folded += "/d{" + std::to_string((end - at) / 2) + "}";
            at = end;
        } else {
            folded += text[at++];
        }
    }
    return folded;
}

// Removes the folder top and everything below it, however deep, holding
// one descriptor at a time: down into a subfolder that is not empty yet,
// back up through "..", the way no path could reach it. (A removal that
// holds a descriptor for each level runs out of them at depth.)
void RemoveTree(const std::string& top) {
    int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0) return;
    for (int depth = 0; folder >= 0;) {
        int copy = dup(folder);
        DIR* stream = fdopendir(copy);
        if (stream == nullptr) break;
        std::string deeper;
        while (const dirent* entry = readdir(stream)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (unlinkat(folder, name.c_str(), 0) == 0) continue;
            if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno == ENOTEMPTY) deeper = name;
        }
        closedir(stream);
        int next = -1;
        if (!deeper.empty()) {
            next = openat(folder, deeper.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            depth++;
        } else if (depth > 0) {
            next = openat(folder, "..", O_RDONLY | O_DIRECTORY);
            depth--;
        }
        close(folder);
        folder = next;
    }
    rmdir(top.c_str());
}

// Removes the tree at the end of its scope, also when a test stops early.
struct RemovedAtTheEnd {
    std::string Top;
    ~RemovedAtTheEnd() { RemoveTree(Top); }
};

std::string Level(int level) {
    std::string path = "tree";
    for (int k = 0; k < level; k++) path += "/d";
    return path;
}

// 2,100 levels of one-letter names below "tree": a folder's path is 4 + 2
// times its level long, so that of level 2,044 leaves room for "/g" within
// the 4,095 bytes a path may have, and level 2,045 none for any name.
TEST(WalkedTree, DeeperThanThePathLimitItGoesAsFarAsItsFilesCanBeOpenedWithinLittleMemory) {
    run::TempFolder folder;
    RemovedAtTheEnd removal{folder / "tree"};
    MakeDeepTree(folder / "tree", 2100, 2000, {1, 2044, 2050});
    const std::string deepest = Level(2044) + "/g", past = Level(2045);
    ASSERT_EQ(deepest.size(), 4094u);
    std::int64_t bytes = 2 * static_cast<std::int64_t>(fixture::Game(8).size());

    // 64 open files, fewer than the levels: those far up are opened again on
    // the way back.
    Measured run = RunMeasured({"--check", "tree"}, folder.Path(), 64);
    EXPECT_EQ(run.Result.Status, 2) << run.Result.Errors;
    const std::string& output = run.Result.Output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 4) << Folded(output);
    EXPECT_EQ(output.rfind("BIN      1 Mbit", 0), 0u) << Folded(output);
    EXPECT_NE(output.find(" tree/d/g\nBIN      1 Mbit "), std::string::npos) << Folded(output);
    EXPECT_NE(output.find(" " + deepest + "\ncould not be read: File name too long "), std::string::npos)
        << Folded(output);
    EXPECT_NE(output.find(" " + past + "\n3 files: 2 recognised, 0 not recognised, 1 unreadable, " +
                          std::to_string(bytes) + " bytes\n"),
              std::string::npos)
        << Folded(output);
    EXPECT_TRUE(output.ends_with(" bytes\n"));
    EXPECT_EQ(run.Result.Errors, "Zelmorf: " + past + ": File name too long\n") << Folded(run.Result.Errors);

    // The walk that held a path and a listing's state for each level, each
    // with the whole path, peaked at 228 MB here; one path for the walk and
    // each level's own names take a few.
    Measured unbounded = RunMeasured({"--check", "tree"}, folder.Path());
    EXPECT_TRUE(unbounded.Result.Output == output) << Folded(unbounded.Result.Output);
    EXPECT_LT(unbounded.PeakKiB, 64 * 1024) << "peak " << unbounded.PeakKiB << " KiB";

    RemoveTree(folder / "tree");
    EXPECT_FALSE(fs::exists(folder / "tree"));
}

// The program is held at its first read of a file, the game in top, after
// the walk has listed top and before it goes into top/sub; meanwhile sub
// is moved away and a link to another folder put at its name. The walk
// passes over the link, as over any link to a folder inside a folder:
// the file behind it is neither checked nor converted. The check has one
// job, so that its walk waits for that read as the conversion's does.
TEST(WalkedTree, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
    const std::vector<std::vector<std::string>> forms = {{"--check", "--jobs", "1", "top"}, {"--to", "smd", "top"}};
    for (const std::vector<std::string>& form : forms) {
        run::TempFolder folder;
        fs::create_directories(folder / "top/sub");
        fs::create_directories(folder / "elsewhere");
        fixture::WriteFile(folder / "top/a.bin", fixture::Game(8));
        fixture::WriteFile(folder / "top/sub/inside.bin", fixture::Game(8));
        fixture::WriteFile(folder / "elsewhere/outside.bin", fixture::Game(8));
        faults::HeldCall held;
        faults::Injection injection = faults::HeldAt(held, folder.Path(), "read", 1);
        std::vector<std::string> command{run::ZelmorfPath()};
        command.insert(command.end(), form.begin(), form.end());
        run::LiveRun program(faults::Injected(injection, command), folder.Path());
        ASSERT_TRUE(held.WaitUntilHeld()) << form[0];
        fs::rename(folder / "top/sub", folder / "moved");
        fs::create_directory_symlink("../elsewhere", folder / "top/sub");
        held.Release();
        run::Result result = program.Finish();
        EXPECT_EQ(result.Status, 0) << form[0] << "\n" << result.Output << result.Errors;
        EXPECT_EQ(result.Output.find("outside"), std::string::npos) << form[0] << "\n" << result.Output;
        EXPECT_NE(result.Output.find("top/a."), std::string::npos) << form[0] << "\n" << result.Output;
        EXPECT_TRUE(result.Output.ends_with(form[0] == "--check"
                                                ? "\n1 file: 1 recognised, 0 not recognised, 0 "
                                                  "unreadable, 131072 bytes\n"
                                                : "\n1 file: 1 converted, 0 trimmed, 0 already "
                                                  "SMD, 0 not recognised, 0 skipped, 0 failed\n"))
            << form[0] << "\n"
            << result.Output;
        EXPECT_EQ(fixture::NamesIn(folder / "elsewhere"), Names{"outside.bin"}) << form[0];
    }
}

}  // namespace
