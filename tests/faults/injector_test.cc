// The fault injector itself, run in the probe of probe.cc, which makes the
// calls it is told and prints what each returned: which calls it counts
// (those of a new file made, written and renamed through its folder's
// descriptor as well), that a hold stands at exactly the nth call and a
// signal cuts it, that a kill ends the run at the nth call and no later,
// and that SHORT_EVERY cuts every transfer into partial counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>

#include "fixture.h"
#include "injection.h"
#include "run.h"

namespace {

using fixture::Bytes;

// The steps of a result made as a new file beside its destination: made
// through the folder's descriptor (the folder opened by a path with "." in
// it), written, given its mode and owner, synced, closed, linked, renamed
// over its name, the link removed. Each but the first and the last makes
// one counted call, of the kind beside it.
struct Step {
    std::vector<std::string> Words;
    std::string Kind;  // empty: no counted call
};

std::vector<Step> Replacement(const std::string& folder) {
    return {
        {{"dir", folder + "/."}, ""},
        {{"create", ".dest.tmp"}, "open"},
        {{"write", "1000"}, "write"},
        {{"fchmod", "644"}, "chmod"},
        {{"fchown"}, "chmod"},
        {{"fsync"}, "sync"},
        {{"fdatasync"}, "sync"},
        {{"close"}, "close"},
        {{"link", ".dest.tmp", "dest.link"}, "link"},
        {{"rename", ".dest.tmp", "dest"}, "rename"},
        {{"unlink", "dest.link"}, "unlink"},
        {{"closedir"}, ""},
    };
}

std::vector<std::string> WordsOf(const std::vector<Step>& steps) {
    std::vector<std::string> words;
    for (const Step& step : steps) words.insert(words.end(), step.Words.begin(), step.Words.end());
    return words;
}

// The bytes the probe writes and expects: byte k is k % 251.
Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t k = 0; k < size; k++) bytes[k] = static_cast<std::uint8_t>(k % 251);
    return bytes;
}

std::size_t LineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class FaultInjector : public testing::Test {
  protected:
    faults::Injection Settings() const {
        faults::Injection injection;
        injection.Folder = folder.Path();
        injection.Log = log;
        return injection;
    }

    // The probe's steps with the injection, to their end.
    run::Result Probe(const faults::Injection& injection, const std::vector<std::string>& steps) {
        std::filesystem::remove(log);
        std::vector<std::string> argv{ZELMORF_FAULT_PROBE};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return run::Program(argv, std::nullopt, "", faults::Environment(injection));
    }

    // The same, started while the test goes on.
    std::unique_ptr<run::LiveRun> Start(const faults::Injection& injection,
                                        const std::vector<std::string>& steps) {
        std::filesystem::remove(log);
        std::vector<std::string> command{ZELMORF_FAULT_PROBE};
        command.insert(command.end(), steps.begin(), steps.end());
        return std::make_unique<run::LiveRun>(faults::Injected(injection, command));
    }

    std::vector<faults::Call> Calls() const { return faults::ReadLog(log); }

    // The folder emptied for the next run.
    void Clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            std::filesystem::remove(entry.path());
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    run::TempFolder folder, logs;
    std::string log = logs / "calls.log";
};

TEST_F(FaultInjector, CountsEveryStepOfAReplacementMadeThroughItsFolder) {
    std::vector<Step> steps = Replacement(folder.Path());
    run::Result result = Probe(Settings(), WordsOf(steps));
    ASSERT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(result.Output.find("-1:"), std::string::npos) << result.Output;
    EXPECT_EQ(Names(), std::vector<std::string>{"dest"});
    EXPECT_TRUE(fixture::ReadFile(folder / "dest") == Pattern(1000));

    // The folder's own open and close are not counted, nor logged.
    std::vector<faults::Call> calls = Calls();
    std::string made = folder / ".dest.tmp";
    ASSERT_EQ(calls.size(), 10u);
    long number = 0;
    for (const Step& step : steps) {
        if (step.Kind.empty()) continue;
        const faults::Call& call = calls[static_cast<std::size_t>(number)];
        SCOPED_TRACE(step.Words[0]);
        EXPECT_EQ(call.Number, ++number);
        EXPECT_EQ(call.Kind, step.Kind);
        if (step.Kind == "open") {
            EXPECT_GE(call.Result, 0);
        } else {
            EXPECT_EQ(call.Result, step.Kind == "write" ? 1000 : 0);
        }
        EXPECT_EQ(call.Errno, 0);
    }
    EXPECT_EQ(calls[0].Path, made);
    EXPECT_EQ(calls[1].Path, made);
    EXPECT_EQ(calls[1].Offset, 0);
    EXPECT_EQ(calls[2].Count, 0644);
    EXPECT_EQ(calls[3].Count, -1);
    EXPECT_EQ(calls[6].Path, made);
    EXPECT_EQ(calls[7].Path, made);
    EXPECT_EQ(calls[7].Target, folder / "dest.link");
    EXPECT_EQ(calls[8].Path, made);
    EXPECT_EQ(calls[8].Target, folder / "dest");
    EXPECT_EQ(calls[8].Offset, -1);
    EXPECT_EQ(calls[8].Count, 0);
    EXPECT_EQ(calls[9].Path, folder / "dest.link");
    EXPECT_EQ(calls[9].Target, "");

    // Only the kinds asked for are counted; the others are logged as 0.
    Clear();
    faults::Injection some = Settings();
    some.Kinds = "rename,unlink";
    ASSERT_EQ(Probe(some, WordsOf(steps)).Status, 0);
    calls = Calls();
    ASSERT_EQ(calls.size(), 10u);
    for (const faults::Call& call : calls) {
        long expected = call.Kind == "rename" ? 1 : call.Kind == "unlink" ? 2 : 0;
        EXPECT_EQ(call.Number, expected) << call.Kind;
    }
}

// A folder's descriptor counts the files inside the folder whatever road
// leads there: from the folder above it, by a name that goes through it; a
// folder outside gives nothing counted.
TEST_F(FaultInjector, ResolvesAnAtCallFromTheFolderItsDescriptorWasOpenedOn) {
    std::filesystem::path inside(folder.Path());
    run::TempFolder outside;
    run::Result result =
        Probe(Settings(), {"dir", inside.parent_path(), "create", inside.filename().string() + "/y", "close",
                           "dir", outside.Path(), "create", "z", "write", "10", "rename", "z",
                           "../" + inside.filename().string() + "/z", "close"});
    ASSERT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(result.Output.find("-1:"), std::string::npos) << result.Output;
    std::vector<faults::Call> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Kind, "open");
    EXPECT_EQ(calls[0].Path, folder / "y");
    EXPECT_EQ(calls[1].Kind, "close");
    // A rename into the folder counts, from wherever it comes.
    EXPECT_EQ(calls[2].Kind, "rename");
    EXPECT_EQ(calls[2].Path, outside / "z");
    EXPECT_EQ(calls[2].Target, folder / "z");
    EXPECT_TRUE(fixture::ReadFile(folder / "z") == Pattern(10));
}

// Every counted call of the replacement can be the faulty one: it does
// nothing, and the probe gets -1 with the errno.
TEST_F(FaultInjector, FailsEachKindOfCall) {
    std::vector<Step> steps = Replacement(folder.Path());
    long number = 0;
    for (const Step& step : steps) {
        if (step.Kind.empty()) continue;
        SCOPED_TRACE(step.Words[0]);
        Clear();
        faults::Injection injection = Settings();
        injection.Call = ++number;
        injection.Errno = EXDEV;
        run::Result result = Probe(injection, WordsOf(steps));
        EXPECT_NE(result.Output.find("\n" + step.Words[0] + " -1:" + std::to_string(EXDEV) + "\n"),
                  std::string::npos)
            << result.Output;
        std::vector<faults::Call> calls = Calls();
        ASSERT_GE(calls.size(), static_cast<std::size_t>(number));
        const faults::Call& failed = calls[static_cast<std::size_t>(number - 1)];
        EXPECT_EQ(failed.Number, number);
        EXPECT_EQ(failed.Result, -1);
        EXPECT_EQ(failed.Errno, EXDEV);
        if (step.Kind == "rename") {
            // The link went afterwards; the new file kept its name.
            EXPECT_EQ(Names(), std::vector<std::string>{".dest.tmp"}) << "the rename was made";
        }
        if (step.Kind == "unlink") {
            EXPECT_EQ(Names(), (std::vector<std::string>{"dest", "dest.link"})) << "the link was removed";
        }
    }
}

// With PERSIST the disk stays gone: the nth counted call and every counted
// call after it fail, those before it go through, and a call of a kind not
// counted is never failed.
TEST_F(FaultInjector, PersistFailsEveryCountedCallFromTheNthOn) {
    std::vector<Step> steps = Replacement(folder.Path());
    for (const std::string& kinds : {std::string(), std::string("write,chmod,sync,close,rename")}) {
        SCOPED_TRACE("kinds " + kinds);
        Clear();
        faults::Injection injection = Settings();
        injection.Kinds = kinds;
        injection.Call = 3;
        injection.Persist = true;
        run::Result result = Probe(injection, WordsOf(steps));
        std::vector<faults::Call> calls = Calls();
        ASSERT_EQ(calls.size(), 10u) << result.Output;
        long failing = 0;
        for (const faults::Call& call : calls) {
            SCOPED_TRACE(call.Kind);
            if (call.Number >= 3) {
                failing++;
                EXPECT_EQ(call.Result, -1);
                EXPECT_EQ(call.Errno, EIO);
            } else {
                EXPECT_GE(call.Result, 0);
                EXPECT_EQ(call.Errno, 0);
            }
        }
        // Every kind: the open and the write go through, the 8 calls after
        // fail. Five kinds: write 1 and fchmod 2 go through; fchown, the two
        // syncs, the close and the rename fail, the link and the unlink run.
        EXPECT_EQ(failing, kinds.empty() ? 8 : 5);
        EXPECT_EQ(result.Output.find("\nwrite -1:"), std::string::npos) << result.Output;
        EXPECT_NE(result.Output.find("\nfsync -1:" + std::to_string(EIO) + "\n"), std::string::npos)
            << result.Output;
    }
}

// A kill at the 1st, 2nd, ... call, as a crash test sweeps a run: the
// process ends at the call, which is logged and never made, until a run
// goes through without reaching it.
TEST_F(FaultInjector, KillsTheProcessAtTheNthCallAndNoLater) {
    std::vector<Step> steps = Replacement(folder.Path());
    std::vector<std::string> kinds;
    for (const Step& step : steps)
        if (!step.Kind.empty()) kinds.push_back(step.Kind);
    for (long k = 1;; k++) {
        SCOPED_TRACE("call " + std::to_string(k));
        Clear();
        faults::Injection injection = Settings();
        injection.Call = k;
        injection.Kill = true;
        run::Result result = Probe(injection, WordsOf(steps));
        std::vector<faults::Call> calls = Calls();
        if (k > static_cast<long>(kinds.size())) {
            EXPECT_EQ(result.Status, 0);
            EXPECT_EQ(calls.size(), kinds.size());
            EXPECT_EQ(Names(), std::vector<std::string>{"dest"});
            break;
        }
        EXPECT_EQ(result.Status, 128 + SIGKILL);
        // The lines of the folder's step and of the steps before the kill.
        EXPECT_EQ(LineCount(result.Output), static_cast<std::size_t>(k));
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(k));
        EXPECT_EQ(calls.back().Number, k);
        EXPECT_EQ(calls.back().Kind, kinds[static_cast<std::size_t>(k - 1)]);
        EXPECT_EQ(calls.back().Result, -1);
        EXPECT_EQ(calls.back().Errno, 0);
        if (calls.back().Kind == "rename") {
            EXPECT_EQ(Names(), (std::vector<std::string>{".dest.tmp", "dest.link"})) << "the rename was made";
        }
    }
}

// A hold at the 1st, 2nd, ... call: when the test's open of the FIFO
// returns, the calls before it are done and logged, it is not; the file
// system shows the steps before it. Released, the run goes on as one
// without a hold.
TEST_F(FaultInjector, HoldsAtTheNthCallUntilReleased) {
    std::vector<Step> steps = Replacement(folder.Path());
    run::Result untouched = Probe(Settings(), WordsOf(steps));
    ASSERT_EQ(untouched.Status, 0);
    std::size_t total = Calls().size();
    for (long n = 1; n <= static_cast<long>(total); n++) {
        SCOPED_TRACE("call " + std::to_string(n));
        Clear();
        faults::HeldCall held;
        faults::Injection injection = Settings();
        injection.Call = n;
        injection.Hold = held.Path();
        std::unique_ptr<run::LiveRun> probe = Start(injection, WordsOf(steps));
        ASSERT_TRUE(held.WaitUntilHeld());
        std::vector<faults::Call> done = Calls();
        ASSERT_EQ(done.size(), static_cast<std::size_t>(n - 1));
        if (n > 1) {
            EXPECT_EQ(done.back().Number, n - 1);
        }
        if (n == 9) {
            // Held at the rename: the new file, and its link, are there by their names.
            EXPECT_EQ(Names(), (std::vector<std::string>{".dest.tmp", "dest.link"}));
        }
        held.Release();
        run::Result result = probe->Finish();
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(result.Output, untouched.Output);
        EXPECT_EQ(Calls().size(), total);
        EXPECT_EQ(Names(), std::vector<std::string>{"dest"});
    }
}

// What the held call does once released: it runs, or it fails with the
// errno set as well, or the kill set as well ends the process there.
TEST_F(FaultInjector, AHeldCallRunsFailsOrIsKilledAsSetOnceReleased) {
    struct Case {
        const char* What;
        int Errno;
        bool Kill;
        std::string Line;  // the probe's line of the held write; empty: none
        int Status;
    };
    const Case cases[] = {
        {"held only", 0, false, "write 1000", 0},
        {"held with ENOSPC", ENOSPC, false, "write -1:" + std::to_string(ENOSPC), 0},
        {"held with a kill", 0, true, "", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Clear();
        faults::HeldCall held;
        faults::Injection injection = Settings();
        injection.Call = 2;
        injection.Hold = held.Path();
        injection.Errno = c.Errno;
        injection.Kill = c.Kill;
        std::unique_ptr<run::LiveRun> probe =
            Start(injection, {"dir", folder.Path(), "create", "x", "write", "1000", "close"});
        ASSERT_TRUE(held.WaitUntilHeld());
        EXPECT_EQ(Calls().size(), 1u);
        held.Release();
        run::Result result = probe->Finish();
        EXPECT_EQ(result.Status, c.Status);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = result.Output.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(result.Output.substr(start, end - start));
        if (c.Line.empty()) {
            EXPECT_EQ(lines.size(), 2u) << result.Output;
        } else {
            ASSERT_EQ(lines.size(), 4u) << result.Output;
            EXPECT_EQ(lines[2], c.Line);
        }
        EXPECT_EQ(fixture::FileSize(folder / "x"), c.Line == "write 1000" ? 1000 : 0);
    }
}

// A signal that comes while a call is held cuts the wait, as it cuts a slow
// system call when its handler was set without SA_RESTART: the held call
// returns -1 with EINTR and is not made; the next calls are made as ever.
TEST_F(FaultInjector, ASignalCutsAHeldCallWithEintr) {
    faults::HeldCall held;
    faults::Injection injection = Settings();
    injection.Call = 2;
    injection.Hold = held.Path();
    std::unique_ptr<run::LiveRun> probe =
        Start(injection, {"pid", "interruptible", "dir", folder.Path(), "create", "x", "write", "1000",
                          "write", "1000", "close"});
    std::string first = probe->ReadUntil("\n");
    ASSERT_EQ(first.rfind("pid ", 0), 0u) << first;
    pid_t pid = std::stoi(first.substr(4));
    ASSERT_TRUE(held.WaitUntilHeld());
    ASSERT_EQ(kill(pid, SIGINT), 0);
    run::Result result = probe->Finish();
    EXPECT_EQ(result.Status, 0);
    EXPECT_NE(result.Output.find("\nwrite -1:" + std::to_string(EINTR) + "\nwrite 1000\nclose 0\n"),
              std::string::npos)
        << result.Output;
    std::vector<faults::Call> calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].Kind, "write");
    EXPECT_EQ(calls[1].Result, -1);
    EXPECT_EQ(calls[1].Errno, EINTR);
    EXPECT_EQ(calls[2].Offset, 0) << "the cut write moved something";
    EXPECT_TRUE(fixture::ReadFile(folder / "x") == Pattern(1000));
}

// With SHORT_EVERY each read and write, in every form, moves at most so
// many bytes: the probe gets partial counts and carries on from them, and
// the log shows what was asked and what moved.
TEST_F(FaultInjector, ShortEveryCutsEveryTransferIntoPartialCounts) {
    const std::vector<std::string> forms[] = {
        {"write", "10000"}, {"writev", "10000"}, {"pwritev", "10000", "0"},
        {"read", "10000"},  {"readv", "10000"},  {"preadv", "10000", "0"},
    };
    for (const std::vector<std::string>& form : forms) {
        SCOPED_TRACE(form[0]);
        Clear();
        bool reading = form[0].find("read") != std::string::npos;
        std::vector<std::string> steps;
        if (reading) {
            fixture::WriteFile(folder / "x", Pattern(10000));
            steps = {"open", folder / "x"};
        } else {
            steps = {"dir", folder.Path(), "create", "x"};
        }
        steps.insert(steps.end(), form.begin(), form.end());
        steps.push_back("close");
        faults::Injection injection = Settings();
        injection.ShortEvery = 4096;
        run::Result result = Probe(injection, steps);
        ASSERT_EQ(result.Status, 0);
        EXPECT_NE(result.Output.find("\n" + form[0] + " 4096 4096 1808\n"), std::string::npos)
            << result.Output;
        std::vector<faults::Call> transfers;
        for (const faults::Call& call : Calls())
            if (call.Kind == "read" || call.Kind == "write") transfers.push_back(call);
        ASSERT_EQ(transfers.size(), 3u);
        const std::int64_t asked[] = {10000, 5904, 1808}, moved[] = {4096, 4096, 1808};
        for (std::size_t k = 0; k < 3; k++) {
            EXPECT_EQ(transfers[k].Kind, reading ? "read" : "write");
            EXPECT_EQ(transfers[k].Offset, static_cast<std::int64_t>(k * 4096));
            EXPECT_EQ(transfers[k].Count, asked[k]);
            EXPECT_EQ(transfers[k].Result, moved[k]);
        }
        EXPECT_TRUE(fixture::ReadFile(folder / "x") == Pattern(10000));
    }
}

// With NoSync a flush does nothing and succeeds, whatever the descriptor:
// one that no file is open on, which the real call refuses, gets 0 too. A
// flush of the folder's file is still counted and logged.
TEST_F(FaultInjector, NoSyncMakesEveryFlushSucceedWithoutFlushing) {
    const std::vector<std::string> steps{"fsync", "dir", folder.Path(), "create", "x", "fdatasync", "fsync", "close"};
    run::Result real = Probe(Settings(), steps);
    EXPECT_EQ(real.Output.substr(0, real.Output.find('\n')), "fsync -1:" + std::to_string(EBADF));

    Clear();
    faults::Injection quiet = Settings();
    quiet.NoSync = true;
    run::Result result = Probe(quiet, steps);
    ASSERT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(result.Output.find("-1:"), std::string::npos) << result.Output;
    std::vector<std::string> kinds;
    for (const faults::Call& call : Calls()) kinds.push_back(call.Kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"open", "sync", "sync", "close"}));
}

}  // namespace
