// The walk over folders: the files of a folder in the byte order of their
// names, then its subfolders in that order, each whole; links to folders
// inside a folder passed over, links to files taken; a path below its
// argument for every file; a missing path and a folder that cannot be
// listed visited once with the reason. Hidden names, the companions other
// systems leave and the run's own results folder are passed over and
// counted; a folder that a link replaces during the walk is not entered;
// a deep tree is walked within a few descriptors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/walk.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

void Touch(const std::string& path, std::size_t size = 0) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

std::vector<WalkedFile> Walked(const std::vector<std::string>& paths) {
    std::vector<WalkedFile> files;
    WalkPaths(paths, [&files](const WalkedFile& file) {
        files.push_back(file);
        return true;
    });
    return files;
}

std::vector<std::string> Belows(const std::vector<WalkedFile>& files) {
    std::vector<std::string> belows;
    for (const WalkedFile& file : files) belows.push_back(file.Below + (file.Error.empty() ? "" : " !"));
    return belows;
}

// A tree whose names sort differently by bytes than by case or by locale:
// "B" before "a", "z" before the byte 0xE9 (no UTF-8), files before
// folders whatever their names.
class Tree : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(folder / "top/sub/deeper");
        fs::create_directories(folder / "top/A folder");
        fs::create_directories(folder / "elsewhere");
        Touch(folder / "top/b.bin", 3);
        Touch(folder / "top/B.smd", 5);
        Touch(folder / "top/z z.md", 7);
        Touch(folder / "top/\xE9t\xE9.bin", 11);
        Touch(folder / "top/sub/one", 13);
        Touch(folder / "top/sub/deeper/two", 17);
        Touch(folder / "top/A folder/three", 19);
        Touch(folder / "elsewhere/outside", 23);
        fs::create_directory_symlink(folder / "elsewhere", folder / "top/a link to a folder");
        fs::create_symlink(folder / "elsewhere/outside", folder / "top/c link to a file");
        fs::create_directory_symlink(folder / "top", folder / "top/sub/loop");
    }
    run::TempFolder folder;
};

TEST_F(Tree, FilesComeByNameThenEachSubfolderWholeAndLinksToFoldersArePassedOver) {
    std::vector<WalkedFile> files = Walked({folder / "top"});
    EXPECT_EQ(Belows(files), (std::vector<std::string>{"B.smd", "b.bin", "c link to a file", "z z.md",
                                                        "\xE9t\xE9.bin", "A folder/three",
                                                        "sub/one", "sub/deeper/two"}));
    EXPECT_EQ(files[0].Path, folder / "top/B.smd");
    EXPECT_EQ(files[4].Path, folder / "top/\xE9t\xE9.bin");
    EXPECT_EQ(files[7].Path, folder / "top/sub/deeper/two");
}

// A visit that returns false ends the walk there: no file after it, in
// that folder, in a subfolder or in a later path, is visited.
TEST_F(Tree, AVisitThatSaysStopEndsTheWholeWalk) {
    for (std::size_t stop : {std::size_t{1}, std::size_t{6}}) {
        std::vector<std::string> seen;
        WalkPaths({folder / "top", folder / "elsewhere"}, [&](const WalkedFile& file) {
            seen.push_back(file.Below);
            return seen.size() < stop;
        });
        EXPECT_EQ(seen.size(), stop);
        EXPECT_EQ(seen.back(), stop == 1 ? "B.smd" : "A folder/three");
    }
}

TEST_F(Tree, PathsComeInTheOrderGivenAndAFileArgumentIsItsName) {
    std::vector<WalkedFile> files =
        Walked({folder / "top/sub/one", folder / "top/sub", folder / "no such", folder / "top/z z.md"});
    EXPECT_EQ(Belows(files),
              (std::vector<std::string>{"one", "one", "deeper/two", "no such !", "z z.md"}));
    EXPECT_EQ(files[0].Path, folder / "top/sub/one");
    EXPECT_EQ(files[3].Path, folder / "no such");
    EXPECT_NE(files[3].Error.find("No such file"), std::string::npos) << files[3].Error;
}

TEST_F(Tree, AFolderArgumentIsWalkedAlsoThroughALinkAndCountedFirst) {
    std::vector<WalkedFile> files = Walked({folder / "top/a link to a folder"});
    ASSERT_EQ(Belows(files), std::vector<std::string>{"outside"});
    WalkTotals totals = CountPaths({folder / "top", folder / "no such"});
    EXPECT_EQ(totals.Files, 9);
    EXPECT_EQ(totals.Bytes, 3 + 5 + 23 + 7 + 11 + 19 + 13 + 17);
}

// Each visited file's Below, " ! " and its reason when it has one, a line each.
std::string Lines(const std::vector<WalkedFile>& files) {
    std::string lines;
    for (const WalkedFile& file : files)
        lines += file.Below + (file.Error.empty() ? "" : " ! " + file.Error) + "\n";
    return lines;
}

// Runs walk in a child process (as nobody when asNobody and the tests run as
// root; with at most descriptors open files when that is not 0) and returns
// what it gave, or "child failed".
std::string InChild(const std::function<std::string()>& walk, bool asNobody, rlim_t descriptors = 0) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        rlimit limit{descriptors, descriptors};
        if (descriptors != 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
        std::string lines = walk();
        _exit(write(pipeEnds[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) ? 0 : 3);
    }
    close(pipeEnds[1]);
    std::string lines;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, got);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? lines : "child failed";
}

// The walk of a user whom permissions bind: the tests themselves, or, as
// root, a child process that has become nobody.
std::string WalkedAsUser(const std::string& path) {
    return InChild([&] { return Lines(Walked({path})); }, true);
}

TEST_F(Tree, AFolderThatCannotBeListedIsVisitedOnceWithTheReason) {
    fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    for (const char* open : {"top", "top/A folder", "top/sub/deeper", "elsewhere"})
        fs::permissions(folder / open, fs::perms::owner_all | fs::perms::others_read |
                                           fs::perms::others_exec);
    fs::permissions(folder / "top/sub", fs::perms::owner_all);
    EXPECT_EQ(WalkedAsUser(folder / "top"),
              "B.smd\nb.bin\nc link to a file\nz z.md\n\xE9t\xE9.bin\nA folder/three\n"
              "sub ! Permission denied\n");
    fs::permissions(folder / "top/sub", fs::perms::owner_all | fs::perms::others_read |
                                            fs::perms::others_exec);
}

// Names no one's images have: hidden ones (a run's unfinished files, a
// Mac's ._ companions, hidden folders) and the files Windows leaves, in any
// case; names that only look like them are taken.
TEST(PassedOver, HiddenNamesAndTheCompanionsOtherSystemsLeaveAreCountedNotVisited) {
    run::TempFolder folder;
    fs::create_directories(folder / "top/sub");
    fs::create_directories(folder / "top/.hidden");
    Touch(folder / "top/.hidden/inside.bin", 1);
    const char* passed[] = {".g.bin.Ab12Cd", "._g.smd", "Thumbs.db", "THUMBS.DB", "thumbs.db",
                            "desktop.ini", "Desktop.INI", "sub/.g.smd.Zz9Yy8", "sub/DESKTOP.ini"};
    const char* taken[] = {"g.bin", "Thumbs.db.bin", "my.desktop.ini", "thumbs.dbx", "x.Ab12Cd",
                           "sub/g..smd", "sub/desktop.ini.smd"};
    for (const char* name : passed) Touch(folder / ("top/" + std::string(name)), 2);
    for (const char* name : taken) Touch(folder / ("top/" + std::string(name)), 3);
    std::vector<WalkedFile> files;
    std::int64_t passedOver = WalkPaths({folder / "top"}, [&files](const WalkedFile& file) {
        files.push_back(file);
        return true;
    });
    EXPECT_EQ(Belows(files), (std::vector<std::string>{"Thumbs.db.bin", "g.bin", "my.desktop.ini",
                                                        "thumbs.dbx", "x.Ab12Cd", "sub/desktop.ini.smd",
                                                        "sub/g..smd"}));
    EXPECT_EQ(passedOver, 10);  // the nine names and the hidden folder
    WalkTotals totals = CountPaths({folder / "top"});
    EXPECT_EQ(totals.Files, 7);
    EXPECT_EQ(totals.Bytes, 7 * 3);
}

// The user named them: a hidden file, a hidden folder (whose own hidden
// entries are still passed over) and a companion's name.
TEST(PassedOver, APathNamedItselfIsTakenWhateverItsName) {
    run::TempFolder folder;
    fs::create_directories(folder / ".hidden");
    Touch(folder / ".hidden/inside.bin");
    Touch(folder / ".hidden/.inner.bin");
    Touch(folder / ".g.bin.Ab12Cd");
    Touch(folder / "Thumbs.db");
    std::vector<WalkedFile> files;
    std::int64_t passedOver =
        WalkPaths({folder / ".g.bin.Ab12Cd", folder / ".hidden", folder / "Thumbs.db"},
                  [&files](const WalkedFile& file) {
                      files.push_back(file);
                      return true;
                  });
    EXPECT_EQ(Belows(files), (std::vector<std::string>{".g.bin.Ab12Cd", "inside.bin", "Thumbs.db"}));
    EXPECT_EQ(passedOver, 1);
}

// The folder a run writes its results into, inside a walked tree: never
// entered, by any road the walk or the user takes to it, and counted once.
TEST(ResultsFolder, IsPassedOverByAnyRoadToIt) {
    run::TempFolder folder;
    fs::create_directories(folder / "top/out/deeper");
    fs::create_directories(folder / "top/sub");
    Touch(folder / "top/a.bin");
    Touch(folder / "top/out/a.bin");
    Touch(folder / "top/out/deeper/b.bin");
    Touch(folder / "top/sub/b.bin");
    fs::create_directory_symlink(folder / "top/out", folder / "link to out");
    for (const std::string& results :
         {folder / "top/out", folder / "top/sub/../out/", folder / "link to out"}) {
        std::vector<WalkedFile> files;
        std::int64_t passedOver = WalkPaths(
            {folder / "top"},
            [&files](const WalkedFile& file) {
                files.push_back(file);
                return true;
            },
            results);
        EXPECT_EQ(Belows(files), (std::vector<std::string>{"a.bin", "sub/b.bin"})) << results;
        EXPECT_EQ(passedOver, 1) << results;
        EXPECT_EQ(CountPaths({folder / "top"}, results).Files, 2) << results;
    }
    // Elsewhere, or not there at all, it leaves the walk as it is.
    for (const std::string& results : {folder / "top/sub/b.bin", folder / "none"})
        EXPECT_EQ(Belows(Walked({folder / "top"})).size(), 4u) << results;
}

// The results folder does not exist when the walk begins, nor when it
// enters the first subfolder; a visit there makes it, in a folder that the
// walk enters later.
TEST(ResultsFolder, MadeDuringTheWalkIsPassedOverWhenTheWalkComesToIt) {
    run::TempFolder folder;
    fs::create_directories(folder / "top/m");
    fs::create_directories(folder / "top/z");
    Touch(folder / "top/a.bin");
    Touch(folder / "top/m/one.bin");
    Touch(folder / "top/z/c.bin");
    std::vector<std::string> seen;
    std::int64_t passedOver = WalkPaths(
        {folder / "top"},
        [&](const WalkedFile& file) {
            seen.push_back(file.Below);
            if (file.Below == "m/one.bin") {
                fs::create_directories(folder / "top/z/out/m");
                Touch(folder / "top/z/out/m/one.bin");
            }
            return true;
        },
        folder / "top/z/out");
    EXPECT_EQ(seen, (std::vector<std::string>{"a.bin", "m/one.bin", "z/c.bin"}));
    EXPECT_EQ(passedOver, 1);
}

// Between the listing of a folder and the walk's coming into its
// subfolder, the subfolder is moved away and a link to another folder put
// at its name: the walk passes over the link, as over any link to a folder.
TEST(ChangingTree, AFolderReplacedByALinkAfterItsParentWasListedIsNotEntered) {
    run::TempFolder folder;
    fs::create_directories(folder / "top/sub");
    fs::create_directories(folder / "elsewhere");
    Touch(folder / "top/a.bin");
    Touch(folder / "top/sub/inside.bin");
    Touch(folder / "elsewhere/outside.bin");
    std::vector<std::string> seen;
    std::int64_t passedOver = WalkPaths({folder / "top"}, [&](const WalkedFile& file) {
        seen.push_back(file.Below);
        if (file.Below == "a.bin") {
            fs::rename(folder / "top/sub", folder / "moved");
            fs::create_directory_symlink(folder / "elsewhere", folder / "top/sub");
        }
        return true;
    });
    EXPECT_EQ(seen, std::vector<std::string>{"a.bin"});
    EXPECT_EQ(passedOver, 0);
}

// A tree of depth levels, each folder holding "a" (the next level) and "b"
// (a folder with one file, f): the walk goes all the way down through the
// "a"s before any "b", so every level has a subfolder left to enter.
constexpr int Depth = 300;

void MakeDeepTree(const std::string& top, int depth) {
    std::string path = top;
    for (int level = 0; level < depth; level++) {
        fs::create_directories(path + "/b");
        Touch(path + "/b/f");
        path += "/a";
    }
    fs::create_directories(path);
    Touch(path + "/end");
}

// The Belows of that tree, in the walk's order.
std::string DeepTreeLines(int depth) {
    std::string down;
    for (int level = 0; level < depth; level++) down += "a/";
    std::string lines = down + "end\n";
    for (int level = depth - 1; level >= 0; level--) lines += down.substr(0, 2 * level) + "b/f\n";
    return lines;
}

// With far fewer descriptors than levels the walk still finds every file:
// it closes the folders farthest up and opens them again on its way back.
TEST(DeepTree, IsWalkedWhollyWithFewerOpenFilesThanLevels) {
    run::TempFolder folder;
    MakeDeepTree(folder / "top", Depth);
    std::string lines = InChild([&] { return Lines(Walked({folder / "top"})); }, false, 64);
    EXPECT_EQ(lines, DeepTreeLines(Depth));
}

// A folder that the walk closed on its way down is moved away while the
// walk is at the bottom, and a new folder takes its name: on the way back
// the walk finds it is not the folder it listed and does not enter it, nor
// what was below it in the listing; one line says so, and the walk goes on
// above it.
TEST(DeepTree, AFolderClosedOnTheWayDownThatIsReplacedIsNotEnteredAgain) {
    run::TempFolder folder;
    MakeDeepTree(folder / "top", Depth);
    std::string lines = InChild(
        [&] {
            std::string lines;
            WalkPaths({folder / "top"}, [&](const WalkedFile& file) {
                lines += file.Below + (file.Error.empty() ? "" : " ! " + file.Error) + "\n";
                if (file.Below.ends_with("/end")) {
                    fs::rename(folder / "top/a", folder / "moved");
                    fs::create_directories(folder / "top/a/b");
                    Touch(folder / "top/a/b/new");
                }
                return true;
            });
            return lines;
        },
        false, 64);
    EXPECT_EQ(lines.find("new"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\na ! replaced while it was walked\nb/f\n"), std::string::npos) << lines;
    EXPECT_TRUE(lines.ends_with("\nb/f\n")) << lines;
    std::size_t errors = 0;
    for (std::size_t at = lines.find(" ! "); at != std::string::npos; at = lines.find(" ! ", at + 1))
        errors++;
    EXPECT_EQ(errors, 1u) << lines;
}

}  // namespace
