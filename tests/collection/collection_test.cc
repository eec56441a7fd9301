// Every image into one layout (--to LAYOUT [--into DIR] [--trim] [--force]
// PATH...) through the real program, on real files in a temporary folder:
// each result is byte for byte what the three-argument form writes, a trim
// what a yes to its question leaves (and the game image for BIN and MGD2),
// an existing result is kept without --force and a file the run reads never
// written, a failure or a full disk half way loses only that image, Ctrl-C
// leaves the results before it whole and nothing else, and the exit status
// is the worst of what became of the files.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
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

using fixture::Bytes;
using modes::Layout;
using Names = std::vector<std::string>;

const Layout Layouts[] = {Layout::Bin, Layout::Mgd2, Layout::Smd};

std::string Word(Layout layout) {
    return layout == Layout::Bin ? "bin" : layout == Layout::Smd ? "smd" : "mgd2";
}

std::string Extension(Layout layout) {
    return layout == Layout::Bin ? ".bin" : layout == Layout::Smd ? ".smd" : ".mgd";
}

std::string Letter(Layout layout) {
    return layout == Layout::Bin ? "B" : layout == Layout::Smd ? "S" : "M";
}

// The three-argument form's result of the file at source, into a folder of
// its own; a question is answered with reply.
Bytes ThreeArgumentResult(Layout from, Layout to, const Bytes& source, const std::string& reply) {
    run::TempFolder folder;
    fixture::WriteFile(folder / "in", source);
    run::Result result = run::Zelmorf({Letter(from) + Letter(to), "in", "out"}, reply, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    return fixture::ReadFile(folder / "out");
}

// The game image of image (as BIN), cut to the Mbit its header states.
Bytes GameImage(const Bytes& image, std::size_t mbit) {
    return Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(mbit * fixture::Mbit));
}

// The sources of the run that compares results: games that fill their
// blocks, one with surplus, one with bytes after its last block.
struct Source {
    std::string Name;
    Bytes Image;
    std::size_t Tail;
};

std::vector<Source> Sources() {
    return {{"small", fixture::Game(3), 0},
            {"batches", fixture::Game(2 * 32 + 5), 0},
            {"padded", fixture::PaddedGame(), 0},
            {"tailed", fixture::Game(8), 100}};
}

// Every pair of layouts, each image of Sources in the source layout in one
// folder (and one below it): every result is the three-argument form's,
// named as the source with the layout's extension, and the run says so. The
// bytes after an SMD image's last block are left out as that form leaves
// them; those of the other layouts are kept (below).
TEST(ToLayout, EveryResultIsTheThreeArgumentFormsResult) {
    for (Layout from : Layouts) {
        for (Layout to : Layouts) {
            if (from == to) continue;
            SCOPED_TRACE(Word(from) + " to " + Word(to));
            run::TempFolder folder;
            std::filesystem::create_directory(folder / "roms");
            std::filesystem::create_directory(folder / "roms/more");
            std::vector<std::pair<std::string, Bytes>> files;
            for (const Source& source : Sources()) {
                std::size_t tail = from == Layout::Smd ? source.Tail : 0;
                Bytes file = fixture::WithTail(modes::InLayout(from, source.Image), tail);
                std::string where = source.Name == "small" ? "roms/more/" : "roms/";
                std::string name = where + source.Name + (from == Layout::Mgd2 ? ".MGD" : Extension(from));
                fixture::WriteFile(folder / name, file);
                files.push_back({where + source.Name, file});
            }
            // Any case of the layout's word.
            std::string layout = Word(to);
            layout[0] = static_cast<char>(layout[0] - 'a' + 'A');
            run::Result result = run::Zelmorf({"--to", layout, "roms"}, std::nullopt, folder.Path());
            EXPECT_EQ(result.Status, 0) << result.Output;
            EXPECT_EQ(result.Errors, "");
            for (const auto& [stem, file] : files) {
                SCOPED_TRACE(stem);
                EXPECT_TRUE(fixture::ReadFile(folder / (stem + Extension(to))) ==
                            ThreeArgumentResult(from, to, file, "no\n"));
            }
            EXPECT_NE(result.Output.find(Letter(from) + Letter(to) + "  69 blocks  roms/batches"),
                      std::string::npos)
                << result.Output;
            EXPECT_NE(result.Output.find("\n4 files: 4 converted, 0 trimmed"), std::string::npos)
                << result.Output;
            // Only the results were added, and no file was left beside them.
            EXPECT_EQ(fixture::NamesIn(folder / "roms/more").size(), 2u);
            EXPECT_EQ(fixture::NamesIn(folder / "roms").size(), 7u);
        }
    }
}

// An image of size bytes, no whole number of blocks, whose header states
// all of them.
Bytes Unblocked(std::size_t size) {
    fixture::Cartridge cartridge;
    cartridge.End = static_cast<std::uint32_t>(size - 1);
    return fixture::MakeImage(size, cartridge);
}

// A BIN or MGD2 result holds every byte of its source's BIN form, past the
// last whole block too (a BIN of an odd record count is known by its
// header); an SMD result cannot, and such an image is skipped, unless the
// trim cuts those bytes away; an SMD source's bytes past its last block are
// left out and told of.
TEST(ToLayout, BinAndMgd2ResultsKeepEveryByteAndSmdSkipsWhatItCannotHold) {
    Bytes odd = Unblocked(1030368), records = Unblocked(1030880);
    Bytes game = fixture::Game(16);
    Bytes padded = fixture::WithTail(fixture::PaddedGame(), 100);
    struct Expected {
        std::string Name;  // the result
        Bytes Holds;
    };
    struct Case {
        std::string Layout;
        std::vector<Expected> Results;
        std::vector<std::string> Lines;
        int Status;
    };
    const std::vector<Case> cases = {
        {"bin",
         {{"b.bin", odd}, {"c.bin", game}},
         {"MB  62 blocks  b.mgd -> b.bin  converted\n",
          "SB  16 blocks  c.smd -> c.bin  converted; the last 300 bytes fill no block and were not converted\n",
          "--  d.bin  already BIN\n"},
         0},
        {"mgd2",
         {{"a.mgd", fixture::ToMgd2(odd)}, {"c.mgd", fixture::ToMgd2(game)}, {"d.mgd", fixture::ToMgd2(records)},
          {"e.mgd", fixture::ToMgd2(padded)}},
         {"BM  62 blocks  a.bin -> a.mgd  converted\n", "BM  62 blocks  d.bin -> d.mgd  converted\n"},
         0},
        {"smd",
         {},
         {"BS  62 blocks  a.bin -> a.smd  its last 14560 bytes fill no whole block, which SMD cannot hold\n",
          "MS  62 blocks  b.mgd -> b.smd  its last 14560 bytes fill no whole block, which SMD cannot hold\n",
          "BS  62 blocks  d.bin -> d.smd  its last 15072 bytes fill no whole block, which SMD cannot hold\n",
          "BS  24 blocks  e.bin -> e.smd  its last 100 bytes fill no whole block, which SMD cannot hold\n"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Layout);
        run::TempFolder folder;
        fixture::WriteFile(folder / "a.bin", odd);
        fixture::WriteFile(folder / "b.mgd", fixture::ToMgd2(odd));
        fixture::WriteFile(folder / "c.smd", fixture::WithTail(fixture::ToSmd(game), 300));
        fixture::WriteFile(folder / "d.bin", records);
        fixture::WriteFile(folder / "e.bin", padded);
        run::Result result = run::Zelmorf({"--to", c.Layout, "a.bin", "b.mgd", "c.smd", "d.bin", "e.bin"},
                                          std::nullopt, folder.Path());
        EXPECT_EQ(result.Status, c.Status) << result.Output;
        for (const std::string& line : c.Lines) EXPECT_NE(result.Output.find(line), std::string::npos) << result.Output;
        for (const Expected& e : c.Results) {
            SCOPED_TRACE(e.Name);
            EXPECT_TRUE(fixture::ReadFile(folder / e.Name) == e.Holds);
        }
        if (c.Layout == "smd") {
            EXPECT_EQ(fixture::FileSize(folder / "a.smd"), -1);
            EXPECT_EQ(fixture::FileSize(folder / "e.smd"), -1);
            EXPECT_NE(result.Output.find("4 skipped"), std::string::npos) << result.Output;
        }
    }
    // Trimmed to its game image, the padded BIN's last bytes go with its surplus.
    run::TempFolder folder;
    fixture::WriteFile(folder / "e.bin", padded);
    run::Result result = run::Zelmorf({"--to", "smd", "--trim", "e.bin"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_NE(result.Output.find("e.bin -> e.smd  trimmed to 1 Mbit; the last 100 bytes fill no block"),
              std::string::npos)
        << result.Output;
    EXPECT_EQ(fixture::FileSize(folder / "e.smd"), 512 + 131072);
}

// --trim: an SMD result is what a yes to the trimming question leaves, a BIN
// result the game image, an MGD2 result the game image in MGD2; a game that
// fills its file is converted uncut; and without --trim nothing is cut and
// nothing is asked.
TEST(ToLayout, TrimCutsEachResultToTheGameImage) {
    Bytes padded = fixture::PaddedGame(), whole = fixture::Game(16);
    for (Layout from : Layouts) {
        for (Layout to : Layouts) {
            if (from == to) continue;
            SCOPED_TRACE(Word(from) + " to " + Word(to));
            run::TempFolder folder;
            fixture::WriteFile(folder / ("padded" + Extension(from)), modes::InLayout(from, padded));
            fixture::WriteFile(folder / ("whole" + Extension(from)), modes::InLayout(from, whole));
            run::Result result =
                run::Zelmorf({"--to", Word(to), "--trim", "."}, std::nullopt, folder.Path());
            EXPECT_EQ(result.Status, 0) << result.Output;
            Bytes expected = to == Layout::Smd
                                 ? ThreeArgumentResult(from, to, modes::InLayout(from, padded), "yes\n")
                                 : modes::InLayout(to, GameImage(padded, 1));
            EXPECT_TRUE(fixture::ReadFile(folder / ("padded" + Extension(to))) == expected);
            EXPECT_TRUE(fixture::ReadFile(folder / ("whole" + Extension(to))) ==
                        ThreeArgumentResult(from, to, modes::InLayout(from, whole), "no\n"));
            EXPECT_NE(result.Output.find("padded" + Extension(to) + "  trimmed to 1 Mbit\n"),
                      std::string::npos)
                << result.Output;
            EXPECT_NE(result.Output.find("whole" + Extension(to) + "  converted\n"), std::string::npos);

            // Without --trim: the whole file, and no question even to standard input.
            std::filesystem::remove(folder / ("padded" + Extension(to)));
            std::filesystem::remove(folder / ("whole" + Extension(to)));
            result = run::Zelmorf({"--to", Word(to), "padded" + Extension(from)}, "yes\n", folder.Path());
            EXPECT_EQ(result.Status, 0);
            EXPECT_EQ(result.Output.find("?"), std::string::npos) << result.Output;
            EXPECT_TRUE(fixture::ReadFile(folder / ("padded" + Extension(to))) ==
                        ThreeArgumentResult(from, to, modes::InLayout(from, padded), "no\n"));
        }
    }
}

// The names of results: the extension replaced, or added where there is
// none; below --into as below the folder argument, its folders made; a file
// argument's result in --into by its name alone.
TEST(ToLayout, ResultsAreNamedAfterTheirSources) {
    run::TempFolder folder;
    Bytes smd = fixture::ToSmd(fixture::Game(2));
    std::filesystem::create_directories(folder / "in/a/b");
    fixture::WriteFile(folder / "in/noext", smd);
    fixture::WriteFile(folder / "in/two.dots.smd", smd);
    fixture::WriteFile(folder / "in/a/b/deep.smd", smd);
    fixture::WriteFile(folder / "lone.smd", smd);
    run::Result result =
        run::Zelmorf({"--to", "bin", "--into", "out/x", "in", "lone.smd"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    Bytes bin = fixture::FromSmd(smd);
    for (const char* name : {"out/x/noext.bin", "out/x/two.dots.bin", "out/x/a/b/deep.bin", "out/x/lone.bin"})
        EXPECT_TRUE(fixture::ReadFile(folder / name) == bin) << name;
    EXPECT_EQ(fixture::NamesIn(folder / "in"), (Names{"a", "noext", "two.dots.smd"}));
    EXPECT_NE(result.Output.find("SB  2 blocks  in/a/b/deep.smd -> out/x/a/b/deep.bin  converted\n"),
              std::string::npos)
        << result.Output;
}

// An existing file at a result's name: kept without --force; written over
// with it, unless the run reads it (a file argument, a file in a folder
// argument) or it is the source itself, which are refused.
TEST(ToLayout, AnExistingResultIsKeptUnlessForcedAndNeverOneTheRunReads) {
    Bytes smd = fixture::ToSmd(fixture::Game(2)), old(4096, 0xA5);
    struct Case {
        std::string Name;
        Names Args;
        bool Replaced;
        std::string Says;
    };
    const Case cases[] = {
        {"kept", {"--to", "bin", "game.smd"}, false, "game.smd -> game.bin  exists, not written over\n"},
        {"forced", {"--to", "bin", "--force", "game.smd"}, true, "game.smd -> game.bin  converted\n"},
        {"forced into", {"--to", "bin", "--into", "out", "--force", "game.smd"}, true,
         "game.smd -> out/game.bin  converted\n"},
        {"read as argument", {"--to", "bin", "--force", "game.smd", "game.bin"}, false,
         "game.smd -> game.bin  Destination is a file this run reads!\n"},
        {"read in folder", {"--to", "bin", "--force", "."}, false,
         "game.smd -> ./game.bin  Destination is a file this run reads!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        run::TempFolder folder;
        std::string result = c.Name == "forced into" ? "out/game.bin" : "game.bin";
        std::filesystem::create_directory(folder / "out");
        fixture::WriteFile(folder / "game.smd", smd);
        fixture::WriteFile(folder / result, old);
        run::Result run = run::Zelmorf(c.Args, std::nullopt, folder.Path());
        EXPECT_EQ(run.Status, c.Replaced ? 0 : 1) << run.Output;
        EXPECT_NE(run.Output.find(c.Says), std::string::npos) << run.Output;
        EXPECT_TRUE(fixture::ReadFile(folder / result) == (c.Replaced ? fixture::FromSmd(smd) : old));
        bool into = c.Name == "forced into";
        Names here = into ? Names{"game.smd", "out"} : Names{"game.bin", "game.smd", "out"};
        Names inOut = into ? Names{"game.bin"} : Names{};
        EXPECT_EQ(fixture::NamesIn(folder.Path()), here);
        EXPECT_EQ(fixture::NamesIn(folder / "out"), inOut);
    }

    // The source itself: an SMD image named as its own result.
    run::TempFolder folder;
    fixture::WriteFile(folder / "game.bin", smd);
    run::Result run = run::Zelmorf({"--to", "bin", "--force", "game.bin"}, std::nullopt, folder.Path());
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Output.find("SB  2 blocks  game.bin -> game.bin  Source and destination are the same file!\n"),
              std::string::npos)
        << run.Output;
    EXPECT_TRUE(fixture::ReadFile(folder / "game.bin") == smd);
    EXPECT_EQ(fixture::NamesIn(folder.Path()), Names{"game.bin"});
}

// The exit status is the worst of what became of the files: 0 converted or
// already in the layout, 1 skipped, 2 failed; and the totals count them.
TEST(ToLayout, TheExitStatusIsTheWorstOutcome) {
    Bytes smd = fixture::ToSmd(fixture::Game(2)), bin = fixture::Game(2);
    struct Case {
        std::string Name;
        std::vector<std::pair<std::string, Bytes>> Files;
        Names Paths;
        int Status;
        std::string Totals;
    };
    const Case cases[] = {
        {"converted and already", {{"a.smd", smd}, {"b.bin", bin}}, {"."}, 0,
         "2 files: 1 converted, 0 trimmed, 1 already BIN, 0 not recognised, 0 skipped, 0 failed\n"},
        {"not recognised", {{"a.smd", smd}, {"notes.txt", Bytes(100, 'x')}}, {"."}, 1,
         "2 files: 1 converted, 0 trimmed, 0 already BIN, 1 not recognised, 0 skipped, 0 failed\n"},
        {"existing result", {{"a.smd", smd}, {"a.bin", bin}}, {"a.smd"}, 1,
         "1 file: 0 converted, 0 trimmed, 0 already BIN, 0 not recognised, 1 skipped, 0 failed\n"},
        {"missing path and a skip", {{"a.smd", smd}, {"a.bin", bin}}, {"a.smd", "gone.smd"}, 2,
         "2 files: 0 converted, 0 trimmed, 0 already BIN, 0 not recognised, 1 skipped, 1 failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        run::TempFolder folder;
        for (const auto& [name, bytes] : c.Files) fixture::WriteFile(folder / name, bytes);
        Names args{"--to", "bin"};
        args.insert(args.end(), c.Paths.begin(), c.Paths.end());
        run::Result result = run::Zelmorf(args, std::nullopt, folder.Path());
        EXPECT_EQ(result.Status, c.Status) << result.Output;
        EXPECT_TRUE(result.Output.ends_with("\n\n" + c.Totals)) << result.Output;
    }
}

// A command that is not whole is the short help text and status 1, and
// touches nothing.
TEST(ToLayout, AnIncompleteCommandShowsTheHelpText) {
    const Names commands[] = {{"--to"},
                              {"--to", "bin"},
                              {"--to", "iso", "a.smd"},
                              {"--to", "bin", "--trim"},
                              {"--to", "bin", "--into"},
                              {"--to", "bin", "a.smd", "--into"},
                              {"--to", "bin", "--fast", "a.smd"},
                              {"--to", "bin", "--"}};
    run::Result help = run::Zelmorf({});  // the help text of a wrong command
    for (const Names& command : commands) {
        SCOPED_TRACE(testing::PrintToString(command));
        run::TempFolder folder;
        fixture::WriteFile(folder / "a.smd", fixture::ToSmd(fixture::Game(1)));
        run::Result result = run::Zelmorf(command, std::nullopt, folder.Path());
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(result.Output, help.Output);
        EXPECT_EQ(fixture::NamesIn(folder.Path()), Names{"a.smd"});
    }
    // After "--" a word that looks like an option is a path.
    run::TempFolder folder;
    fixture::WriteFile(folder / "--trim", fixture::ToSmd(fixture::Game(1)));
    run::Result result = run::Zelmorf({"--to", "bin", "--", "--trim"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(fixture::NamesIn(folder.Path()), (Names{"--trim", "--trim.bin"}));
}

// Three SMD images to BIN whose second write fails (the second image's
// only write): that image's line tells why and leaves no file, the one
// before and the one after are whole, the status is 2.
TEST(ToLayout, AFailureHalfWayLosesThatImageAlone) {
    run::TempFolder folder;
    Bytes games[] = {fixture::Game(3), fixture::Game(5), fixture::Game(7)};
    const char* names[] = {"a", "b", "c"};
    for (int k = 0; k < 3; k++) fixture::WriteFile(folder / (std::string(names[k]) + ".smd"), fixture::ToSmd(games[k]));
    faults::Injection injection;
    injection.Folder = folder.Path();
    injection.Kinds = "write";
    injection.Call = 2;
    injection.Errno = EIO;
    run::Result result = run::Program({run::ZelmorfPath(), "--to", "bin", "."}, std::nullopt,
                                      folder.Path(), faults::Environment(injection));
    EXPECT_EQ(result.Status, 2) << result.Output;
    EXPECT_NE(result.Output.find("SB  5 blocks  ./b.smd -> ./b.bin  failed (Runtime error 160 at 0005:0000): "),
              std::string::npos)
        << result.Output;
    EXPECT_NE(result.Output.find("./c.smd -> ./c.bin  converted\n"), std::string::npos);
    EXPECT_TRUE(result.Errors.starts_with("Zelmorf: ./b.bin: ")) << result.Errors;
    EXPECT_TRUE(fixture::ReadFile(folder / "a.bin") == games[0]);
    EXPECT_TRUE(fixture::ReadFile(folder / "c.bin") == games[2]);
    EXPECT_EQ(fixture::NamesIn(folder.Path()), (Names{"a.bin", "a.smd", "b.smd", "c.bin", "c.smd"}));
}

// A disk that fills up on the second result: it is not kept, the first is
// whole, and the third, which fits no more, fails the same way.
TEST(ToLayout, AFullDiskLeavesNoPartialResult) {
    run::TempFolder folder;
    files::Mounts mounts;
    std::filesystem::create_directory(folder / "small");
    std::string why = mounts.Tmpfs(256 * 1024, folder / "small");
    if (!why.empty()) SKIP_OR_FAIL_IN_CI(why);
    Bytes first = fixture::Game(8), second = fixture::Game(16);
    std::filesystem::create_directory(folder / "in");
    fixture::WriteFile(folder / "in/a.smd", fixture::ToSmd(first));
    fixture::WriteFile(folder / "in/b.smd", fixture::ToSmd(second));
    run::Result result = run::Zelmorf({"--to", "bin", "--into", "small", "in"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 2) << result.Output;
    EXPECT_NE(result.Output.find("in/b.smd -> small/b.bin  failed (Runtime error 101 at 0005:"),
              std::string::npos)
        << result.Output;
    EXPECT_NE(result.Output.find("): No space left on device\n"), std::string::npos);
    EXPECT_EQ(result.Errors, "Zelmorf: small/b.bin: No space left on device\n");
    EXPECT_TRUE(fixture::ReadFile(folder / "small/a.bin") == first);
    EXPECT_EQ(fixture::NamesIn(folder / "small"), Names{"a.bin"});
}

// Ctrl-C while the second image's write is held: the program ends with 255,
// the first result is whole, the second's new file is gone, and the third
// was never begun.
TEST(ToLayout, CtrlCKeepsTheFinishedResultsAndNothingElse) {
    run::TempFolder folder;
    Bytes games[] = {fixture::Game(3), fixture::Game(5), fixture::Game(7)};
    const char* names[] = {"a", "b", "c"};
    for (int k = 0; k < 3; k++) fixture::WriteFile(folder / (std::string(names[k]) + ".smd"), fixture::ToSmd(games[k]));
    faults::HeldCall held;
    faults::Injection injection = faults::HeldAt(held, folder.Path(), "write", 2);
    run::LiveRun program(faults::Injected(injection, {run::ZelmorfPath(), "--to", "bin", "."}), folder.Path());
    ASSERT_TRUE(held.WaitUntilHeld());
    EXPECT_EQ(fixture::NamesIn(folder.Path()).size(), 5u);  // a.bin and b's new file
    program.Signal(SIGINT);
    held.Release();
    run::Result result = program.Finish();
    EXPECT_EQ(result.Status, 255) << result.Output;
    EXPECT_NE(result.Output.find("./a.smd -> ./a.bin  converted\n"), std::string::npos) << result.Output;
    EXPECT_TRUE(result.Output.ends_with("^C\n")) << result.Output;
    EXPECT_TRUE(fixture::ReadFile(folder / "a.bin") == games[0]);
    EXPECT_EQ(fixture::NamesIn(folder.Path()), (Names{"a.bin", "a.smd", "b.smd", "c.smd"}));
}

}  // namespace
