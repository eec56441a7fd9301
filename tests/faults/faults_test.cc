// Failing files and disks. The fault injector fails the 1st, 2nd, ... call on
// the run's files in turn, until a run goes through untouched; each run must
// stop at the failing call with its exact "Runtime error" line and status,
// print nothing after it, leave the source of a conversion as it was, and
// leave the destination holding exactly what was written before the failure.
// Real failing devices and output follow: /dev/full, a missing folder, a
// read-only image, standard output that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fixture.h"
#include "games.h"
#include "injection.h"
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
    return {
        {"report", "", paddedSmd, "yes\n", paddedSmd, Trimmed(paddedSmd, 1)},
        {"MS", "MS", fixture::ToMgd2(padded), "yes\n", paddedSmd, Trimmed(paddedSmd, 1)},
        {"BS", "BS", padded, "yes\n", paddedSmd, Trimmed(paddedSmd, 1)},
        {"SM", "SM", fixture::ToSmd(small), "", fixture::ToMgd2(small), fixture::ToMgd2(small)},
        {"SB", "SB", fixture::ToSmd(small), "", small, small},
        {"BM", "BM", small, "", fixture::ToMgd2(small), fixture::ToMgd2(small)},
        {"MB", "MB", fixture::ToMgd2(small), "", small, small},
    };
}

// A file as the calls of a run leave it, rebuilt from the injector's log:
// every write puts the bytes that belong at its place (those of the header's
// rewrite when it rewrites record 0 of a file that holds more), a truncation
// cuts, an open that empties empties.
struct Model {
    bool Exists = false;
    Bytes Content;
};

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
        std::filesystem::remove(dest_);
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

    // The written file (the report's image, or the destination) as the calls
    // made it; the source of a conversion is never written.
    Model Replay(const std::vector<faults::Call>& calls) const {
        Model model;
        if (scenario_.Mode.empty()) model = {true, scenario_.Source};
        const std::string& written = scenario_.Mode.empty() ? source_ : dest_;
        for (const faults::Call& call : calls) {
            if (call.Path != written || call.Result < 0) continue;
            if (call.Kind == "open") {
                if (call.Count & O_CREAT) model.Exists = true;
                if (call.Count & O_TRUNC) model.Content.clear();
            } else if (call.Kind == "write") {
                auto at = static_cast<std::size_t>(call.Offset);
                auto length = static_cast<std::size_t>(call.Result);
                const Bytes& truth =
                    at == 0 && !model.Content.empty() ? scenario_.Final : scenario_.Written;
                EXPECT_LE(at + length, truth.size()) << "a write beyond the expected file";
                if (at + length > truth.size()) continue;
                if (model.Content.size() < at + length) model.Content.resize(at + length);
                std::copy(truth.begin() + static_cast<std::ptrdiff_t>(at),
                          truth.begin() + static_cast<std::ptrdiff_t>(at + length),
                          model.Content.begin() + static_cast<std::ptrdiff_t>(at));
            } else if (call.Kind == "ftruncate") {
                model.Content.resize(static_cast<std::size_t>(call.Count));
            }
        }
        return model;
    }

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
// created (1).
int OperationOf(const faults::Call& call, const std::string& source) {
    if (call.Kind == "open") return call.Path == source ? 10 : 1;
    static const std::map<std::string, int> operations{
        {"lseek", 3}, {"read", 4}, {"write", 5}, {"ftruncate", 6}, {"close", 7}};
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
// disk is 101; a short read 100, a short write 101.
int CodeOf(const faults::Call& call, int err, bool isShort) {
    bool fetching = call.Kind == "read" || call.Kind == "lseek";
    if (isShort) return fetching ? 100 : 101;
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

TEST_P(FailEachCall, StopsAtTheFailureWithItsCodeAndKeepsWhatWasWritten) {
    const Scenario& scenario = GetParam();
    Sweep sweep(scenario);

    std::vector<faults::Call> untouchedCalls;
    run::Result untouched = sweep.Run({}, untouchedCalls);
    ASSERT_EQ(untouched.Status, 0) << untouched.Output;
    ASSERT_GT(untouchedCalls.size(), 5u);
    Model whole = sweep.Replay(untouchedCalls);
    const std::string& written = scenario.Mode.empty() ? sweep.Source() : sweep.Dest();
    ASSERT_TRUE(whole.Content == scenario.Final) << "the log does not account for the file";
    ASSERT_TRUE(fixture::ReadFile(written) == scenario.Final);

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
            if (failed->Kind == "close" && (failed->Count & O_ACCMODE) == O_RDONLY) {
                // Nothing was written through a descriptor opened for reading
                // only: its failing close loses nothing, and the run goes on.
                EXPECT_EQ(result.Status, 0);
                EXPECT_EQ(result.Output, untouched.Output);
                EXPECT_TRUE(fixture::ReadFile(written) == scenario.Final);
                continue;
            }
            ASSERT_EQ(failed + 1, calls.end()) << "the run went on after the failure";

            bool firstOpening = failed->Kind == "open" && failed->Path == sweep.Source() &&
                                std::none_of(calls.begin(), failed, [&](const faults::Call& call) {
                                    return call.Kind == "open" && call.Path == sweep.Source();
                                });
            if (firstOpening) {
                // The source could not be opened: the run says so, no more.
                EXPECT_EQ(result.Output, run::Banner + "File does not exist!\n");
                EXPECT_EQ(result.Status, 1);
            } else {
                int code = CodeOf(*failed, fault.Errno, fault.Short >= 0);
                std::string line =
                    ErrorLine(code, OperationOf(*failed, sweep.Source()), RecordOf(*failed)) + "\n";
                EXPECT_EQ(result.Status, code) << failed->Kind;
                ASSERT_GE(result.Output.size(), line.size());
                std::size_t before = result.Output.size() - line.size();
                EXPECT_EQ(result.Output.substr(before), line) << result.Output;
                EXPECT_EQ(Count(result.Output, "Runtime error"), 1u);
                // Up to the failure the run showed what an untouched run shows.
                EXPECT_EQ(untouched.Output.compare(0, before, result.Output, 0, before), 0)
                    << result.Output;
            }

            if (!scenario.Mode.empty()) {
                EXPECT_TRUE(fixture::ReadFile(sweep.Source()) == scenario.Source)
                    << "the conversion changed its source";
            }
            Model model = sweep.Replay(calls);
            EXPECT_EQ(fixture::FileSize(written) >= 0, model.Exists);
            if (model.Exists) {
                Bytes actual = fixture::ReadFile(written);
                EXPECT_EQ(actual.size(), model.Content.size());
                EXPECT_TRUE(actual == model.Content) << "the file holds other bytes than written";
            }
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

// A BIN image of 24 blocks whose header states 1 Mbit, for the named cases.
struct Conversion {
    run::TempFolder Folder;
    Bytes Image = fixture::PaddedGame();
    std::string Source = Folder / "game.bin";
    std::string Dest = Folder / "game.smd";
    Conversion() { fixture::WriteFile(Source, Image); }
};

TEST(FullDisk, MidConversionStopsWith101AndKeepsTheBlocksWritten) {
    Conversion conversion;
    faults::Injection injection;
    injection.Folder = conversion.Folder.Path();
    injection.Kinds = "write";
    injection.Call = 3;  // the header and the first batch of 16 blocks are stored, the second is not
    injection.Errno = ENOSPC;
    run::Result result =
        run::Program({run::ZelmorfPath(), "BS", conversion.Source, conversion.Dest}, "yes\n", "",
                     faults::Environment(injection));
    EXPECT_EQ(run::Screen(result.Output), run::Banner +
                                              "Bin to SMD\n"
                                              "Size in Mbit  : 3\n"
                                              "Size in blocks: 24\n"
                                              "Current block : 24Runtime error 101 at 0005:0201.\n");
    EXPECT_EQ(result.Status, 101);
    EXPECT_TRUE(fixture::ReadFile(conversion.Dest) ==
                fixture::Slice(fixture::ToSmd(conversion.Image), 0, Record + 16 * fixture::Block));
    EXPECT_TRUE(fixture::ReadFile(conversion.Source) == conversion.Image);
}

TEST(ShortWrite, InsideABatchNamesTheFirstRecordNotStored) {
    Conversion conversion;
    faults::Injection injection;
    injection.Folder = conversion.Folder.Path();
    injection.Kinds = "write";
    injection.Call = 2;         // the first batch, 16 blocks in one write
    injection.Short = 100'000;  // 162,144 bytes stored: 316 records and part of the next
    run::Result result =
        run::Program({run::ZelmorfPath(), "BS", conversion.Source, conversion.Dest}, "yes\n", "",
                     faults::Environment(injection));
    EXPECT_EQ(run::Screen(result.Output), run::Banner +
                                              "Bin to SMD\n"
                                              "Size in Mbit  : 3\n"
                                              "Size in blocks: 24\n"
                                              "Current block : 16Runtime error 101 at 0005:013D.\n");
    EXPECT_EQ(result.Status, 101);
    EXPECT_TRUE(fixture::ReadFile(conversion.Dest) ==
                fixture::Slice(fixture::ToSmd(conversion.Image), 0, Record + 162'144));
    EXPECT_TRUE(fixture::ReadFile(conversion.Source) == conversion.Image);
}

TEST(FullDisk, DestinationOnAFullDeviceStopsAtTheHeader) {
    Conversion conversion;
    run::Result result = run::Zelmorf({"BS", conversion.Source, "/dev/full"});
    EXPECT_EQ(run::Screen(result.Output), run::Banner +
                                              "Bin to SMD\n"
                                              "Size in Mbit  : 3\n"
                                              "Size in blocks: 24\n"
                                              "Current block : Runtime error 101 at 0005:0000.\n");
    EXPECT_EQ(result.Status, 101);
    EXPECT_TRUE(fixture::ReadFile(conversion.Source) == conversion.Image);
}

TEST(ReadFault, MidConversionStopsWith161AtTheRecordRead) {
    Conversion conversion;
    Bytes smd = fixture::ToSmd(conversion.Image);
    std::string source = conversion.Folder / "source.smd";
    fixture::WriteFile(source, smd);
    faults::Injection injection;
    injection.Folder = conversion.Folder.Path();
    injection.Kinds = "read";
    injection.Call = 4;  // the probe, the discarded header, blocks 1 to 16, blocks 17 to 24
    injection.Errno = EIO;
    std::string dest = conversion.Folder / "dest.bin";
    run::Result result = run::Program({run::ZelmorfPath(), "SB", source, dest}, std::nullopt, "",
                                      faults::Environment(injection));
    EXPECT_EQ(run::Screen(result.Output), run::Banner +
                                              "SMD to BIN\n"
                                              "Size in Mbit  : 3\n"
                                              "Size in blocks: 24\n"
                                              "Current block : 24Runtime error 161 at 0004:0201.\n");
    EXPECT_EQ(result.Status, 161);
    EXPECT_TRUE(fixture::ReadFile(dest) == fixture::Slice(conversion.Image, 0, 16 * fixture::Block));
    EXPECT_TRUE(fixture::ReadFile(source) == smd);
}

TEST(MissingFolder, DestinationStopsWithCode3AndCreatesNothing) {
    Conversion conversion;
    std::string dest = conversion.Folder / "no such folder/game.smd";
    run::Result result = run::Zelmorf({"BS", conversion.Source, dest});
    EXPECT_EQ(result.Output, run::Banner + "Runtime error 003 at 0001:0000.\n");
    EXPECT_EQ(result.Status, 3);
    EXPECT_FALSE(std::filesystem::exists(conversion.Folder / "no such folder"));
    EXPECT_TRUE(fixture::ReadFile(conversion.Source) == conversion.Image);
}

// Runs the program in folder as a user who may not write the image: root
// may write any file, so as root the program runs as nobody, from a copy in
// the folder that nobody may run.
run::Result RunAsUserWhoMayNotWrite(const run::TempFolder& folder,
                                    const std::vector<std::string>& args,
                                    const std::string& input) {
    std::vector<std::string> argv{run::ZelmorfPath()};
    if (geteuid() == 0) {
        std::string copy = folder / "Zelmorf";
        std::filesystem::copy_file(run::ZelmorfPath(), copy);
        chmod(copy.c_str(), 0755);
        chmod(folder.Path().c_str(), 0755);
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "./Zelmorf"};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return run::Program(argv, input, folder.Path());
}

TEST(ReadOnlyImage, TrimOpeningStopsWithCode5AndLeavesTheImage) {
    run::TempFolder folder;
    Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    std::string image = folder / "game.smd";
    fixture::WriteFile(image, smd);
    chmod(image.c_str(), 0444);
    run::Result result = RunAsUserWhoMayNotWrite(folder, {"game.smd"}, "yes\n");

    const std::string tail =
        "Do you want me to remove garbage (Yes/No) ? yes\n"
        "Runtime error 005 at 000A:0000.\n";
    ASSERT_GE(result.Output.size(), tail.size()) << result.Output;
    EXPECT_EQ(result.Output.substr(result.Output.size() - tail.size()), tail) << result.Output;
    EXPECT_NE(result.Output.find("File Format    : Super Magic Drive\n"), std::string::npos);
    EXPECT_EQ(result.Status, 5);
    EXPECT_TRUE(fixture::ReadFile(image) == smd);
}

}  // namespace
