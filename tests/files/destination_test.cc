// Destinations that something else shares: the program's own console output
// under any of its names, a symbolic link to nowhere, a file that another run
// holds, and pipes and devices, which hold no file to check or cut. Each runs
// the real program on real files, through a shell where the case is one.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "convert_kit.h"
#include "files_kit.h"
#include "fixture.h"
#include "games.h"
#include "run.h"

namespace {

using fixture::Bytes;

const std::string Question = "Do you want me to remove garbage (Yes/No) ? ";
const std::string InUse = run::Banner + "File is in use by another program!\n";

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }


// Runs script with sh in folder, the program as $0.
run::Result Shell(const std::string& script, const run::TempFolder& folder) {
    return run::Program({"sh", "-c", script, run::ZelmorfPath()}, std::nullopt, folder.Path());
}

// Takes the exclusive lock of path as another program would, on a
// descriptor that no child inherits; the lock goes with the descriptor.
int HoldLock(const std::string& path) {
    int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (holder < 0 || flock(holder, LOCK_EX | LOCK_NB) != 0) return -1;
    return holder;
}

// ---------------------------------------------------------------------------
// The console's own file as destination.

// Where the console file is, as the shell hands it over.
enum class Console {
    AppendedOutput,  // standard output appended to console.txt
    EmptiedOutput,   // standard output written to console.txt, emptied by the shell
    AppendedErrors,  // standard error appended to console.txt; standard output the test's pipe
    Pipe,            // standard output the test's pipe; console.txt not involved
};

struct ConsoleCase {
    const char* What;
    std::string Script;
    Console Where;
};

const ConsoleCase ConsoleCases[] = {
    {"/dev/stdout", "\"$0\" SB game.smd /dev/stdout >> console.txt", Console::AppendedOutput},
    {"/proc/self/fd/1", "\"$0\" SB game.smd /proc/self/fd/1 >> console.txt", Console::AppendedOutput},
    {"the same file by another name", "\"$0\" SB game.smd other.txt >> console.txt",
     Console::AppendedOutput},
    {"/dev/stdout emptied by the shell", "\"$0\" SB game.smd /dev/stdout > console.txt",
     Console::EmptiedOutput},
    {"/dev/stderr", "\"$0\" SB game.smd /dev/stderr 2>> console.txt", Console::AppendedErrors},
    {"the file of standard error by another name", "\"$0\" SB game.smd other.txt 2>> console.txt",
     Console::AppendedErrors},
    {"/dev/stdout on a pipe", "\"$0\" SB game.smd /dev/stdout", Console::Pipe},
};

TEST(ConsoleAsDestination, IsRefusedBeforeAnythingIsWritten) {
    const std::string refused = run::Banner + "Destination and console output are the same file!\n";
    const std::string earlier = "what the console file held before\n";
    const Bytes smd = fixture::ToSmd(fixture::Game(3));
    for (const ConsoleCase& c : ConsoleCases) {
        SCOPED_TRACE(c.What);
        run::TempFolder folder;
        fixture::WriteFile(folder / "game.smd", smd);
        fixture::WriteFile(folder / "console.txt", BytesOf(earlier));
        ASSERT_EQ(link((folder / "console.txt").c_str(), (folder / "other.txt").c_str()), 0);

        run::Result result = Shell(c.Script, folder);
        EXPECT_EQ(result.Status, 1);
        std::string file = Text(fixture::ReadFile(folder / "console.txt"));
        switch (c.Where) {
            case Console::AppendedOutput:
                EXPECT_EQ(file, earlier + refused);
                EXPECT_EQ(result.Output, "");
                break;
            case Console::EmptiedOutput:
                EXPECT_EQ(file, refused);
                break;
            case Console::AppendedErrors:
            case Console::Pipe:
                EXPECT_EQ(file, earlier);
                EXPECT_EQ(result.Output, refused);
                break;
        }
        EXPECT_EQ(fixture::ReadFile(folder / "game.smd"), smd);
    }
}

// A device as standard output is shared by nature: /dev/stdout then names
// the device, and the conversion writes to it.
TEST(ConsoleAsDestination, TheNullDeviceTakesTheImage) {
    run::TempFolder folder;
    fixture::WriteFile(folder / "game.smd", fixture::ToSmd(fixture::Game(3)));
    run::Result result = Shell("\"$0\" SB game.smd /dev/stdout > /dev/null", folder);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, "");
}

TEST(ConsoleAsDestination, ATerminalTakesTheImageBetweenTheConsoleText) {
    run::TempFolder folder;
    Bytes game = fixture::Game(3);
    fixture::WriteFile(folder / "game.smd", fixture::ToSmd(game));
    run::Result result =
        files::OnTerminal({run::ZelmorfPath(), "SB", "game.smd", "/dev/stdout"}, folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output.rfind(run::Banner + "SMD to BIN\n", 0), 0u) << result.Output.substr(0, 80);
    // Each block goes out in one write, between two redraws of the counter.
    for (std::size_t k = 0; k < 3; k++) {
        std::string block(game.begin() + static_cast<long>(k * fixture::Block),
                          game.begin() + static_cast<long>((k + 1) * fixture::Block));
        EXPECT_NE(result.Output.find(block), std::string::npos) << "block " << k;
    }
}

// ---------------------------------------------------------------------------
// Symbolic links.

struct LinkCase {
    const char* What;
    std::string Target;   // what out.bin points to
    std::string Missing;  // relative to the folder: what must not come into being
};

TEST(LinkAsDestination, ALinkToNothingIsRefusedAndNothingIsCreated) {
    run::TempFolder folder, elsewhere;
    const Bytes smd = fixture::ToSmd(fixture::Game(3));
    fixture::WriteFile(folder / "game.smd", smd);
    std::filesystem::create_directory(folder / "empty");
    ASSERT_EQ(symlink("empty/second.bin", (folder / "second").c_str()), 0);
    const LinkCase cases[] = {
        {"a file in an empty folder", "empty/x.bin", "empty/x.bin"},
        {"a file in a missing folder", "missing/x.bin", "missing"},
        {"an absolute path in another folder", elsewhere / "x.bin", elsewhere / "x.bin"},
        {"a link that points to a link to nothing", "second", "empty/second.bin"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::string out = folder / "out.bin";
        ASSERT_EQ(symlink(c.Target.c_str(), out.c_str()), 0);
        run::Result result = run::Zelmorf({"SB", "game.smd", "out.bin"}, std::nullopt, folder.Path());
        EXPECT_EQ(result.Output, run::Banner + "Destination is a dangling symbolic link!\n");
        EXPECT_EQ(result.Status, 1);
        std::filesystem::path missing = c.Missing[0] == '/' ? c.Missing : folder / c.Missing;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(missing)));
        EXPECT_TRUE(std::filesystem::is_symlink(out));
        EXPECT_EQ(std::filesystem::read_symlink(out), c.Target);
        std::filesystem::remove(out);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder / "empty"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
    EXPECT_EQ(fixture::ReadFile(folder / "game.smd"), smd);
}

// A link to a file that is there is an ordinary destination: the file it
// leads to gets the result, and the link stays.
TEST(LinkAsDestination, ALinkToAFileWritesThatFile) {
    run::TempFolder folder;
    Bytes game = fixture::Game(3);
    fixture::WriteFile(folder / "game.smd", fixture::ToSmd(game));
    std::filesystem::create_directory(folder / "real");
    fixture::WriteFile(folder / "real/x.bin", Bytes(100, 0xEE));
    ASSERT_EQ(symlink("real/x.bin", (folder / "out.bin").c_str()), 0);
    run::Result result = run::Zelmorf({"SB", "game.smd", "out.bin"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "real/x.bin"), game));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "out.bin"));
}

// ---------------------------------------------------------------------------
// A destination that another program holds.

// In every mode: a destination whose lock another program holds keeps the
// result that was there; once the lock is free the same command goes through.
TEST(LockedDestination, IsRefusedInEveryModeAndKeepsWhatItHeld) {
    const Bytes first = fixture::Game(3), second = fixture::Game(2);
    for (const convert::Mode& mode : modes::All()) {
        SCOPED_TRACE(mode.Word);
        run::TempFolder folder;
        std::string dest = folder / ("out" + modes::FileName(mode.To));
        convert::Outcome before = convert::Convert(folder, mode.Word, modes::InLayout(mode.From, first));
        ASSERT_EQ(before.Run.Status, 0) << before.Run.Output;
        ASSERT_TRUE(convert::SameBytes(before.Dest, modes::InLayout(mode.To, first)));

        int holder = HoldLock(dest);
        ASSERT_GE(holder, 0);
        convert::Outcome refused =
            convert::Convert(folder, mode.Word, modes::InLayout(mode.From, second));
        EXPECT_EQ(refused.Run.Output, InUse);
        EXPECT_EQ(refused.Run.Status, 1);
        EXPECT_TRUE(convert::SameBytes(refused.Dest, before.Dest));

        close(holder);
        convert::Outcome freed = convert::Convert(folder, mode.Word, modes::InLayout(mode.From, second));
        EXPECT_EQ(freed.Run.Status, 0) << freed.Run.Output;
        EXPECT_TRUE(convert::SameBytes(freed.Dest, modes::InLayout(mode.To, second)));
    }
}

// Two runs of the program into one name: the first has written its result
// and waits at the trimming question. Over an existing file it holds that
// file's lock, and the second run is refused; into a name that holds
// nothing yet there is nothing to lock, so the second run gives the name
// its result, and the first, finding the name taken, keeps nothing and
// says so. Either way the name holds one run's whole result.
TEST(LockedDestination, TwoRunsIntoOneNameNeverMix) {
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an existing file" : "into a new name");
        run::TempFolder folder;
        Bytes padded = fixture::PaddedGame(), other = fixture::Game(2), old = fixture::Game(1);
        fixture::WriteFile(folder / "game.bin", padded);
        fixture::WriteFile(folder / "other.bin", other);
        if (existing) fixture::WriteFile(folder / "out.smd", fixture::ToSmd(old));

        run::LiveRun first({run::ZelmorfPath(), "BS", "game.bin", "out.smd"}, folder.Path());
        std::string asked = first.ReadUntil(Question);
        ASSERT_TRUE(asked.ends_with(Question)) << asked;

        run::Result second = run::Zelmorf({"BS", "other.bin", "out.smd"}, std::nullopt, folder.Path());
        first.Type("no\n");
        run::Result firstEnd = first.Finish();
        if (existing) {
            EXPECT_EQ(second.Output, InUse);
            EXPECT_EQ(second.Status, 1);
            EXPECT_EQ(firstEnd.Status, 0);
            EXPECT_TRUE(firstEnd.Output.ends_with(Question + "no\n\n")) << firstEnd.Output;
            EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "out.smd"), fixture::ToSmd(padded)));
        } else {
            EXPECT_EQ(second.Status, 0) << second.Output;
            EXPECT_EQ(firstEnd.Status, 1);
            EXPECT_TRUE(firstEnd.Output.ends_with(
                Question + "no\n\nDestination has changed during the conversion!\n"))
                << firstEnd.Output;
            EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "out.smd"), fixture::ToSmd(other)));
        }
        EXPECT_EQ(fixture::NamesIn(folder.Path()),
                  (std::vector<std::string>{"game.bin", "other.bin", "out.smd"}));
    }
}

// ---------------------------------------------------------------------------
// Destinations that are no regular file: the result goes out whole, and
// there is no size check (nothing to read back or cut).

// Everything that can be read from handle until every writer has gone. The
// reader was opened before any writer, so it waits for one.
std::string ReadToTheEnd(int handle) {
    std::string text;
    for (;;) {
        pollfd ready{handle, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char bytes[65536];
        ssize_t got = read(handle, bytes, sizeof bytes);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) break;
        text.append(bytes, static_cast<std::size_t>(got));
    }
    return text;
}

// BS of the padded game into a FIFO that the test reads.
run::Result IntoFifo(const run::TempFolder& folder, std::string& received) {
    std::string fifo = folder / "out.smd";
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    run::LiveRun conversion({run::ZelmorfPath(), "BS", "game.bin", "out.smd"}, folder.Path());
    std::thread reading([&] { received = ReadToTheEnd(reader); });
    run::Result result = conversion.Finish();
    // Should the program never have opened the FIFO, a writer that comes and
    // goes ends the reading.
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
    reading.join();
    close(reader);
    return result;
}

// BS of the padded game into /proc/self/fd/N, N being a pipe that the
// program inherits and the test reads.
run::Result IntoInheritedPipe(const run::TempFolder& folder, std::string& received) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    run::LiveRun conversion(
        {run::ZelmorfPath(), "BS", "game.bin", "/proc/self/fd/" + std::to_string(ends[1])},
        folder.Path());
    close(ends[1]);  // the program holds the only writing end now
    std::thread reading([&] { received = ReadToTheEnd(ends[0]); });
    run::Result result = conversion.Finish();
    reading.join();
    close(ends[0]);
    return result;
}

// BS of the padded game into a process substitution of bash.
run::Result IntoProcessSubstitution(const run::TempFolder& folder, std::string& received) {
    run::Result result = run::Program(
        {"bash", "-c", "\"$0\" BS game.bin >(cat > piped.smd); status=$?; wait $!; exit $status",
         run::ZelmorfPath()},
        std::nullopt, folder.Path());
    received = Text(fixture::ReadFile(folder / "piped.smd"));
    return result;
}

run::Result IntoNullDevice(const run::TempFolder& folder, std::string& received) {
    received.clear();
    return run::Zelmorf({"BS", "game.bin", "/dev/null"}, std::nullopt, folder.Path());
}

struct StreamCase {
    const char* What;
    run::Result (*Convert)(const run::TempFolder&, std::string&);
    bool Receives;  // the test reads what arrives
};

const StreamCase StreamCases[] = {
    {"a FIFO", IntoFifo, true},
    {"a pipe as /proc/self/fd/N", IntoInheritedPipe, true},
    {"a process substitution of bash", IntoProcessSubstitution, true},
    {"/dev/null", IntoNullDevice, false},
};

TEST(StreamAsDestination, GetsTheWholeResultWithNoSizeCheck) {
    const Bytes padded = fixture::PaddedGame();
    const std::string conversion = run::Banner +
                                   "Bin to SMD\n"
                                   "Size in Mbit  : 3\n"
                                   "Size in blocks: 24\n"
                                   "Current block : 24  \n";
    {
        // Into a regular file the same conversion checks the size and asks.
        run::TempFolder folder;
        fixture::WriteFile(folder / "game.bin", padded);
        run::Result checked = run::Zelmorf({"BS", "game.bin", "out.smd"}, std::nullopt, folder.Path());
        EXPECT_NE(checked.Output.find("Actual Size   : 1 Mbit\n"), std::string::npos) << checked.Output;
        EXPECT_NE(checked.Output.find(Question), std::string::npos);
    }
    for (const StreamCase& c : StreamCases) {
        SCOPED_TRACE(c.What);
        run::TempFolder folder;
        fixture::WriteFile(folder / "game.bin", padded);
        std::string received;
        run::Result result = c.Convert(folder, received);
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(run::Screen(result.Output), conversion);
        EXPECT_EQ(result.Output.find("Actual Size"), std::string::npos);
        EXPECT_EQ(result.Errors, "");
        if (c.Receives) {
            EXPECT_TRUE(convert::SameBytes(BytesOf(received), fixture::ToSmd(padded)));
        }
    }
}

// Every mode into a pipe and into /dev/null: the result arrives whole and in
// order (an MGD2 result, whose two lanes grow together in a file, is
// written one lane after the other), with no size check. 40 blocks: two
// whole batches and a part of one.
TEST(StreamAsDestination, EveryModeWritesItsResultInOrder) {
    const Bytes image = fixture::Game(40);
    for (const convert::Mode& mode : modes::All()) {
        SCOPED_TRACE(mode.Word);
        run::TempFolder folder;
        std::string from = "game" + modes::FileName(mode.From);
        fixture::WriteFile(folder / from, modes::InLayout(mode.From, image));
        run::Result piped = run::Program({"bash", "-c",
                                          "\"$0\" \"$1\" \"$2\" >(cat > piped); status=$?; wait $!; exit $status",
                                          run::ZelmorfPath(), mode.Word, from},
                                         std::nullopt, folder.Path());
        EXPECT_EQ(piped.Status, 0) << piped.Output;
        EXPECT_EQ(piped.Errors, "");
        EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "piped"), modes::InLayout(mode.To, image)));
        run::Result discarded = run::Zelmorf({mode.Word, from, "/dev/null"}, std::nullopt, folder.Path());
        EXPECT_EQ(discarded.Status, 0) << discarded.Output;
        EXPECT_EQ(run::Screen(discarded.Output), run::Screen(piped.Output));
    }
}

}  // namespace
