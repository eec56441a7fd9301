// A run killed outright (SIGKILL, as a power cut would stop it) at each of
// its system calls in turn, for every k until the run gets through: the
// destination is then exactly what it was before or exactly the whole
// result, the source is unchanged, and nothing else is left but, at most,
// the run's own new file, whose name says which destination it was for.
// Runs that stop themselves, and sources and destinations that others
// change while the program is held at a known call, follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>

#include "fixture.h"
#include "games.h"
#include "injection.h"
#include "modes.h"
#include "run.h"
#include "slice.h"

namespace {

using fixture::Bytes;
using Names = std::vector<std::string>;

// An SMD result trimmed to mbit Mbit, with the new block count in its header.
Bytes Trimmed(const Bytes& smd, std::size_t mbit) {
    Bytes cut = fixture::Slice(smd, 0, fixture::Record + mbit * fixture::Mbit);
    cut[0] = static_cast<std::uint8_t>(mbit * 8 % 256);
    return cut;
}

// What a run is and must leave behind: the source it starts from, the
// destination's bytes before it (none: a new name) and after it.
struct Case {
    std::string Name;
    std::vector<std::string> Args;  // after the program's name
    std::string Input;
    std::string Source;  // its file name
    Bytes SourceBytes;
    std::string Dest;    // the file that ends up changed
    bool DestBefore;     // the destination exists before the run
    Bytes Before, After;
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.Name; }

// Every mode over an existing destination and into a new name; MS and BS
// with an accepted trim of their result; and the report's own trim.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    Bytes small = fixture::MakeImage(3 * fixture::Block), padded = fixture::PaddedGame();
    Bytes old = fixture::ToSmd(fixture::Game(1));
    for (const modes::Mode& mode : modes::All()) {
        bool trims = mode.To == modes::Layout::Smd;
        const Bytes& image = trims ? padded : small;
        Bytes after = modes::InLayout(mode.To, image);
        if (trims) after = Trimmed(after, 1);
        std::string source = "in" + modes::FileName(mode.From), dest = "out" + modes::FileName(mode.To);
        for (bool existing : {true, false}) {
            cases.push_back({mode.Word + (existing ? "OverAFile" : "IntoANewName"),
                             {mode.Word, source, dest}, trims ? "yes\n" : "", source,
                             modes::InLayout(mode.From, image), dest, existing, existing ? old : Bytes{},
                             after});
        }
    }
    Bytes smd = fixture::ToSmd(padded);
    cases.push_back({"ReportsTrim", {"game.smd"}, "yes\n", "game.smd", smd, "game.smd", true, smd,
                     Trimmed(smd, 1)});
    return cases;
}

class Killed : public testing::TestWithParam<Case> {
  protected:
    // Runs the case afresh in a new folder, the call k (0: none) killing it.
    run::Result Run(long k, std::vector<faults::Call>& calls) {
        std::filesystem::remove_all(folder.Path());
        std::filesystem::create_directory(folder.Path());
        const Case& test = GetParam();
        fixture::WriteFile(folder / test.Source, test.SourceBytes);
        if (test.DestBefore && test.Dest != test.Source) fixture::WriteFile(folder / test.Dest, test.Before);
        faults::Injection injection;
        injection.Folder = folder.Path();
        injection.Call = k;
        injection.Kill = k > 0;
        injection.Log = logs / "calls.log";
        std::filesystem::remove(injection.Log);
        std::vector<std::string> argv{run::ZelmorfPath()};
        argv.insert(argv.end(), test.Args.begin(), test.Args.end());
        run::Result result = run::Program(argv, test.Input, folder.Path(), faults::Environment(injection));
        calls = faults::ReadLog(injection.Log);
        return result;
    }

    run::TempFolder folder, logs;
};

TEST_P(Killed, AtAnyCallLeavesTheOldDestinationOrTheWholeResult) {
    const Case& test = GetParam();
    std::vector<faults::Call> calls;
    run::Result untouched = Run(0, calls);
    ASSERT_EQ(untouched.Status, 0) << untouched.Output;
    ASSERT_TRUE(fixture::ReadFile(folder / test.Dest) == test.After);
    const long total = static_cast<long>(calls.size());
    ASSERT_GT(total, 5);
    // The run's own new file: a dot, the destination's name, a dot, six more.
    const std::regex own("^\\." + std::regex_replace(test.Dest, std::regex("\\."), "\\.") + "\\.[A-Za-z0-9]{6}$");

    bool sawOld = false, sawNew = false;
    for (long k = 1; k <= total + 1; k++) {
        SCOPED_TRACE("killed at call " + std::to_string(k));
        run::Result result = Run(k, calls);
        if (k > total) {
            EXPECT_EQ(result.Status, 0);  // no call k: the run got through
            break;
        }
        EXPECT_EQ(result.Status, 128 + SIGKILL) << result.Output;
        if (test.Dest != test.Source) {
            EXPECT_TRUE(fixture::ReadFile(folder / test.Source) == test.SourceBytes);
        }

        std::int64_t size = fixture::FileSize(folder / test.Dest);
        if (size < 0) {
            EXPECT_FALSE(test.DestBefore) << "the destination is gone";
            sawOld = true;
        } else {
            Bytes now = fixture::ReadFile(folder / test.Dest);
            bool old = test.DestBefore && now == test.Before, whole = now == test.After;
            EXPECT_TRUE(old || whole) << "the destination holds " << now.size() << " bytes of neither";
            sawOld |= old;
            sawNew |= whole;
        }
        Names left;
        for (const std::string& name : fixture::NamesIn(folder.Path()))
            if (name != test.Source && name != test.Dest) left.push_back(name);
        EXPECT_LE(left.size(), 1u);
        for (const std::string& name : left) EXPECT_TRUE(std::regex_match(name, own)) << name;
        if (testing::Test::HasFailure()) return;  // one failing k tells enough
    }
    // The sweep went over the moment the result took the name.
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}

INSTANTIATE_TEST_SUITE_P(EveryRun, Killed, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.Name; });

// ---------------------------------------------------------------------------
// Others at work while the program is held at a known call: the second read
// of the source (a BIN or MGD2 source's first batch, an SMD source's header).

class HeldRun : public testing::TestWithParam<modes::Mode> {
  protected:
    // Starts the mode on a source of three batches, held at that read;
    // returns false when it did not get there.
    bool StartHeld() {
        const modes::Mode& mode = GetParam();
        source = "in" + modes::FileName(mode.From);
        dest = "out" + modes::FileName(mode.To);
        image = fixture::Game(3 * 32);
        fixture::WriteFile(folder / source, modes::InLayout(mode.From, image));
        // A dump written long ago: a rewrite now gets another time, even
        // where the clock of the file system moves in coarse steps.
        timespec longAgo[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        utimensat(AT_FDCWD, (folder / source).c_str(), longAgo, 0);
        fixture::WriteFile(folder / dest, old);
        faults::Injection injection = faults::HeldAt(held, folder.Path(), "read", 2);
        program = std::make_unique<run::LiveRun>(
            faults::Injected(injection, {run::ZelmorfPath(), mode.Word, source, dest}), folder.Path());
        return held.WaitUntilHeld();
    }

    // Lets the program go on, and waits for its end; it asks nothing, as its
    // image holds what its header states.
    run::Result Finish() {
        held.Release();
        return program->Finish();
    }

    run::TempFolder folder;
    faults::HeldCall held;
    std::unique_ptr<run::LiveRun> program;
    std::string source, dest;
    Bytes image, old = fixture::ToSmd(fixture::Game(1));
};

TEST_P(HeldRun, ASourceThatChangesIsNotTakenAsWhole) {
    struct Change {
        const char* What;
        void (*Make)(const std::string& path);
    };
    const Change changes[] = {
        {"rewritten in place with the same length",
         [](const std::string& path) {
             Bytes bytes = fixture::ReadFile(path);
             for (std::uint8_t& byte : bytes) byte ^= 0x5A;
             fixture::WriteFile(path, bytes);
         }},
        {"still growing",
         [](const std::string& path) {
             Bytes bytes = fixture::ReadFile(path);
             bytes.resize(bytes.size() + fixture::Block, 0x11);
             fixture::WriteFile(path, bytes);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.What);
        std::filesystem::remove_all(folder.Path());
        std::filesystem::create_directory(folder.Path());
        ASSERT_TRUE(StartHeld());
        change.Make(folder / source);
        run::Result result = Finish();
        EXPECT_TRUE(result.Output.ends_with("\nSource has changed during the conversion!\n")) << result.Output;
        EXPECT_EQ(result.Status, 1);
        EXPECT_TRUE(fixture::ReadFile(folder / dest) == old);
        EXPECT_EQ(fixture::NamesIn(folder.Path()), (Names{source, dest}));
    }
}

TEST_P(HeldRun, ADestinationPutThereMeanwhileIsLeftAlone) {
    ASSERT_TRUE(StartHeld());
    Bytes theirs = fixture::ToSmd(fixture::Game(2));
    fixture::WriteFile(folder / (dest + ".theirs"), theirs);
    ASSERT_EQ(std::rename((folder / (dest + ".theirs")).c_str(), (folder / dest).c_str()), 0);
    run::Result result = Finish();
    EXPECT_TRUE(result.Output.ends_with("\nDestination has changed during the conversion!\n")) << result.Output;
    EXPECT_EQ(result.Status, 1);
    EXPECT_TRUE(fixture::ReadFile(folder / dest) == theirs);
    EXPECT_EQ(fixture::NamesIn(folder.Path()), (Names{source, dest}));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, HeldRun, testing::ValuesIn(modes::All()),
                         [](const testing::TestParamInfo<modes::Mode>& info) { return info.param.Word; });

}  // namespace
