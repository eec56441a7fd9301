// The walk over folders: the files of a folder in the byte order of their
// names, then its subfolders in that order, each whole; links to folders
// inside a folder passed over, links to files taken; a path below its
// argument for every file; a missing path and a folder that cannot be
// listed visited once with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// The walk of a user whom permissions bind: the tests themselves, or, as
// root, a child process that has become nobody. Returns each visited file's
// Below, " !" and its reason when it has one, a line each.
std::string WalkedAsUser(const std::string& path) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        std::string lines;
        for (const WalkedFile& file : Walked({path}))
            lines += file.Below + (file.Error.empty() ? "" : " ! " + file.Error) + "\n";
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

}  // namespace
