// Transfers that move only a part of what they ask for, as a signal, a pipe
// that takes what fits and a read up to a failing sector make them: the
// program carries each one on from where it stopped. A conversion into a
// pipe that is stopped and continued while the pipe is full ends whole; runs
// whose every read and write moves only a part give the exact result; and
// where the call that carries a transfer on fails, its error, with the
// system's words for it, is the outcome.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "convert_kit.h"
#include "files_kit.h"
#include "fixture.h"
#include "games.h"
#include "injection.h"
#include "run.h"
#include "slice.h"

namespace {

using fixture::Bytes;
using modes::Mode;

// 40 blocks: a whole batch and a part of one, and far more than a pipe holds.
constexpr std::size_t Blocks = 40;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// True once the program's first bytes have come into the pipe that handle
// reads; false when they did not come within a minute (a safety net: the
// wait for them is the synchronisation). Every mode's first write into a
// pipe is larger than the pipe holds, so from then on the program stands
// inside that write, until the test reads.
bool WaitUntilWriting(int handle) {
    pollfd arrived{handle, POLLIN, 0};
    int ready;
    do ready = poll(&arrived, 1, 60 * 1000);
    while (ready < 0 && errno == EINTR);
    return ready == 1 && (arrived.revents & POLLIN);
}

// Ctrl-Z and fg in the shell while the program writes into a pipe that a
// slow program reads: the stop cuts the write that is under way, which
// returns the part it moved once the program goes on. Every mode, into a
// FIFO and into a pipe named /dev/fd/N (as a process substitution of the
// shell hands it over), which the test does not read until the program has
// been stopped and continued: the result arrives whole and exact, and the
// run ends with 0. Into the FIFO the injector only logs, to show the write
// the stop cut and the one that carried it on.
TEST(PartialCount, AConversionIntoAPipeStoppedAndContinuedEndsWhole) {
    const Bytes image = fixture::Game(Blocks);
    for (bool named : {true, false}) {
        for (const Mode& mode : modes::All()) {
            SCOPED_TRACE(mode.Word + (named ? " into a FIFO" : " into a pipe"));
            run::TempFolder folder, logs;
            std::string from = modes::FileName(mode.From), to;
            fixture::WriteFile(folder / from, modes::InLayout(mode.From, image));
            int reader = -1, writer = -1;
            if (named) {
                to = "slow-reader";
                ASSERT_EQ(mkfifo((folder / to).c_str(), 0600), 0);
                reader = open((folder / to).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0);
            } else {
                int ends[2];
                ASSERT_EQ(pipe(ends), 0);
                reader = ends[0];
                writer = ends[1];  // inherited by the program, which alone holds it then
                fcntl(reader, F_SETFD, FD_CLOEXEC);
                to = "/dev/fd/" + std::to_string(writer);
            }
            faults::Injection watch;
            watch.Folder = folder.Path();
            watch.Kinds = "write";
            watch.Log = logs / "calls.log";

            pid_t pid = files::StartQuietly({run::ZelmorfPath(), mode.Word, from, to}, folder.Path(),
                                            faults::Environment(watch));
            if (writer >= 0) close(writer);
            bool writing = WaitUntilWriting(reader);
            if (writing) {
                EXPECT_EQ(kill(pid, SIGSTOP), 0);
                int stopped = 0;
                EXPECT_EQ(waitpid(pid, &stopped, WUNTRACED), pid);
                EXPECT_TRUE(WIFSTOPPED(stopped));
                EXPECT_EQ(kill(pid, SIGCONT), 0);
            }
            fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
            std::string received = files::ReadToTheEnd(reader);
            close(reader);
            int status = files::StatusOf(pid);
            ASSERT_TRUE(writing) << "the program never wrote into the pipe";

            EXPECT_EQ(status, 0);
            EXPECT_EQ(run::Screen(Text(fixture::ReadFile(folder / "screen.txt"))),
                      convert::QuietScreen(mode, Blocks, std::to_string(Blocks) + "  "));
            EXPECT_EQ(Text(fixture::ReadFile(folder / "errors.txt")), "");
            EXPECT_TRUE(convert::SameBytes(Bytes(received.begin(), received.end()),
                                           modes::InLayout(mode.To, image)));
            if (!named) continue;

            std::vector<faults::Call> writes = faults::ReadLog(watch.Log);
            std::erase_if(writes, [](const faults::Call& call) { return call.Kind != "write"; });
            auto cut = std::find_if(writes.begin(), writes.end(), [](const faults::Call& call) {
                return call.Result >= 0 && call.Result < call.Count;
            });
            ASSERT_NE(cut, writes.end()) << "the stop cut no write";
            ASSERT_NE(cut + 1, writes.end());
            EXPECT_GT(cut->Result, 0);
            EXPECT_EQ((cut + 1)->Count, cut->Count - cut->Result) << "the next write is no carrying on";
        }
    }
}

// ZELMORF_FAULT_SHORT_EVERY: no read or write of the run's files moves more
// than a few bytes at a time, as over a pipe that holds little. Each run
// must show, leave and end with what an untouched run does. 1,000 bytes cut
// records and the 8 KiB pieces of a batch apart; 8,292 is a piece and a
// part, so that carrying on a vector transfer starts inside its second piece.
struct Parted {
    std::string Name;
    std::string Mode;  // empty: the report of Source
    Bytes Source;
    std::string Input;
    Bytes Final;  // the destination (or the reported image) at the end
};

std::vector<Parted> PartedRuns() {
    Bytes game = fixture::Game(Blocks), padded = fixture::PaddedGame();
    Bytes paddedSmd = fixture::ToSmd(padded);
    Bytes trimmed = fixture::Slice(paddedSmd, 0, fixture::Record + fixture::Mbit);
    trimmed[0] = 8;  // the header's block count of 1 Mbit
    std::vector<Parted> runs;
    for (const Mode& mode : modes::All())
        runs.push_back({mode.Word, mode.Word, modes::InLayout(mode.From, game), "",
                        modes::InLayout(mode.To, game)});
    runs.push_back({"BS with its trim", "BS", padded, "yes\n", trimmed});
    runs.push_back({"the report with its trim", "", paddedSmd, "yes\n", trimmed});
    return runs;
}

TEST(PartialCount, EveryReadAndWriteMovingOnlyAPartGivesTheExactResult) {
    for (const Parted& parted : PartedRuns()) {
        for (long most : {1000L, 8292L}) {
            SCOPED_TRACE(parted.Name + ", at most " + std::to_string(most) + " bytes a call");
            run::TempFolder folder, logs;
            std::string source = parted.Mode.empty() ? "game.smd" : "source", dest = "dest";
            std::vector<std::string> args{run::ZelmorfPath()};
            if (parted.Mode.empty())
                args.push_back(source);
            else
                args.insert(args.end(), {parted.Mode, source, dest});

            fixture::WriteFile(folder / source, parted.Source);
            run::Result untouched = run::Program(args, parted.Input, folder.Path());
            ASSERT_EQ(untouched.Status, 0) << untouched.Output;
            std::filesystem::remove(folder / dest);
            fixture::WriteFile(folder / source, parted.Source);

            faults::Injection injection;
            injection.Folder = folder.Path();
            injection.Kinds = "read,write";
            injection.ShortEvery = most;
            injection.Log = logs / "calls.log";
            run::Result result =
                run::Program(args, parted.Input, folder.Path(), faults::Environment(injection));
            EXPECT_EQ(result.Status, 0);
            EXPECT_EQ(result.Output, untouched.Output);
            EXPECT_EQ(result.Errors, "");
            const std::string& written = parted.Mode.empty() ? source : dest;
            EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / written), parted.Final));

            // The run did meet partial counts, of reads and of writes.
            bool partRead = false, partWritten = false;
            for (const faults::Call& call : faults::ReadLog(injection.Log)) {
                if (call.Kind != "read" && call.Kind != "write") continue;
                EXPECT_LE(call.Result, most);
                if (call.Result == most && call.Count > most) (call.Kind == "read" ? partRead : partWritten) = true;
            }
            EXPECT_TRUE(partRead);
            EXPECT_TRUE(partWritten);
        }
    }
}

// A transfer that moves a part and then meets an error: a read across a
// failing sector returns the pages before it, and the read that carries it
// on fails with EIO; a write takes a part, and the next finds the disk full
// or fails. The error of the call that carried the transfer on is the
// outcome, with the system's words for it, and it is not tried again. Reads
// fail in the second batch, into a FIFO that shows the whole first batch
// arrived and nothing after it; writes go to a file. With at most Most bytes
// a call, the faulty call is the one after the part that Call - 1 moved.
struct PartThenError {
    const char* What;
    std::string Mode;
    std::string Kinds;
    long Most;
    long Call;
    int Errno;
    std::string Stop;    // the end of the screen: the counter and the error line
    int Status;
    std::string Reason;  // the system's words for Errno
    bool IntoFifo;       // else into a file
};

const PartThenError PartsThenErrors[] = {
    // Reads: the probe, the header, batch 1 in six parts (calls 3 to 8), a
    // part of batch 2 (call 9) from byte 512 + 524,288.
    {"a read across a failing sector", "SB", "read", 100'000, 10, EIO,
     "40Runtime error 161 at 0004:04C4.\n", 161, "Input/output error", true},
    // Positioned reads of each lane's share: the probe; batch 1's odd and even
    // halves in six parts each (calls 2 to 13); batch 2's odd halves (14, 15)
    // and a part of its even halves (16) from byte 327,680 + 262,144.
    {"a read of the even lane across a failing sector", "MB", "read", 50'000, 17, EIO,
     "40Runtime error 161 at 0004:04E1.\n", 161, "Input/output error", true},
    // The first write, of the header and batch 1 but its last record, stops
    // after 100,000 bytes.
    {"a write, then a full disk", "BS", "write", 100'000, 2, ENOSPC,
     "32Runtime error 101 at 0005:00C3.\n", 101, "No space left on device", false},
    {"a write, then a write fault", "BS", "write", 100'000, 2, EIO,
     "32Runtime error 160 at 0005:00C3.\n", 160, "Input/output error", false},
};

TEST(PartialCount, APartThenAnErrorEndsWithThatErrorsCodeAndReason) {
    const Bytes image = fixture::Game(Blocks);
    for (const PartThenError& c : PartsThenErrors) {
        SCOPED_TRACE(c.What);
        const Mode& mode = modes::Named(c.Mode);
        run::TempFolder folder, logs;
        std::string from = modes::FileName(mode.From), to = "out" + modes::FileName(mode.To);
        fixture::WriteFile(folder / from, modes::InLayout(mode.From, image));
        faults::Injection injection;
        injection.Folder = folder.Path();
        injection.Kinds = c.Kinds;
        injection.ShortEvery = c.Most;
        injection.Call = c.Call;
        injection.Errno = c.Errno;
        injection.Log = logs / "calls.log";

        std::unique_ptr<files::FifoReader> fifo;
        if (c.IntoFifo) fifo = std::make_unique<files::FifoReader>(folder / to);
        run::Result result = run::Program({run::ZelmorfPath(), c.Mode, from, to}, std::nullopt,
                                          folder.Path(), faults::Environment(injection));
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_TRUE(result.Output.ends_with(c.Stop)) << result.Output;
        EXPECT_EQ(result.Errors, "Zelmorf: " + (c.Kinds == "read" ? from : to) + ": " + c.Reason + "\n");
        if (fifo) {
            std::string received = fifo->Received();
            EXPECT_TRUE(convert::SameBytes(Bytes(received.begin(), received.end()),
                                           fixture::Slice(modes::InLayout(mode.To, image), 0,
                                                          32 * fixture::Block)));
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder / to)) << "a failed run left a result";
        }

        // Call - 1 moved a part, Call carried it on from there and failed,
        // and no transfer came after it.
        std::vector<faults::Call> calls = faults::ReadLog(injection.Log);
        std::erase_if(calls, [](const faults::Call& call) { return call.Number == 0; });
        auto faulty = std::find_if(calls.begin(), calls.end(),
                                   [&](const faults::Call& call) { return call.Number == c.Call; });
        ASSERT_NE(faulty, calls.end());
        ASSERT_NE(faulty, calls.begin());
        const faults::Call& part = *(faulty - 1);
        EXPECT_EQ(part.Number, c.Call - 1);
        EXPECT_GT(part.Result, 0);
        EXPECT_LT(part.Result, part.Count);
        EXPECT_EQ(faulty->Offset, part.Offset + part.Result);
        EXPECT_EQ(faulty->Count, part.Count - part.Result);
        EXPECT_EQ(faulty->Errno, c.Errno);
        EXPECT_EQ(faulty + 1, calls.end()) << "a " << c.Kinds << " after the failure";
    }
}

}  // namespace
