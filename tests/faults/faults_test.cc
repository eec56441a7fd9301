// Failing files and disks. The fault injector fails the 1st, 2nd, ... call on
// the run's files in turn, until a run goes through untouched; each run must
// stop at the failing call with its exact "Runtime error" line and status,
// print nothing after it, leave the source of a conversion as it was, and
// leave the destination exactly as it was before the run (a conversion
// writes its result into a new file that takes the name only at the end),
// with no other file beside it. A transfer that moves fewer bytes than
// asked is carried on: the run goes through as if nothing had happened.
// A table of named faults follows. (A full device and a missing folder as
// destinations are transcripts; a read-only image is one of the runs of a
// user whom permissions bind, in tests/app.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>

#include "fixture.h"
#include "games.h"
#include "injection.h"
#include "modes.h"
#include "run.h"
#include "slice.h"

namespace {

using fixture::Bytes;

constexpr std::size_t Record = fixture::Record;

// A run and what it must leave behind when nothing fails.
struct Scenario {
    std::string Name;
    std::string Mode;  // empty: the report of Source
    Bytes Source;
    std::string Input;  // the typed reply
    Bytes Written;      // the file that is written, as the transfer writes it
    Bytes Final;        // the same file at the end of the run (trimmed, when it is)
};

// An SMD result trimmed to mbit Mbit, with the new block count in its header.
Bytes Trimmed(const Bytes& smd, std::size_t mbit) {
    Bytes cut = fixture::Slice(smd, 0, Record + mbit * fixture::Mbit);
    cut[0] = static_cast<std::uint8_t>(mbit * 8 % 256);
    return cut;
}

// Three blocks: the two-pass modes show the counter's half steps.
Bytes Small() { return fixture::MakeImage(3 * fixture::Block); }

std::vector<Scenario> Scenarios() {
    Bytes padded = fixture::PaddedGame(), small = Small();
    Bytes paddedSmd = fixture::ToSmd(padded);
    std::vector<Scenario> scenarios = {{"report", "", paddedSmd, "yes\n", paddedSmd, Trimmed(paddedSmd, 1)}};
    // A mode that checks its result's size gets an image with a surplus and
    // the yes that trims it; the others three blocks.
    for (const modes::Mode& mode : modes::All()) {
        const Bytes& image = mode.ChecksSize ? padded : small;
        Bytes result = modes::InLayout(mode.To, image);
        scenarios.push_back({mode.Word, mode.Word, modes::InLayout(mode.From, image), mode.ChecksSize ? "yes\n" : "",
                             result, mode.ChecksSize ? Trimmed(result, 1) : result});
    }
    return scenarios;
}

class Sweep {
  public:
    explicit Sweep(const Scenario& scenario) : scenario_(scenario) {
        source_ = folder_ / (scenario.Mode.empty() ? "game.smd" : "source.img");
        dest_ = folder_ / "dest.img";
    }

    const std::string& Source() const { return source_; }
    const std::string& Dest() const { return dest_; }

    // Runs the scenario afresh with the injection; returns the result, and in
    // calls the calls that the injector logged.
    run::Result Run(faults::Injection injection, std::vector<faults::Call>& calls) {
        fixture::WriteFile(source_, scenario_.Source);
        if (scenario_.Mode.empty())
            std::filesystem::remove(dest_);
        else
            fixture::WriteFile(dest_, OldDest());
        std::string log = logs_ / "calls.log";
        std::filesystem::remove(log);
        injection.Folder = folder_.Path();
        injection.Log = log;
        std::vector<std::string> argv{run::ZelmorfPath()};
        if (scenario_.Mode.empty()) {
            argv.push_back(source_);
        } else {
            argv.insert(argv.end(), {scenario_.Mode, source_, dest_});
        }
        run::Result result =
            run::Program(argv, scenario_.Input, "", faults::Environment(injection));
        calls = faults::ReadLog(log);
        return result;
    }

    // The files the folder holds: only the source and the destination.
    std::vector<std::string> Left() const { return fixture::NamesIn(folder_.Path()); }

    // The destination as it is before every run of a conversion.
    static Bytes OldDest() { return fixture::ToSmd(fixture::Game(1)); }

  private:
    const Scenario& scenario_;
    run::TempFolder folder_;  // the run's files: only these are counted
    run::TempFolder logs_;
    std::string source_, dest_;
};

std::string ErrorLine(int code, int operation, std::int64_t record) {
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.", code, operation,
                  static_cast<unsigned>(record & 0xFFFF));
    return line;
}

// The operation that names a failing call in the message (the first half of
// its location), and the record the location gives. An image is opened a
// second time only to be written, for a trim (10); the destination is
// created (1). The flush of a result before it takes its name is part of
// closing it (7).
int OperationOf(const faults::Call& call, const std::string& source) {
    if (call.Kind == "open") return call.Path == source ? 10 : 1;
    static const std::map<std::string, int> operations{
        {"lseek", 3}, {"read", 4}, {"write", 5}, {"ftruncate", 6}, {"close", 7}, {"sync", 7}, {"rename", 11}};
    return operations.at(call.Kind);
}

// A transfer names the first record it did not move whole.
std::int64_t RecordOf(const faults::Call& call) {
    if (call.Kind == "lseek" || call.Kind == "ftruncate") return call.Count / 512;
    if (call.Kind == "read" || call.Kind == "write")
        return (call.Offset + std::max<std::int64_t>(call.Result, 0)) / 512;
    return 0;
}

// The code of a failure: EIO is a read fault (161) where data is fetched or
// a position sought, a write fault (160) where the file is changed; a full
// disk is 101.
int CodeOf(const faults::Call& call, int err) {
    bool fetching = call.Kind == "read" || call.Kind == "lseek";
    if (err == ENOSPC) return 101;
    if (err == EIO) return fetching ? 161 : 160;
    ADD_FAILURE() << "no expected code for errno " << err;
    return -1;
}

// How many of calls are of the kinds in a comma list (empty: every kind).
long OfKinds(const std::vector<faults::Call>& calls, const std::string& kinds) {
    return std::count_if(calls.begin(), calls.end(), [&](const faults::Call& call) {
        return kinds.empty() ||
               ("," + kinds + ",").find("," + call.Kind + ",") != std::string::npos;
    });
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

struct Fault {
    std::string Name;
    std::string Kinds;  // the kinds of call that are counted and failed
    int Errno;
    long Short;  // >= 0: a short transfer instead of an error
};

const Fault Faults[] = {
    {"EIO on every call", "", EIO, -1},
    {"a full disk on every write", "write", ENOSPC, -1},
    {"one byte short on every read and write", "read,write", 0, 1},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.Name; }

class FailEachCall : public testing::TestWithParam<Scenario> {};

// A call that fails without loss: a close of a file never written through
// (the source, the destination's old file held for its lock, its folder),
// or the setting of the new file's permission bits, which a file system
// without them refuses. The run goes on.
bool Harmless(const faults::Call& failed, const std::vector<faults::Call>& calls) {
    if (failed.Kind == "chmod") return true;
    if (failed.Kind != "close") return false;
    return std::none_of(calls.begin(), calls.end(), [&](const faults::Call& call) {
        return call.Kind == "write" && call.Path == failed.Path && call.Result > 0;
    });
}

TEST_P(FailEachCall, StopsAtTheFailureWithItsCodeAndChangesNothing) {
    const Scenario& scenario = GetParam();
    Sweep sweep(scenario);
    const bool report = scenario.Mode.empty();
    const std::string& written = report ? sweep.Source() : sweep.Dest();
    const Bytes before = report ? scenario.Source : Sweep::OldDest();

    std::vector<faults::Call> untouchedCalls;
    run::Result untouched = sweep.Run({}, untouchedCalls);
    ASSERT_EQ(untouched.Status, 0) << untouched.Output;
    ASSERT_GT(untouchedCalls.size(), 5u);
    ASSERT_TRUE(fixture::ReadFile(written) == scenario.Final);
    const std::vector<std::string> names = sweep.Left();

    for (const Fault& fault : Faults) {
        for (long k = 1;; k++) {
            SCOPED_TRACE(scenario.Name + ", " + fault.Name + ", call " + std::to_string(k));
            faults::Injection injection;
            injection.Kinds = fault.Kinds;
            injection.Call = k;
            injection.Errno = fault.Errno;
            injection.Short = fault.Short;
            std::vector<faults::Call> calls;
            run::Result result = sweep.Run(injection, calls);
            EXPECT_EQ(sweep.Left(), names) << "a file is left beside the destination";
            if (!report) {
                EXPECT_TRUE(fixture::ReadFile(sweep.Source()) == scenario.Source)
                    << "the conversion changed its source";
            }

            auto failed = std::find_if(calls.begin(), calls.end(),
                                       [&](const faults::Call& call) { return call.Number == k; });
            if (failed == calls.end()) {
                // Fewer calls than k: the run went through untouched.
                EXPECT_EQ(result.Status, 0);
                EXPECT_EQ(result.Output, untouched.Output);
                EXPECT_TRUE(fixture::ReadFile(written) == scenario.Final);
                EXPECT_EQ(k - 1, OfKinds(untouchedCalls, fault.Kinds)) << "calls went uncounted";
                break;
            }
            if (fault.Short >= 0 || Harmless(*failed, calls)) {
                // A partial count is carried on, and a harmless failure
                // loses nothing: the run gets its whole result.
                EXPECT_EQ(result.Status, 0) << failed->Kind << "\n" << result.Output;
                EXPECT_EQ(result.Output, untouched.Output);
                EXPECT_TRUE(fixture::ReadFile(written) == scenario.Final);
                if (testing::Test::HasFailure()) return;
                continue;
            }
            // The removal of the unfinished result follows the failure.
            auto last = std::find_if(failed + 1, calls.end(),
                                     [](const faults::Call& call) { return call.Kind != "unlink"; });
            ASSERT_EQ(last, calls.end()) << "the run went on after the failure: " << last->Kind;

            bool firstOpening = failed->Kind == "open" && failed->Path == sweep.Source() &&
                                std::none_of(calls.begin(), failed, [&](const faults::Call& call) {
                                    return call.Kind == "open" && call.Path == sweep.Source();
                                });
            if (firstOpening) {
                // The source could not be opened: the run says so, no more.
                EXPECT_EQ(result.Output, run::Banner + "File does not exist!\n");
                EXPECT_EQ(result.Status, 1);
            } else {
                int code = CodeOf(*failed, fault.Errno);
                std::string line =
                    ErrorLine(code, OperationOf(*failed, sweep.Source()), RecordOf(*failed)) + "\n";
                EXPECT_EQ(result.Status, code) << failed->Kind;
                ASSERT_GE(result.Output.size(), line.size());
                std::size_t shown = result.Output.size() - line.size();
                EXPECT_EQ(result.Output.substr(shown), line) << result.Output;
                EXPECT_EQ(Count(result.Output, "Runtime error"), 1u);
                // Up to the failure the run showed what an untouched run shows.
                EXPECT_EQ(untouched.Output.compare(0, shown, result.Output, 0, shown), 0)
                    << result.Output;
            }
            EXPECT_TRUE(fixture::ReadFile(written) == before) << "the destination was changed";
            if (testing::Test::HasFailure()) return;  // one failing k tells enough
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRun, FailEachCall, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return info.param.Name;
                         });

// The console's own output failing at its 1st, 2nd, ... write. Standard
// output is only a display: the text ends at the failed write, nothing more
// is written there, and the work goes on to the status it earns. A question
// whose text could not be shown is not asked: the reply is not read and
// counts as no.
TEST(FailingConsole, EachFailedWriteLosesTheRestOfTheTextAndNothingElse) {
    Bytes padded = fixture::ToSmd(fixture::PaddedGame());
    const Scenario scenarios[] = {
        {"SB", "SB", fixture::ToSmd(Small()), "", Small(), Small()},
        {"report", "", padded, "yes\n", padded, Trimmed(padded, 1)},
    };
    for (const Scenario& scenario : scenarios) {
        Sweep sweep(scenario);
        const std::string& written = scenario.Mode.empty() ? sweep.Source() : sweep.Dest();
        std::vector<faults::Call> calls;
        faults::Injection counting;
        counting.Kinds = "write";
        counting.Console = true;
        run::Result untouched = sweep.Run(counting, calls);
        ASSERT_EQ(untouched.Status, 0);
        std::vector<long> consoleWrites;
        long question = 0;  // the write that shows the question
        std::size_t shown = 0;
        for (const faults::Call& call : calls) {
            if (call.Path != "<stdout>") continue;
            consoleWrites.push_back(call.Number);
            shown += static_cast<std::size_t>(call.Result);
            if (question == 0 && untouched.Output.substr(0, shown).find("(Yes/No) ? ") != std::string::npos)
                question = call.Number;
        }
        ASSERT_GT(consoleWrites.size(), 10u);
        ASSERT_EQ(question != 0, scenario.Mode.empty());

        for (long k : consoleWrites) {
            SCOPED_TRACE(scenario.Name + ", counted write " + std::to_string(k));
            faults::Injection injection = counting;
            injection.Call = k;
            std::vector<faults::Call> faulty;
            run::Result result = sweep.Run(injection, faulty);

            EXPECT_EQ(result.Status, 0);
            std::size_t before = 0;
            bool readReply = false;
            for (const faults::Call& call : faulty) {
                if (call.Path == "<stdout>" && call.Number < k) before += static_cast<std::size_t>(call.Result);
                EXPECT_FALSE(call.Path == "<stdout>" && call.Number > k) << "written after the failure";
                if (call.Path == "<stdin>" && call.Kind == "read") readReply = true;
            }
            EXPECT_EQ(result.Output, untouched.Output.substr(0, before));

            // Up to the question the reply is never read; after it, it is.
            bool asked = question != 0 && k > question;
            EXPECT_EQ(readReply, asked);
            Bytes expected = scenario.Mode.empty() && !asked ? scenario.Source : scenario.Final;
            EXPECT_TRUE(fixture::ReadFile(written) == expected);
            if (!scenario.Mode.empty()) {
                EXPECT_TRUE(fixture::ReadFile(sweep.Source()) == scenario.Source);
            }
            if (testing::Test::HasFailure()) return;
        }
    }
}

// One fault at a named place of a conversion of a 1 Mbit game in 6 Mbit
// (48 blocks, a batch of 32 and one of 16): what the screen shows up to the
// stop, the code and the system's reason, how many bytes of the result the
// writes had moved by then, and an existing destination that is still what
// it was.
struct NamedFault {
    const char* What;
    std::string Mode;  // BS reads the BIN image, SB its SMD file
    std::string Kinds;
    long Call;
    int Errno;
    long ShortEvery;      // > 0: no read or write of the kinds moves more bytes a call
    std::string Counter;  // the counter line as the screen shows it at the stop
    int Status;
    std::int64_t Written;  // bytes of the result that the writes before the stop moved
    const char* Reason;    // the system's words for Errno on standard error
};

const NamedFault NamedFaults[] = {
    // An SMD result goes out a record late: the first write holds the header
    // and the first batch but its last record, which waits for the next.
    {"a full disk at the second batch: the header and 32 blocks but a record are written", "BS", "write", 2,
     ENOSPC, 0, "Current block : 48Runtime error 101 at 0005:0400.", 101, 32 * fixture::Block,
     "No space left on device"},
    // A partial count is carried on from where it stopped: the write that
    // carries on the first one finds the disk full.
    {"a write cut short, then a full disk, names the first record not written", "BS", "write", 2, ENOSPC,
     100'000, "Current block : 32Runtime error 101 at 0005:00C3.", 101, 100'000, "No space left on device"},
    {"a read fault at the second batch: the probe, the header, blocks 1 to 32, then 33 to 48", "SB", "read", 4,
     EIO, 0, "Current block : 48Runtime error 161 at 0004:0401.", 161, 32 * fixture::Block,
     "Input/output error"},
};

TEST(NamedFault, StopsWithItsCodeWhereItStoodAndLeavesTheDestination) {
    for (const NamedFault& c : NamedFaults) {
        SCOPED_TRACE(c.What);
        run::TempFolder folder, logs;
        fixture::Cartridge cartridge;
        cartridge.End = fixture::EndOf(1);
        Bytes image = fixture::MakeImage(6 * fixture::Mbit, cartridge);
        bool fromBin = c.Mode == "BS";
        Bytes source = fromBin ? image : fixture::ToSmd(image);
        std::string from = folder / (fromBin ? "game.bin" : "game.smd"), to = folder / "dest";
        fixture::WriteFile(from, source);
        const Bytes earlier(1000, 0xEE);
        fixture::WriteFile(to, earlier);
        faults::Injection injection;
        injection.Folder = folder.Path();
        injection.Kinds = c.Kinds;
        injection.Call = c.Call;
        injection.Errno = c.Errno;
        injection.ShortEvery = c.ShortEvery;
        injection.Log = logs / "calls.log";
        run::Result result = run::Program({run::ZelmorfPath(), c.Mode, from, to},
                                          fromBin ? std::optional<std::string>("yes\n") : std::nullopt, "",
                                          faults::Environment(injection));
        EXPECT_EQ(run::Screen(result.Output), run::Banner + (fromBin ? "Bin to SMD\n" : "SMD to BIN\n") +
                                                  "Size in Mbit  : 6\n"
                                                  "Size in blocks: 48\n" +
                                                  c.Counter + "\n");
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(result.Errors, "Zelmorf: " + (c.Kinds == "read" ? from : to) + ": " + c.Reason + "\n");
        std::int64_t written = 0;
        for (const faults::Call& call : faults::ReadLog(injection.Log))
            if (call.Kind == "write" && call.Result > 0) written += call.Result;
        EXPECT_EQ(written, c.Written);
        EXPECT_TRUE(fixture::ReadFile(to) == earlier);
        EXPECT_TRUE(fixture::ReadFile(from) == source);
    }
}

// A failed flush. Of the result's bytes, before it takes its name: a write
// fault, and no result. Of its folder, after: the result is in place, but
// the run ends with the write fault's code, and says that a power cut may
// still take the result. The folder lies below the injector's, so that its
// own descriptor is counted as well: the first flush is the result's, the
// second the folder's.
struct FlushFault {
    const char* What;
    bool Collection;  // --to bin, else SB into an existing file
    long Call;        // 1: the result's flush, 2: the folder's
    std::string Line;  // how the run ends on standard output
    int Status;
    std::string Reason;  // on standard error, after "Zelmorf: disk/game.bin: "
    bool Kept;           // the result is in place
};

const std::string Unsure = "Input/output error; the result is in place but may not survive a power cut";

const FlushFault FlushFaults[] = {
    {"the result's flush", false, 1, "Runtime error 160 at 0007:0000.\n", 160, "Input/output error", false},
    {"the folder's flush", false, 2, "Runtime error 160 at 000B:0000.\n", 160, Unsure, true},
    {"the result's flush in a collection", true, 1,
     "failed (Runtime error 160 at 0007:0000): Input/output error\n", 2, "Input/output error", false},
    {"the folder's flush in a collection", true, 2, "failed (Runtime error 160 at 000B:0000): " + Unsure + "\n",
     2, Unsure, true},
};

TEST(FailedFlush, OfTheResultLeavesNoneOfTheFolderKeepsItAndSaysSo) {
    const Bytes image = Small(), earlier(1000, 0xEE);
    for (const FlushFault& c : FlushFaults) {
        SCOPED_TRACE(c.What);
        run::TempFolder folder, logs;
        std::filesystem::create_directory(folder / "disk");
        fixture::WriteFile(folder / "disk/game.smd", fixture::ToSmd(image));
        if (!c.Collection) fixture::WriteFile(folder / "disk/game.bin", earlier);
        faults::Injection injection;
        injection.Folder = folder.Path();
        injection.Kinds = "sync";
        injection.Call = c.Call;
        injection.Log = logs / "calls.log";
        std::vector<std::string> argv{run::ZelmorfPath()};
        if (c.Collection)
            argv.insert(argv.end(), {"--to", "bin", "disk/game.smd"});
        else
            argv.insert(argv.end(), {"SB", "disk/game.smd", "disk/game.bin"});
        run::Result result = run::Program(argv, std::nullopt, folder.Path(), faults::Environment(injection));
        std::vector<faults::Call> syncs;
        for (const faults::Call& call : faults::ReadLog(injection.Log))
            if (call.Kind == "sync") syncs.push_back(call);
        ASSERT_EQ(syncs.size(), static_cast<std::size_t>(c.Call));
        EXPECT_EQ(syncs[0].Path.rfind(folder / "disk/.game.bin.", 0), 0u) << syncs[0].Path;
        if (c.Call == 2) {
            EXPECT_EQ(syncs[1].Path, folder / "disk");
        }
        EXPECT_NE(result.Output.find(c.Line), std::string::npos) << result.Output;
        EXPECT_TRUE(result.Output.ends_with(c.Collection ? "0 converted, 0 trimmed, 0 already BIN, 0 not "
                                                           "recognised, 0 skipped, 1 failed\n"
                                                         : c.Line))
            << result.Output;
        EXPECT_EQ(result.Errors, "Zelmorf: disk/game.bin: " + c.Reason + "\n");
        EXPECT_EQ(result.Status, c.Status);
        if (c.Kept || !c.Collection) {
            EXPECT_TRUE(fixture::ReadFile(folder / "disk/game.bin") == (c.Kept ? image : earlier));
        }
        std::vector<std::string> left{"game.smd"};
        if (c.Kept || !c.Collection) left.insert(left.begin(), "game.bin");
        EXPECT_EQ(fixture::NamesIn(folder / "disk"), left);
    }
}

}  // namespace
