// --to with several jobs through the real program: whatever the number of
// jobs, standard output, standard error, the status and every file left
// are byte for byte those of one job, over a folder that mixes the layouts,
// sizes from one block to 40 Mbit, files not recognised, files and folders
// that cannot be read, results that cannot be written, results that exist
// and results two images would share; so are the claims of results whose
// names share one file (a link, a second name). Ctrl-C and the other
// ending signals with several images in flight, each held with its result
// written whole but not named yet, leave no unfinished result and every
// finished one whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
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
using Words = std::vector<std::string>;

constexpr std::size_t BlockSize = 16384;

// An image of size bytes whose header states stated Mbit, named name.
Bytes Game(std::size_t size, std::size_t stated, const std::string& name) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(stated);
    cartridge.Name1 = name;
    return fixture::MakeImage(size, cartridge);
}

// Every file below folder, hidden ones too, by its path below it, with its
// bytes; a folder as an entry of its own, a link as its target.
std::map<std::string, std::string> Tree(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        std::string below = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink())
            tree[below] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[below] = "folder";
        else {
            Bytes bytes = fixture::ReadFile(entry.path());
            tree[below] = std::string(bytes.begin(), bytes.end());
        }
    }
    return tree;
}

// Every kind of file a conversion meets, under root/roms: the three
// layouts, one block, a surplus, 40 Mbit held sparse, bytes after the last
// block, a text, a file too short to probe, a file no one may read, a
// folder no one may list, two images with one result, one whose result
// folder refuses it, and enough small games that several windows of lines
// go by.
void MakeCollection(const fs::path& root) {
    fs::path roms = root / "roms";
    fs::create_directories(roms / "closed");
    fs::create_directories(roms / "many");
    fs::create_directories(roms / "shut");
    fixture::WriteFile(roms / "00 one block.smd", fixture::ToSmd(Game(BlockSize, 1, "ONE BLOCK")));
    fixture::WriteFile(roms / "01 game.bin", Game(4 * Mbit, 4, "FOUR MBIT"));
    fixture::WriteFile(roms / "02 surplus.smd", fixture::ToSmd(Game(3 * Mbit, 2, "SURPLUS")));
    fixture::WriteFile(roms / "03 game.mgd", fixture::ToMgd2(Game(8 * Mbit, 5, "MGD2 GAME")));
    Bytes header = Game(BlockSize, 40, "FORTY MBIT");
    fixture::WriteSparse(roms / "04 forty.bin", fixture::SparseFile{40 * Mbit, {{0, header}}});
    Bytes tail = fixture::ToSmd(Game(Mbit, 1, "TAIL"));
    tail.resize(tail.size() + 300, 0x5A);
    fixture::WriteFile(roms / "05 tail.smd", tail);
    fixture::WriteFile(roms / "06 notes.txt", Bytes(3000, 'x'));
    fixture::WriteFile(roms / "07 tiny", Bytes(100, 0));
    fixture::WriteFile(roms / "08 locked.smd", fixture::ToSmd(Game(Mbit, 1, "LOCKED")));
    fs::permissions(roms / "08 locked.smd", fs::perms::none);
    fixture::WriteFile(roms / "09 twice.mgd", fixture::ToMgd2(Game(Mbit, 1, "TWICE MGD2")));
    fixture::WriteFile(roms / "09 twice.smd", fixture::ToSmd(Game(Mbit, 1, "TWICE SMD")));
    fixture::WriteFile(roms / "10 kept.smd", fixture::ToSmd(Game(Mbit, 1, "KEPT")));
    fixture::WriteFile(roms / "closed/inside.smd", fixture::ToSmd(Game(Mbit, 1, "INSIDE")));
    fs::permissions(roms / "closed", fs::perms::none);
    fixture::WriteFile(roms / "shut/refused.smd", fixture::ToSmd(Game(Mbit, 1, "REFUSED")));
    for (int k = 0; k < 30; k++) {
        Bytes game = Game((1 + k % 3) * Mbit, 1 + k % 4, "GAME " + std::to_string(k));
        game = k % 3 == 0 ? fixture::ToMgd2(game) : k % 3 == 1 ? fixture::ToSmd(game) : game;
        char file[32];
        std::snprintf(file, sizeof file, "g%02d.%s", k, k % 3 == 0 ? "mgd" : k % 3 == 1 ? "smd" : "bin");
        fixture::WriteFile(roms / "many" / file, game);
    }
}

// The results folder as each run finds it: a result there already, and a
// folder that takes no new file.
void MakeResultsFolder(const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out / "shut");
    fixture::WriteFile(out / "10 kept.bin", Bytes(700, 'k'));
    fixture::WriteFile(out / "10 kept.smd", Bytes(700, 'k'));
    fs::permissions(out, fs::perms::all);
    fs::permissions(out / "shut", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

Words ToArgs(const std::string& layout, const Words& options, int jobs, const Words& paths) {
    Words args = {"--to", layout, "--jobs", std::to_string(jobs)};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
}

struct Options {
    std::string Layout;
    Words Args;
};

TEST(ToLayoutJobs, SeveralJobsWriteWhatOneJobWrites) {
    run::TempFolder folder;
    MakeCollection(folder.Path());
    const Options cases[] = {{"bin", {"--into", "out"}},
                             {"smd", {"--into", "out", "--trim"}},
                             {"bin", {"--force", "--into", "out"}},
                             {"mgd2", {"--into", "out"}}};
    for (const Options& options : cases) {
        std::string name = options.Layout;
        for (const std::string& word : options.Args) name += " " + word;
        SCOPED_TRACE(name);
        // The files before the folder and after it too.
        Words paths = {"roms/01 game.bin", "roms", "roms/08 locked.smd", "no such file"};
        MakeResultsFolder(folder / "out");
        run::Result one = run::ZelmorfAsUser(folder, ToArgs(options.Layout, options.Args, 1, paths));
        std::map<std::string, std::string> results = Tree(folder / "out");
        // The run is what it should be: every kind of line is there.
        bool toSmd = options.Layout == "smd";
        EXPECT_EQ(one.Status, 2) << one.Output;
        EXPECT_NE(one.Errors.find("Zelmorf: roms/08 locked.smd: Permission denied\n"), std::string::npos)
            << one.Errors;
        EXPECT_NE(one.Errors.find("Zelmorf: roms/closed: Permission denied\n"), std::string::npos) << one.Errors;
        EXPECT_NE(one.Errors.find("Zelmorf: no such file: No such file or directory\n"), std::string::npos);
        EXPECT_NE(one.Output.find("  not recognised\n"), std::string::npos) << one.Output;
        EXPECT_NE(one.Output.find("  same result as roms/"), std::string::npos) << one.Output;
        EXPECT_NE(one.Output.find(options.Layout == "bin" ? "--  roms/04 forty.bin  already BIN\n"
                                                          : "320 blocks  roms/04 forty.bin -> out/04 forty."),
                  std::string::npos)
            << one.Output;
        if (!toSmd) {
            EXPECT_NE(one.Output.find("refused.smd -> out/shut/refused." + std::string(options.Layout == "bin" ? "bin" : "mgd") +
                                      "  failed (Runtime error 005 at 0001:0000): Permission denied\n"),
                      std::string::npos)
                << one.Output;
            EXPECT_NE(one.Output.find(" fill no block and were not converted"), std::string::npos) << one.Output;
        }
        EXPECT_GT(results.size(), 20u);
        for (int jobs : {2, 3, 8}) {
            SCOPED_TRACE(std::to_string(jobs) + " jobs");
            MakeResultsFolder(folder / "out");
            run::Result many = run::ZelmorfAsUser(folder, ToArgs(options.Layout, options.Args, jobs, paths));
            EXPECT_EQ(many.Output, one.Output);
            EXPECT_EQ(many.Errors, one.Errors);
            EXPECT_EQ(many.Status, one.Status);
            EXPECT_TRUE(Tree(folder / "out") == results) << "the results differ";
        }
    }
}

// Results beside their sources whose names share one file: a link at one
// result's name to another's, two names of one file written over with
// --force, and a name that differs from another only in case. Which image
// gets the name, and what each line says, is what one job decides, also
// where the other image is still in flight.
TEST(ToLayoutJobs, ResultsThatShareAFileAreClaimedAsByOneJob) {
    run::TempFolder folder;
    fs::create_directories(folder / "roms");
    const char* names[] = {"a.smd", "b.smd", "c.smd", "d.smd", "e.smd", "f.smd", "g.smd", "h.smd"};
    for (int k = 0; k < 8; k++)
        fixture::WriteFile(folder / ("roms/" + std::string(names[k])), fixture::ToSmd(Game((1 + k % 3) * Mbit, 1, names[k])));
    auto fill = [&] {
        for (const char* result : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin", "g.bin", "h.bin", "A.BIN"})
            fs::remove(folder / ("roms/" + std::string(result)));
        fs::create_symlink("a.bin", folder / "roms/b.bin");  // to nothing until a.smd's result is there
        fixture::WriteFile(folder / "roms/c.bin", Bytes(1000, 'c'));
        fs::create_hard_link(folder / "roms/c.bin", folder / "roms/d.bin");
        fixture::WriteFile(folder / "roms/e.bin", Bytes(1000, 'e'));
        fs::create_symlink("e.bin", folder / "roms/f.bin");
    };
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        Words options = force ? Words{"--force"} : Words{};
        fill();
        run::Result one = run::Zelmorf(ToArgs("bin", options, 1, {"roms"}), std::nullopt, folder.Path());
        std::map<std::string, std::string> results = Tree(folder / "roms");
        EXPECT_NE(one.Output.find("roms/b.smd -> roms/b.bin  same result as roms/a.smd\n"), std::string::npos)
            << one.Output;
        for (int jobs : {2, 4, 8}) {
            SCOPED_TRACE(std::to_string(jobs) + " jobs");
            fill();
            run::Result many = run::Zelmorf(ToArgs("bin", options, jobs, {"roms"}), std::nullopt, folder.Path());
            EXPECT_EQ(many.Output, one.Output);
            EXPECT_EQ(many.Errors, one.Errors);
            EXPECT_EQ(many.Status, one.Status);
            EXPECT_TRUE(Tree(folder / "roms") == results) << "the results differ";
        }
    }
}

// No result takes its name before its bytes are on the disk, and its
// folder is flushed after: with one job each result's own bytes
// (fdatasync) right before its rename; with several, the results done
// side by side together, by one flush of their file system (syncfs) after
// the last write of each and before its rename, fewer flushes than
// results, and one flush of the folder after the renames.
TEST(ToLayoutJobs, ResultsTakeTheirNamesOnlyOnceTheirBytesAreFlushed) {
    for (int jobs : {1, 3}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        run::TempFolder folder, logs;
        fs::create_directories(folder / "roms");
        fs::create_directories(folder / "out");
        std::vector<std::string> results;
        for (int k = 0; k < 8; k++) {
            std::string name(1, static_cast<char>('a' + k));
            fixture::WriteFile(folder / ("roms/" + name + ".smd"), fixture::ToSmd(Game((1 + k % 3) * Mbit, 1, name)));
            results.push_back(folder / ("out/" + name + ".bin"));
        }
        faults::Injection injection;
        injection.Folder = folder.Path();
        injection.Log = logs / "calls.log";
        run::Result result = run::Program(
            faults::Injected(injection, {run::ZelmorfPath(), "--to", "bin", "--jobs", std::to_string(jobs), "--into",
                                         "out", "roms"}),
            std::nullopt, folder.Path());
        ASSERT_EQ(result.Status, 0) << result.Output;
        std::vector<faults::Call> calls = faults::ReadLog(logs / "calls.log");
        long wholeFileSystem = 0;
        for (const faults::Call& call : calls) wholeFileSystem += call.Kind == "sync" && call.Count == 2;
        for (const std::string& path : results) {
            SCOPED_TRACE(path);
            std::string name = fs::path(path).filename();
            auto isNewFile = [&](const std::string& at) {
                return fs::path(at).parent_path() == fs::path(path).parent_path() &&
                       fs::path(at).filename().string().starts_with("." + name + ".");
            };
            std::size_t lastWrite = 0, rename = 0;
            for (std::size_t c = 0; c < calls.size(); c++) {
                if (calls[c].Kind == "write" && isNewFile(calls[c].Path)) lastWrite = c;
                if (calls[c].Kind == "rename" && calls[c].Target == path && isNewFile(calls[c].Path)) rename = c;
            }
            ASSERT_GT(lastWrite, 0u);
            ASSERT_GT(rename, lastWrite) << "renamed before its last write";
            bool flushed = false, folderAfter = false;
            for (std::size_t c = lastWrite + 1; c < rename; c++) {
                const faults::Call& call = calls[c];
                if (call.Kind != "sync") continue;
                if (jobs == 1) flushed |= call.Count == 1 && isNewFile(call.Path);
                else flushed |= call.Count == 2 && fs::path(call.Path).parent_path() == folder / "out";
            }
            for (std::size_t c = rename + 1; c < calls.size(); c++)
                folderAfter |= calls[c].Kind == "sync" && calls[c].Count == 0 && calls[c].Path == folder / "out";
            EXPECT_TRUE(flushed) << "its bytes were not flushed between its last write and its rename";
            EXPECT_TRUE(folderAfter) << "its folder was not flushed after its rename";
        }
        if (jobs == 1) {
            EXPECT_EQ(wholeFileSystem, 0);
        } else {
            EXPECT_GE(wholeFileSystem, 1);
            EXPECT_LT(wholeFileSystem, static_cast<long>(results.size()));
        }
    }
}

// Many jobs asked for, over more images than their window holds, under a
// limit of 450 descriptors: every image of the window holds a few of them,
// so the run takes no more jobs than keep it inside the 1,024 a process
// gets by default, and converts every image as one job does.
TEST(ToLayoutJobs, ManyJobsStayWithinTheDescriptorsAProcessGets) {
    run::TempFolder folder;
    fs::create_directories(folder / "roms");
    for (int k = 0; k < 300; k++) {
        char name[32];
        std::snprintf(name, sizeof name, "roms/g%03d.smd", k);
        fixture::WriteFile(folder / name, fixture::ToSmd(Game(BlockSize, 1, name)));
    }
    auto runWith = [&](int jobs) {
        fs::remove_all(folder / "out");
        return run::Program({"sh", "-c", "ulimit -n 450 && exec \"$0\" \"$@\"", run::ZelmorfPath(), "--to", "bin",
                             "--jobs", std::to_string(jobs), "--into", "out", "roms"},
                            std::nullopt, folder.Path());
    };
    run::Result one = runWith(1);
    ASSERT_EQ(one.Status, 0) << one.Output << one.Errors;
    run::Result many = runWith(256);
    EXPECT_EQ(many.Status, 0) << many.Errors;
    EXPECT_EQ(many.Output, one.Output);
    EXPECT_EQ(many.Errors, "");
    EXPECT_EQ(fixture::NamesIn(folder / "out").size(), 300u);
}

// The source of image name, and its result once converted to BIN.
struct Held {
    std::string Name;
    Bytes Source, Result;
};

// Three images held each at the write of its result, their new files made
// but not named, while the two written before them may have their results;
// then an ending signal. The images are loose files in a folder, or the
// entries of one ZIP named alone. Every unfinished result goes, the
// finished ones stay whole, the sources as they were, and the status is 255
// for Ctrl-C, the signal's own for the others.
void EndingSignalWithThreeHeld(int signal, bool zipped) {
    run::TempFolder folder;
    fs::create_directories(folder / "roms");
    fs::create_directories(folder / "out");
    std::vector<Held> images;
    for (int k = 0; k < 6; k++) {
        Bytes game = Game((1 + k % 2) * Mbit, 1, "HELD " + std::to_string(k));
        images.push_back({std::string(1, static_cast<char>('a' + k)), fixture::ToSmd(game), game});
        fixture::WriteFile(folder / ("roms/" + images.back().Name + ".smd"), images.back().Source);
    }
    std::string source = "roms";
    if (zipped) {
        const std::string script =
            "import sys, zipfile\n"
            "with zipfile.ZipFile('set.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    for name in sys.argv[1:]: z.write('roms/' + name, name)\n";
        ASSERT_EQ(run::Program({"python3", "-c", script, "a.smd", "b.smd", "c.smd", "d.smd", "e.smd", "f.smd"},
                               std::nullopt, folder.Path())
                      .Status,
                  0);
        source = "set.zip";
    }
    Bytes archive = zipped ? fixture::ReadFile(folder / "set.zip") : Bytes{};
    // The third to the fifth write in the results' folder (each image's
    // one) wait, each at a FIFO of its own.
    std::vector<std::unique_ptr<faults::HeldCall>> holds;
    faults::Injection injection;
    injection.Folder = folder / "out";
    injection.Kinds = "write";
    injection.Call = 3;
    for (int k = 0; k < 3; k++) {
        holds.push_back(std::make_unique<faults::HeldCall>());
        injection.Hold += (k > 0 ? ":" : "") + holds.back()->Path();
    }
    run::LiveRun program(
        faults::Injected(injection, {run::ZelmorfPath(), "--to", "bin", "--jobs", "3", "--into", "out", source}),
        folder.Path());
    for (auto& hold : holds) ASSERT_TRUE(hold->WaitUntilHeld());
    // Three new files at least, none named yet.
    int unfinished = 0;
    for (const std::string& name : fixture::NamesIn(folder / "out"))
        if (name.starts_with(".")) unfinished++;
    EXPECT_GE(unfinished, 3) << "not three images in flight";
    program.Signal(signal);
    run::Result result = program.Finish();
    EXPECT_EQ(result.Status, signal == SIGINT ? 255 : 128 + signal) << result.Output;
    if (signal == SIGINT) {
        EXPECT_TRUE(result.Output.ends_with("^C\n")) << result.Output;
    }
    // At most the two images written before the holds have results, each whole.
    std::vector<std::string> left = fixture::NamesIn(folder / "out");
    EXPECT_LE(left.size(), 2u);
    for (const std::string& name : left) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.starts_with(".")) << "an unfinished result is left";
        ASSERT_TRUE(name.size() == 5 && name.ends_with(".bin"));
        const Held& image = images[static_cast<std::size_t>(name[0] - 'a')];
        EXPECT_TRUE(fixture::ReadFile(folder / ("out/" + name)) == image.Result) << "a result is not whole";
    }
    for (const Held& image : images)
        EXPECT_TRUE(fixture::ReadFile(folder / ("roms/" + image.Name + ".smd")) == image.Source);
    if (zipped) {
        EXPECT_TRUE(fixture::ReadFile(folder / "set.zip") == archive) << "the archive was changed";
    }
}

TEST(ToLayoutJobs, AnEndingSignalWithSeveralImagesInFlightLeavesOnlyFinishedResults) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        EndingSignalWithThreeHeld(signal, false);
    }
}

TEST(ToLayoutJobs, AnEndingSignalWithAnArchivesEntriesInFlightLeavesOnlyFinishedResults) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        EndingSignalWithThreeHeld(signal, true);
    }
}

}  // namespace
