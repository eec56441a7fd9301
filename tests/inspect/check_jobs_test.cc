// The check with several jobs through the real program: whatever the number
// of jobs, standard output, standard error and the status are byte for byte
// those of one job, over a folder that mixes the layouts, sizes from one
// block to 40 Mbit, files not recognised and files that cannot be read; so
// are they where a read fails half way or the output is lost. A file held
// at its opening while the files after it are read and closed still has
// the first line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "as_user.h"
#include "fixture.h"
#include "injection.h"
#include "run.h"
#include "sparse_file.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Mbit;

constexpr std::size_t BlockSize = 16384;

// An image of size bytes whose header states stated Mbit, named name.
Bytes Game(std::size_t size, std::size_t stated, const std::string& name) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(stated);
    cartridge.Name1 = name;
    return fixture::MakeImage(size, cartridge);
}

// Every kind of file a check meets, under root/roms: the three layouts,
// one block, a surplus, 40 Mbit held sparse, a text, a file too short to
// probe, a file no one may read, a folder no one may list, and enough
// small games that several windows of lines go by.
void MakeCollection(const fs::path& root) {
    fs::path roms = root / "roms";
    fs::create_directories(roms / "closed");
    fs::create_directories(roms / "many");
    fixture::WriteFile(roms / "00 one block.bin", Game(BlockSize, 1, "ONE BLOCK"));
    fixture::WriteFile(roms / "01 game.bin", Game(4 * Mbit, 4, "FOUR MBIT"));
    fixture::WriteFile(roms / "02 surplus.smd", fixture::ToSmd(Game(3 * Mbit, 2, "SURPLUS")));
    fixture::WriteFile(roms / "03 game.mgd", fixture::ToMgd2(Game(8 * Mbit, 5, "MGD2 GAME")));
    Bytes header = Game(BlockSize, 40, "FORTY MBIT");
    fixture::WriteSparse(roms / "04 forty.bin", fixture::SparseFile{40 * Mbit, {{0, header}}});
    fixture::WriteFile(roms / "05 notes.txt", Bytes(3000, 'x'));
    fixture::WriteFile(roms / "06 tiny", Bytes(100, 0));
    fixture::WriteFile(roms / "07 locked.bin", Game(Mbit, 1, "LOCKED"));
    fs::permissions(roms / "07 locked.bin", fs::perms::none);
    fixture::WriteFile(roms / "closed/inside.bin", Game(Mbit, 1, "INSIDE"));
    fs::permissions(roms / "closed", fs::perms::none);
    for (int k = 0; k < 40; k++) {
        std::string name = "GAME " + std::to_string(k);
        Bytes game = Game((1 + k % 3) * Mbit, 1 + k % 4, name);
        if (k % 5 == 0) game = fixture::ToSmd(game);
        if (k % 7 == 0) game = fixture::ToMgd2(game);
        char file[32];
        std::snprintf(file, sizeof file, "g%02d.bin", k);
        fixture::WriteFile(roms / "many" / file, game);
    }
}

std::vector<std::string> CheckArgs(bool json, int jobs, const std::vector<std::string>& paths) {
    std::vector<std::string> args = {"--check", "--jobs", std::to_string(jobs)};
    if (json) args.push_back("--json");
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
}

void ExpectSameRun(const run::Result& many, const run::Result& one) {
    EXPECT_EQ(many.Output, one.Output);
    EXPECT_EQ(many.Errors, one.Errors);
    EXPECT_EQ(many.Status, one.Status);
}

TEST(CheckJobs, SeveralJobsWriteWhatOneJobWrites) {
    run::TempFolder folder;
    MakeCollection(folder.Path());
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        // The files before the folder and after it too.
        std::vector<std::string> paths = {"roms/01 game.bin", "roms", "roms/07 locked.bin", "no such file"};
        run::Result one = run::ZelmorfAsUser(folder, CheckArgs(json, 1, paths));
        // The collection is what it should be: every kind of line is there.
        EXPECT_EQ(one.Status, 2);
        EXPECT_NE(one.Errors.find("Zelmorf: roms/07 locked.bin: Permission denied\n"), std::string::npos) << one.Errors;
        EXPECT_NE(one.Errors.find("Zelmorf: roms/closed: Permission denied\n"), std::string::npos) << one.Errors;
        EXPECT_NE(one.Errors.find("Zelmorf: no such file: No such file or directory\n"), std::string::npos);
        EXPECT_NE(one.Output.find(json ? "\"layout\":null" : "not recognised: "), std::string::npos);
        EXPECT_NE(one.Output.find("FORTY MBIT"), std::string::npos);
        EXPECT_EQ(std::count(one.Output.begin(), one.Output.end(), '\n'), json ? 52 : 53) << one.Output;
        for (int jobs : {2, 3, 8, 64}) {
            SCOPED_TRACE(jobs);
            ExpectSameRun(run::ZelmorfAsUser(folder, CheckArgs(json, jobs, paths)), one);
        }
    }
}

// A read that fails half way through one image changes its line alone; a
// line that cannot be written (the nth write to the console fails, or a
// full device takes none) ends the check there with status 2, as with one
// job: the lines before it whole, nothing after it.
TEST(CheckJobs, AFailedReadAndALostOutputGoAsWithOneJob) {
    run::TempFolder folder;
    MakeCollection(folder.Path());
    fs::create_directories(folder / "faulty");
    fixture::WriteFile(folder / "faulty/game.bin", Game(4 * Mbit, 4, "FAULTY"));
    struct Case {
        std::string Name;
        faults::Injection Injection;
        bool Full;  // standard output is /dev/full
    };
    faults::Injection readFault;
    readFault.Folder = folder / "faulty";
    readFault.Kinds = "read";
    readFault.Call = 3;  // its one batch, after the probe and the header
    faults::Injection writeFault;
    writeFault.Folder = folder / "none";
    writeFault.Console = true;
    writeFault.Kinds = "write";
    writeFault.Call = 12;
    faults::Injection none;
    none.Folder = folder / "none";
    const std::vector<Case> cases = {{"a read fails", readFault, false},
                                     {"the 12th write fails", writeFault, false},
                                     {"a full device", none, true}};
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            SCOPED_TRACE(c.Name + (json ? " with --json" : ""));
            auto runWith = [&](int jobs) {
                std::string script = c.Full ? "exec \"$0\" \"$@\" >/dev/full" : "exec \"$0\" \"$@\"";
                std::vector<std::string> command = {"sh", "-c", script, run::ZelmorfPath()};
                std::vector<std::string> args = CheckArgs(json, jobs, {"roms/many", "faulty", "roms/many"});
                command.insert(command.end(), args.begin(), args.end());
                return run::Program(command, std::nullopt, folder.Path(), faults::Environment(c.Injection));
            };
            run::Result one = runWith(1);
            EXPECT_EQ(one.Status, 2) << one.Errors;
            EXPECT_FALSE(one.Errors.empty());
            if (c.Name == "a read fails")
                EXPECT_NE(one.Errors.find("Zelmorf: faulty/game.bin: "), std::string::npos) << one.Errors;
            else
                EXPECT_TRUE(one.Errors.starts_with("Zelmorf: standard output: ")) << one.Errors;
            for (int jobs : {2, 5}) {
                SCOPED_TRACE(jobs);
                ExpectSameRun(runWith(jobs), one);
            }
        }
    }
}

// The names of the files in folder closed after reading, from its inotify
// descriptor, until every one of names has been seen; false when that has
// not happened within 30 seconds (a safety net: each read waits for the
// program).
bool SeeClosed(int watch, std::set<std::string> names) {
    alignas(inotify_event) char buffer[4096];
    while (!names.empty()) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 30000) != 1) return false;
        ssize_t length = read(watch, buffer, sizeof buffer);
        if (length <= 0) return false;
        for (char* at = buffer; at < buffer + length;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            if (event->len > 0 && (event->mask & IN_ISDIR) == 0) names.erase(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    return true;
}

// The first file is held at its opening; meanwhile the other jobs read
// and close every file after it. Its line still comes first, and the whole
// output is that of one job.
TEST(CheckJobs, AFileHeldAtItsOpeningStillHasTheFirstLine) {
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        run::TempFolder folder;
        fs::create_directories(folder / "a");
        fs::create_directories(folder / "b");
        fixture::WriteFile(folder / "a/held.bin", Game(2 * Mbit, 2, "HELD"));
        std::set<std::string> later;
        for (int k = 0; k < 6; k++) {
            std::string name = "later" + std::to_string(k) + ".bin";
            fixture::WriteFile(folder / ("b/" + name), Game((1 + k % 2) * Mbit, 1, "LATER " + std::to_string(k)));
            later.insert(name);
        }
        run::Result one = run::Zelmorf(CheckArgs(json, 1, {"a", "b"}), std::nullopt, folder.Path());
        ASSERT_EQ(one.Status, 0) << one.Errors;
        ASSERT_TRUE(one.Output.starts_with(json ? "{\"path\":\"a/held.bin\"" : "BIN ")) << one.Output;

        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, (folder / "b").c_str(), IN_CLOSE_NOWRITE), 0);
        faults::HeldCall held;
        faults::Injection injection = faults::HeldAt(held, folder / "a", "open", 1);
        std::optional<run::Result> result;
        std::vector<std::string> command = {run::ZelmorfPath()};
        std::vector<std::string> args = CheckArgs(json, 3, {"a", "b"});
        command.insert(command.end(), args.begin(), args.end());
        std::thread runner(
            [&] { result = run::Program(command, std::nullopt, folder.Path(), faults::Environment(injection)); });
        bool heldThere = held.WaitUntilHeld();
        bool laterClosed = heldThere && SeeClosed(watch, later);
        held.Release();
        runner.join();
        close(watch);
        ASSERT_TRUE(heldThere);
        EXPECT_TRUE(laterClosed) << "the files after the held one were not read meanwhile";
        ExpectSameRun(*result, one);
    }
}

}  // namespace
