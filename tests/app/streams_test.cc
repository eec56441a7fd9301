// The streams and limits that a caller hands over, through the real program:
// standard descriptors left closed, a display that goes away (a pipe whose
// reader leaves, a terminal that hangs up, a full device), a reply that never
// ends, a file size limit, and an output that is non-blocking and read
// slowly. Standard output is only a display: whatever happens to it, the
// files come out as the work makes them, with the status the work earns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"
#include "image/units.h"
#include "games.h"
#include "injection.h"
#include "modes.h"
#include "run.h"
#include "slice.h"

namespace {

using fixture::Bytes;

const std::string Question = "Do you want me to remove garbage (Yes/No) ? ";

// An image whose header states its whole size: no question follows.
Bytes Whole(std::size_t mbit) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(mbit);
    return fixture::MakeImage(mbit * fixture::Mbit, cartridge);
}

// "yes" and a line end, over and over, from offset to the end of bytes.
void FillWithYes(Bytes& bytes, std::size_t offset) {
    const std::string yes = "yes\n";
    for (std::size_t at = offset; at < bytes.size(); at++) bytes[at] = static_cast<std::uint8_t>(yes[at % 4]);
}

// The program with args under sh, its standard streams redirected as the
// shell words say (e.g. "<&-", "> /dev/full").
run::Result Redirected(const std::string& redirections, const std::vector<std::string>& args,
                       const std::string& folder, const std::optional<std::string>& input = {}) {
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" " + redirections, run::ZelmorfPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run::Program(argv, input, folder);
}

// Runs the program with args in folder on the given descriptors (-1: the
// test's own) and returns its wait status; the test's copies of the
// descriptors are its own to close.
int Spawn(const std::vector<std::string>& args, const std::string& folder, int input, int output,
          const std::vector<std::string>& environment = {}) {
    pid_t child = fork();
    if (child == 0) {
        if (input >= 0) dup2(input, STDIN_FILENO);
        if (output >= 0) dup2(output, STDOUT_FILENO);
        std::vector<std::string> argv{run::ZelmorfPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        run::Exec(argv, folder, environment);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Everything the pipe holds now, without waiting.
std::string Drain(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char bytes[4096];
    for (ssize_t got; (got = read(fd, bytes, sizeof bytes)) > 0;) text.append(bytes, static_cast<std::size_t>(got));
    return text;
}

// A descriptor left closed by the caller is /dev/null to the program, so no
// image is ever one of them: the reply does not come from the image (which
// holds "yes" lines where a reply read on it would land), and the console
// text does not go into it.
TEST(Streams, ClosedStandardDescriptorsNeverBecomeAnImage) {
    run::TempFolder folder;
    Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    FillWithYes(smd, 18 * fixture::Record);  // behind the records the report reads
    // A BIN image with a tail that is no whole block: a conversion's reply
    // read on the source would start there.
    Bytes bin = fixture::PaddedGame();
    bin.resize(bin.size() + 100);
    FillWithYes(bin, fixture::PaddedGame().size());
    Bytes converted = fixture::ToSmd(fixture::PaddedGame());

    struct Closing {
        const char* Redirections;
        bool OutputClosed;
    };
    const Closing closings[] = {{"<&-", false}, {">&-", true}, {"2>&-", false}, {"<&- >&- 2>&-", true}};
    for (const auto& [closing, outputClosed] : closings) {
        SCOPED_TRACE(closing);
        fixture::WriteFile(folder / "game.smd", smd);
        run::Result report = Redirected(closing, {"game.smd"}, folder.Path());
        EXPECT_EQ(report.Status, 0);
        EXPECT_TRUE(fixture::ReadFile(folder / "game.smd") == smd) << "the image was changed";
        if (!outputClosed) {
            ASSERT_NE(report.Output.find(Question), std::string::npos) << report.Output;
            EXPECT_EQ(report.Output.substr(report.Output.find(Question) + Question.size()), "\n");
        }

        fixture::WriteFile(folder / "game.bin", bin);
        std::filesystem::remove(folder / "out.smd");
        run::Result conversion = Redirected(closing, {"BS", "game.bin", "out.smd"}, folder.Path());
        EXPECT_EQ(conversion.Status, 0);
        EXPECT_TRUE(fixture::ReadFile(folder / "game.bin") == bin) << "the source was changed";
        EXPECT_TRUE(fixture::ReadFile(folder / "out.smd") == converted) << "the result was trimmed";
    }
}

// "| head -c 100": the reader takes the first bytes and goes while the run
// (slowed by the fault injector) still counts. The conversion goes through,
// exact, and the status is 0.
TEST(Streams, AConversionIntoHeadGoesThroughExactly) {
    run::TempFolder folder;
    Bytes image = Whole(8);
    fixture::WriteFile(folder / "game.bin", image);
    run::Result untouched = run::Zelmorf({"BS", "game.bin", "whole.smd"}, std::nullopt, folder.Path());
    ASSERT_EQ(untouched.Status, 0);
    ASSERT_GT(untouched.Output.size(), 300u);

    faults::Injection slow;
    slow.Folder = folder.Path();
    slow.DelayMs = 2;
    std::vector<std::string> argv = faults::Injected(
        slow, {"sh", "-c", "{ \"$0\" \"$@\"; echo $? > status; } | head -c 100", run::ZelmorfPath(), "BS",
               "game.bin", "game.smd"});
    run::Result headed = run::Program(argv, std::nullopt, folder.Path());
    EXPECT_EQ(headed.Output, untouched.Output.substr(0, 100));
    Bytes status = fixture::ReadFile(folder / "status");
    EXPECT_EQ(std::string(status.begin(), status.end()), "0\n");
    EXPECT_TRUE(fixture::ReadFile(folder / "game.smd") == fixture::ToSmd(image));
}

// Standard output a pipe whose reader is gone before the run starts: the
// report and the conversions run through, and the question is not asked, so
// the typed "yes" stays unread and nothing is trimmed.
TEST(Streams, AQuestionThatCannotBeShownIsNotAsked) {
    run::TempFolder folder;
    Bytes padded = fixture::PaddedGame();
    struct Case {
        std::vector<std::string> Args;
        std::string Written;  // the file the question is about
        Bytes Expected;
    };
    std::vector<Case> cases = {{{"game.smd"}, "game.smd", fixture::ToSmd(padded)}};
    for (const modes::Mode& mode : modes::All())
        if (mode.ChecksSize)
            cases.push_back({{mode.Word, modes::FileName(mode.From), "out.smd"}, "out.smd", fixture::ToSmd(padded)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        fixture::WriteFile(folder / "game.smd", fixture::ToSmd(padded));
        fixture::WriteFile(folder / "game.mgd", fixture::ToMgd2(padded));
        fixture::WriteFile(folder / "game.bin", padded);
        int reply[2], display[2];
        ASSERT_EQ(pipe(reply), 0);
        ASSERT_EQ(pipe(display), 0);
        close(display[0]);
        ASSERT_EQ(write(reply[1], "yes\n", 4), 4);
        close(reply[1]);
        int status = Spawn(c.Args, folder.Path(), reply[0], display[1]);
        close(display[1]);
        EXPECT_TRUE(ExitedWith(status, 0)) << status;
        EXPECT_EQ(Drain(reply[0]), "yes\n") << "the reply was read";
        close(reply[0]);
        EXPECT_TRUE(fixture::ReadFile(folder / c.Written) == c.Expected);
    }
}

// A terminal that hangs up (its other side closed, as when the window is
// closed while SIGHUP is ignored): every write gets EIO, the run goes on.
TEST(Streams, ATerminalThatHangsUpLosesOnlyTheText) {
    run::TempFolder folder;
    Bytes image = Whole(8);
    fixture::WriteFile(folder / "game.bin", image);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no terminal device";
    close(master);
    int none = open("/dev/null", O_RDONLY);
    int status = Spawn({"BS", "game.bin", "game.smd"}, folder.Path(), none, slave);
    close(slave);
    close(none);
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_TRUE(fixture::ReadFile(folder / "game.smd") == fixture::ToSmd(image));
}

TEST(Streams, AFullDeviceAsOutputLosesOnlyTheText) {
    run::TempFolder folder;
    EXPECT_EQ(Redirected("> /dev/full", {"?"}, folder.Path()).Status, 0);
    Bytes padded = fixture::PaddedGame();
    fixture::WriteFile(folder / "game.bin", padded);
    run::Result converted = Redirected("> /dev/full", {"BS", "game.bin", "game.smd"}, folder.Path(), "yes\n");
    EXPECT_EQ(converted.Status, 0);
    EXPECT_TRUE(fixture::ReadFile(folder / "game.smd") == fixture::ToSmd(padded));
    EXPECT_TRUE(fixture::ReadFile(folder / "game.bin") == padded);
}

// A reply from a stream that never ends a line is read to a bound and then
// judged: nothing but zeros is no.
TEST(Streams, AReplyFromDevZeroEnds) {
    run::TempFolder folder;
    Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    fixture::WriteFile(folder / "game.smd", smd);
    run::Result piped = run::Zelmorf({"game.smd"}, "\n", folder.Path());
    run::Result zeros = Redirected("< /dev/zero", {"game.smd"}, folder.Path());
    EXPECT_EQ(zeros.Status, 0);
    EXPECT_EQ(zeros.Output, piped.Output);
    EXPECT_TRUE(fixture::ReadFile(folder / "game.smd") == smd);
}

// Under a file size limit (ulimit -f, in the 512-byte units of sh) the write
// that reaches it fails instead of ending the process silently: the
// run-time error of a full disk, where the write stood, and the destination
// as it was.
TEST(Streams, AFileSizeLimitEndsWithTheFullDiskCode) {
    run::TempFolder folder;
    Bytes image = Whole(3);
    fixture::WriteFile(folder / "game.bin", image);
    struct Case {
        int Units;
        const char* Why;
    };
    const Case cases[] = {
        {33, "the limit at a block's end: the next write fails"},
        {40, "the limit inside a block: the write comes up short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        const Bytes old(4096, 0xA5);  // what the destination held before
        fixture::WriteFile(folder / "game.smd", old);
        std::vector<std::string> argv{"sh", "-c", "ulimit -f " + std::to_string(c.Units) + " && exec \"$0\" \"$@\"",
                                      run::ZelmorfPath(), "BS", "game.bin", "game.smd"};
        run::Result limited = run::Program(argv, std::nullopt, folder.Path());
        // The batch's write stops at the limit: the line names the first
        // record it did not store.
        char line[40];
        std::snprintf(line, sizeof line, "Runtime error 101 at 0005:%04X.\n", c.Units);
        EXPECT_EQ(limited.Status, 101);
        ASSERT_GE(limited.Output.size(), std::strlen(line)) << limited.Output;
        EXPECT_EQ(limited.Output.substr(limited.Output.size() - std::strlen(line)), line);
        // The result that could not be written whole is not kept, and the
        // destination holds what it held.
        EXPECT_TRUE(fixture::ReadFile(folder / "game.smd") == old);
        EXPECT_EQ(fixture::NamesIn(folder.Path()), (std::vector<std::string>{"game.bin", "game.smd"}));
    }
}

// Standard output a non-blocking pipe of one page, read slowly: every byte
// arrives, in order, the conversion is exact, and a run-time error's message
// arrives after a full pipe too.
TEST(Streams, ANonBlockingOutputReadSlowlyGetsEverything) {
    run::TempFolder folder;
    Bytes image = Whole(64);  // 512 blocks: far more counter text than the pipe holds
    fixture::WriteFile(folder / "game.bin", image);
    run::Result untouched = run::Zelmorf({"BS", "game.bin", "whole.smd"}, std::nullopt, folder.Path());
    ASSERT_EQ(untouched.Status, 0);

    faults::Injection failing;
    failing.Folder = folder.Path();
    failing.Kinds = "read";
    failing.Call = 512 / BatchBlocks - 2;  // a read late in the run fails: the probe's, then a batch's each
    const std::string errorLine = "Runtime error 161 at 0004:";

    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a run that fails late" : "a run that goes through");
        int display[2];
        ASSERT_EQ(pipe(display), 0);
        fcntl(display[1], F_SETPIPE_SZ, 4096);
        fcntl(display[1], F_SETFL, fcntl(display[1], F_GETFL) | O_NONBLOCK);
        std::string shown;
        pid_t reader = 0;
        int forward[2];
        ASSERT_EQ(pipe(forward), 0);
        reader = fork();
        if (reader == 0) {
            // The slow reader: a few hundred bytes at a time, passed on.
            close(display[1]);
            close(forward[0]);
            char bytes[256];
            for (ssize_t got; (got = read(display[0], bytes, sizeof bytes)) > 0;) {
                if (write(forward[1], bytes, static_cast<std::size_t>(got)) != got) _exit(1);
                usleep(2000);
            }
            _exit(0);
        }
        close(display[0]);
        close(forward[1]);
        int none = open("/dev/null", O_RDONLY);
        std::vector<std::string> environment = fails ? faults::Environment(failing) : std::vector<std::string>{};
        int status = Spawn({"BS", "game.bin", "game.smd"}, folder.Path(), none, display[1], environment);
        close(display[1]);
        close(none);
        char bytes[65536];
        for (ssize_t got; (got = read(forward[0], bytes, sizeof bytes)) > 0;) shown.append(bytes, static_cast<std::size_t>(got));
        close(forward[0]);
        waitpid(reader, nullptr, 0);

        if (!fails) {
            EXPECT_TRUE(ExitedWith(status, 0)) << status;
            EXPECT_EQ(shown.size(), untouched.Output.size());
            EXPECT_TRUE(shown == untouched.Output);
            EXPECT_TRUE(fixture::ReadFile(folder / "game.smd") == fixture::ToSmd(image));
        } else {
            EXPECT_TRUE(ExitedWith(status, 161)) << status;
            std::size_t at = shown.rfind(errorLine);
            ASSERT_NE(at, std::string::npos) << shown.substr(shown.size() > 200 ? shown.size() - 200 : 0);
            EXPECT_EQ(shown.size(), at + errorLine.size() + 6) << "the message is cut or followed";
            EXPECT_EQ(untouched.Output.compare(0, at, shown, 0, at), 0);
        }
    }
}

// The counter's updates of each batch of blocks are one write of exactly the
// bytes they draw one by one: standard output is a socket that keeps each
// write apart.
TEST(Streams, EachBatchOfCounterUpdatesIsOneWrite) {
    // Two whole batches and one block more.
    const int blocks = 2 * BatchBlocks + 1;
    run::TempFolder folder;
    Bytes image = fixture::MakeImage(static_cast<std::size_t>(blocks) * fixture::Block);
    fixture::WriteFile(folder / "game.bin", image);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    int none = open("/dev/null", O_RDONLY);
    int status = Spawn({"BM", "game.bin", "game.mgd"}, folder.Path(), none, ends[0]);
    close(none);
    close(ends[0]);
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    std::vector<std::string> writes;
    char bytes[65536];
    for (ssize_t got; (got = recv(ends[1], bytes, sizeof bytes, MSG_DONTWAIT)) > 0;)
        writes.emplace_back(bytes, static_cast<std::size_t>(got));
    close(ends[1]);

    auto label = std::find(writes.begin(), writes.end(), "Current block : ");
    ASSERT_NE(label, writes.end());
    // BM counts each block twice, by halves: 0, 1, 1, 2, ... and again from
    // half the blocks on; both halves of a block move in the same batch, so
    // the three batches draw 2 x BatchBlocks, 2 x BatchBlocks and 2 of these
    // steps.
    std::vector<std::string> steps;
    std::string previous;
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 1; i <= blocks; i++) {
            std::string value = std::to_string(pass * (blocks / 2) + i / 2);
            steps.push_back(std::string(previous.size(), '\b') + "    \b\b\b\b" + value);
            previous = value;
        }
    }
    std::vector<std::string> expected(3);
    for (std::size_t step = 0; step < steps.size(); step++)
        expected[step / (2 * BatchBlocks)] += steps[step];
    expected.push_back("\n");
    ASSERT_GE(writes.end() - label, 1 + static_cast<std::ptrdiff_t>(expected.size())) << writes.size();
    std::vector<std::string> counted(label + 1, label + 1 + static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(counted, expected);
}

}  // namespace
