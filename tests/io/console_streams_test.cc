// The console and the streams the caller hands over: descriptors left
// closed, a display that goes away, an output that is full or slow, output
// held for one write, the counter on a narrow terminal, a reply that never
// ends, and the interrupt key at a wait. Each case runs in a child process;
// where the writes themselves are counted, standard output is a socket that
// keeps every write apart.
#include "io/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "io/run_error.h"

namespace {

const std::string CounterLabel = "Current block : ";

void NoteCursor() {
    child::Note(std::to_string(CursorColumn()) + "," + std::to_string(CursorRow()));
}

// Everything that can be read from fd now, without waiting.
std::string Drain(int fd) {
    std::string text;
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char bytes[4096];
    for (ssize_t got; (got = read(fd, bytes, sizeof bytes)) > 0;)
        text.append(bytes, static_cast<std::size_t>(got));
    fcntl(fd, F_SETFL, flags);
    return text;
}

// In the child: standard output becomes a socket that keeps every write
// apart. Take() returns the writes made since the last call, each whole, and
// passes their bytes on to the child's first standard output, so that the
// outcome's Output holds them as well.
class SeparateWrites {
  public:
    SeparateWrites() {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends_) != 0) _exit(125);
        forward_ = dup(STDOUT_FILENO);
        dup2(ends_[0], STDOUT_FILENO);
    }
    std::vector<std::string> Take() {
        std::vector<std::string> writes;
        char bytes[65536];
        for (ssize_t got; (got = recv(ends_[1], bytes, sizeof bytes, MSG_DONTWAIT)) > 0;) {
            writes.emplace_back(bytes, static_cast<std::size_t>(got));
            ssize_t ignored = write(forward_, bytes, static_cast<std::size_t>(got));
            (void)ignored;
        }
        return writes;
    }

  private:
    int ends_[2] = {-1, -1};
    int forward_ = -1;
};

void NoteCount(const std::vector<std::string>& writes) { child::Note(std::to_string(writes.size())); }

// Text with its line ends written as \n, so that it fits in one note.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    return escaped;
}

// Standard input that never delivers anything and never ends.
void SilentInput() {
    static int silent[2];
    if (pipe(silent) != 0 || dup2(silent[0], STDIN_FILENO) < 0) _exit(125);
}

// SIGINT arrives now but is held back until something unblocks it.
void PendingInterrupt() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, nullptr);
    raise(SIGINT);
}

bool SameFile(int fd, const char* path) {
    struct stat open, named;
    return fstat(fd, &open) == 0 && stat(path, &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

TEST(ConsoleStreams, ClosedStandardDescriptorsGetDevNull) {
    for (int closed = 1; closed < 8; closed++) {
        SCOPED_TRACE("closed mask " + std::to_string(closed));
        child::Outcome outcome = child::Run([&] {
            for (int fd = 0; fd <= 2; fd++)
                if (closed & (1 << fd)) close(fd);
            StartConsole();
            for (int fd = 0; fd <= 2; fd++) {
                int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
                bool null = SameFile(fd, "/dev/null");
                if (!(closed & (1 << fd))) {
                    child::Note(null ? "replaced" : "kept");
                } else if (null) {
                    child::Note(mode == (fd == 0 ? O_RDONLY : O_WRONLY) ? "null" : "wrong mode");
                } else {
                    child::Note("not null");
                }
            }
            // A file opened now is never one of the three.
            int file = open("/dev/zero", O_RDONLY);
            child::Note(file > 2 ? "above" : "below");
        }, std::string());
        std::vector<std::string> expected;
        for (int fd = 0; fd <= 2; fd++) expected.push_back(closed & (1 << fd) ? "null" : "kept");
        expected.push_back("above");
        EXPECT_EQ(outcome.Notes, expected);
        EXPECT_EQ(outcome.Status, 0);
    }
}

// After a failed write nothing more goes to standard output, even once it
// could be written again; the run goes on, and the question that was not
// shown is not asked: the reply is empty and the typed line stays unread.
TEST(ConsoleStreams, AFailedWriteLosesTheRestOfTheTextAndTheRunGoesOn) {
    struct Target {
        const char* Name;
        int (*Open)();
    };
    const std::vector<Target> targets = {
        {"a pipe whose reader has gone",
         [] {
             int ends[2];
             if (pipe(ends) != 0) return -1;
             close(ends[0]);
             return ends[1];
         }},
        {"a full device", [] { return open("/dev/full", O_WRONLY); }},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.Name);
        child::Outcome outcome = child::Run(
            [&] {
                int good = dup(STDOUT_FILENO);
                int broken = target.Open();
                if (broken < 0 || dup2(broken, STDOUT_FILENO) < 0) _exit(125);
                signal(SIGPIPE, SIG_DFL);  // as from a shell: the console itself ignores it
                StartConsole();
                WriteText("lost");
                child::Note("went on");
                dup2(good, STDOUT_FILENO);
                WriteText("Do you want me to remove garbage (Yes/No) ? ");
                char reply[4];
                ReadReply(reply, 3);
                child::Note(reply);
                child::Note(Drain(STDIN_FILENO));
                WriteInteger(7);
                WriteChar(0xB0);
                WriteLineEnd();
                HoldConsoleOutput();
                RedrawCounter(1, 1, 3, 3);
                ShowHeldOutput();
                child::Note("still");
            },
            std::string("yes"));
        EXPECT_EQ(outcome.Status, 0);
        EXPECT_EQ(outcome.Output, "");
        EXPECT_EQ(outcome.Notes, (std::vector<std::string>{"went on", "", "yes", "still"}));
    }
}

// Output that cannot be taken at once (a non-blocking pipe that is full) is
// waited for, and arrives whole and in order.
TEST(ConsoleStreams, AFullNonBlockingOutputIsWaitedFor) {
    std::string text;
    for (int k = 0; text.size() < 40000; k++) text += "line " + std::to_string(k) + " of the text\n";
    child::Outcome outcome = child::Run([&] {
        int forward = dup(STDOUT_FILENO);
        int ends[2];
        if (pipe(ends) != 0) _exit(125);
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        // A slow reader, a few hundred bytes at a time.
        std::thread reader([&] {
            char bytes[300];
            for (ssize_t got; (got = read(ends[0], bytes, sizeof bytes)) > 0;) {
                ssize_t ignored = write(forward, bytes, static_cast<std::size_t>(got));
                (void)ignored;
                usleep(200);
            }
        });
        StartConsole();
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            WriteText(text.substr(at, end - at).c_str());
            WriteLineEnd();
            at = end + 1;
        }
        close(STDOUT_FILENO);
        reader.join();
    });
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(outcome.Output.size(), text.size());
    EXPECT_TRUE(outcome.Output == text);
}

// The counter as the conversions draw it, once through RedrawCounter and
// once through the four operations it stands for: the same bytes, one write
// per redraw. The last case draws where the cursor has left the counter's
// row, so both moves back are refused.
TEST(ConsoleStreams, RedrawCounterWritesWhatTheFourStepsWroteInOneWrite) {
    struct Case {
        const char* What;
        std::vector<std::int64_t> Values;
        bool LeaveRow;
    };
    const std::vector<Case> cases = {
        {"counting up", {1, 2, 9, 10, 99, 100, 101}, false},
        {"counts of five and more digits", {9999, 10000, 123456}, false},
        {"a half-step counter", {0, 1, 1, 2, 2, 3}, false},
        {"a row left behind", {5, 6}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto draw = [&](bool redraw) {
            return child::Run([&, redraw] {
                SeparateWrites writes;
                StartConsole();
                WriteText("Current block : ");
                int column = CursorColumn(), row = CursorRow();
                if (c.LeaveRow) WriteLineEnd();
                writes.Take();
                for (std::int64_t value : c.Values) {
                    if (redraw) {
                        RedrawCounter(column, row, value, c.Values.back());
                    } else {
                        MoveCursor(column, row);
                        WriteText("    ");
                        MoveCursor(column, row);
                        WriteInteger(value);
                    }
                }
                NoteCount(writes.Take());
                NoteCursor();
            });
        };
        child::Outcome stepwise = draw(false);
        child::Outcome redrawn = draw(true);
        EXPECT_EQ(redrawn.Output, stepwise.Output);
        ASSERT_EQ(redrawn.Notes.size(), 2u);
        EXPECT_EQ(redrawn.Notes[0], std::to_string(c.Values.size()));
        EXPECT_EQ(redrawn.Notes[1], stepwise.Notes[1]);
        EXPECT_EQ(redrawn.Output.find('\r'), std::string::npos);
    }
}

// The rows a terminal of width columns shows for output, and the rightmost
// column that a byte from index from on was written to. A cell written past
// the last column goes on at column 1 of the next row; a carriage return
// goes to column 1, a backspace one column left, a line end to the next row.
struct Terminal {
    std::vector<std::string> Rows;
    int RightmostColumn = 0;
};

Terminal ShownOn(const std::string& output, int width, std::size_t from) {
    Terminal terminal;
    std::vector<std::vector<std::string>> rows{{}};
    std::size_t row = 0;
    int column = 1;
    for (std::size_t i = 0; i < output.size();) {
        auto c = static_cast<unsigned char>(output[i]);
        std::size_t n = 1;
        if (c == '\n') {
            row++;
            column = 1;
        } else if (c == '\r') {
            column = 1;
        } else if (c == '\b') {
            if (column > 1) column--;
        } else {
            while (i + n < output.size() && (static_cast<unsigned char>(output[i + n]) & 0xC0) == 0x80) n++;
            if (column > width) {
                row++;
                column = 1;
            }
            if (rows.size() <= row) rows.resize(row + 1);
            auto& cells = rows[row];
            if (cells.size() < static_cast<std::size_t>(column)) cells.resize(static_cast<std::size_t>(column), " ");
            cells[static_cast<std::size_t>(column - 1)] = output.substr(i, n);
            if (i >= from && column > terminal.RightmostColumn) terminal.RightmostColumn = column;
            column++;
        }
        if (rows.size() <= row) rows.resize(row + 1);
        i += n;
    }
    for (const auto& cells : rows) {
        std::string text;
        for (const std::string& cell : cells) text += cell;
        text.erase(text.find_last_not_of(' ') + 1);
        terminal.Rows.push_back(text);
    }
    while (!terminal.Rows.empty() && terminal.Rows.back().empty()) terminal.Rows.pop_back();
    return terminal;
}

// The counter on terminals of different widths: where the label, the four
// blanks and the largest count fit before the last column it is redrawn
// with backspaces, elsewhere from the start of its row; either way it stays
// on its row, never writes to the last column, and ends showing the last
// value.
TEST(ConsoleStreams, RedrawCounterKeepsToOneRowOnANarrowTerminal) {
    struct Case {
        int Width;
        std::int64_t First, Largest;
        bool FromRowStart;
        std::vector<std::string> Rows;
    };
    const std::vector<Case> cases = {
        {80, 1, 128, false, {"Current block : 128"}},
        {21, 1, 128, false, {"Current block : 128"}},
        {20, 1, 128, true, {"Current block : 128"}},
        {16 + 3 + 1, 95, 100, true, {"Current block : 100"}},
        {22, 9990, 10000, false, {"Current block : 10000"}},
        {21, 9990, 10000, true, {"Current block :10000"}},  // the label cut to leave room
        {18, 1, 128, true, {"Current block 128"}},
        {12, 1, 128, false, {"Current bloc", "k : 128"}},  // the label wrapped, the counter fits
        {10, 1, 128, true, {"Current bl", "ock : 128"}},   // the label's last part is redrawn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.Width) + ", largest " + std::to_string(c.Largest));
        int master = -1, slave = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(c.Width);
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) GTEST_SKIP() << "no terminal device";
        termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);  // the bytes as written, no line end translated
        tcsetattr(slave, TCSANOW, &raw);
        child::Outcome outcome = child::Run([&] {
            int forward = dup(STDOUT_FILENO);
            if (dup2(slave, STDOUT_FILENO) < 0) _exit(125);
            StartConsole();
            WriteText(CounterLabel.c_str());
            int column = CursorColumn(), row = CursorRow();
            std::string shown;
            for (std::int64_t value = c.First; value <= c.Largest; value++) {
                RedrawCounter(column, row, value, c.Largest);
                shown += Drain(master);
                if (CursorRow() != row) child::Note("left the row at " + std::to_string(value));
            }
            ssize_t ignored = write(forward, shown.data(), shown.size());
            (void)ignored;
        });
        close(slave);
        close(master);
        EXPECT_TRUE(outcome.Notes.empty()) << outcome.Notes.front();
        Terminal terminal = ShownOn(outcome.Output, c.Width, CounterLabel.size());
        EXPECT_EQ(terminal.Rows, c.Rows);
        EXPECT_LT(terminal.RightmostColumn, c.Width) << "the counter wrote to the last column";
        EXPECT_EQ(outcome.Output.find('\r') != std::string::npos, c.FromRowStart);
    }
}

// Between a hold and its end the output gathers and goes out in one write,
// byte for byte what it would have been unheld; holds nest; what outgrows
// the console's buffer goes out early, in order; a question is shown before
// its reply is read, also while held.
TEST(ConsoleStreams, HeldOutputGoesOutInOneWriteOfTheSameBytes) {
    auto batch = [](bool held) {
        return child::Run([held] {
            SeparateWrites writes;
            StartConsole();
            WriteText("Current block : ");
            int column = CursorColumn(), row = CursorRow();
            writes.Take();
            if (held) HoldConsoleOutput();
            for (int value = 1; value <= 16; value++) RedrawCounter(column, row, value, 33);
            if (held) {
                NoteCount(writes.Take());  // nothing yet
                ShowHeldOutput();
            }
            NoteCount(writes.Take());
        });
    };
    child::Outcome unheld = batch(false);
    child::Outcome held = batch(true);
    EXPECT_EQ(held.Output, unheld.Output);
    EXPECT_EQ(unheld.Notes, std::vector<std::string>{"16"});
    EXPECT_EQ(held.Notes, (std::vector<std::string>{"0", "1"}));

    child::Outcome nested = child::Run([] {
        SeparateWrites writes;
        StartConsole();
        HoldConsoleOutput();
        WriteText("a");
        HoldConsoleOutput();
        WriteInteger(1);
        ShowHeldOutput();
        NoteCount(writes.Take());
        WriteLineEnd();
        ShowHeldOutput();
        NoteCount(writes.Take());
        WriteText("b");
        NoteCount(writes.Take());
    });
    EXPECT_EQ(nested.Output, "a1\nb");
    EXPECT_EQ(nested.Notes, (std::vector<std::string>{"0", "1", "1"}));

    std::string line(1000, 'x');
    child::Outcome large = child::Run([&] {
        SeparateWrites writes;
        StartConsole();
        HoldConsoleOutput();
        for (int k = 0; k < 30; k++) WriteText(line.c_str());
        ShowHeldOutput();
        std::vector<std::string> taken = writes.Take();
        child::Note(taken.size() >= 2 && taken.size() < 30 ? "in a few writes" : "in " + std::to_string(taken.size()));
    });
    std::string all;
    for (int k = 0; k < 30; k++) all += line;
    EXPECT_TRUE(large.Output == all);
    EXPECT_EQ(large.Notes, std::vector<std::string>{"in a few writes"});

    child::Outcome asked = child::Run([] {
        SeparateWrites writes;
        StartConsole();
        HoldConsoleOutput();
        WriteText("Remove (Yes/No) ? ");
        char reply[4];
        ReadReply(reply, 3);
        ShowHeldOutput();
        for (const std::string& written : writes.Take()) child::Note(Escaped(written));
    });
    EXPECT_EQ(asked.Notes, (std::vector<std::string>{"Remove (Yes/No) ? ", "\\n"}));
}

// The run-time error stop shows the held output before its message.
TEST(ConsoleStreams, RunErrorShowsTheHeldOutputFirst) {
    child::Outcome outcome = child::Run([] {
        StartConsole();
        WriteText("Current block : ");
        int column = CursorColumn(), row = CursorRow();
        HoldConsoleOutput();
        RedrawCounter(column, row, 1, 2);
        RedrawCounter(column, row, 2, 2);
        RunError(101, Operation::Write, 33);
    });
    EXPECT_EQ(outcome.Status, 101);
    EXPECT_EQ(outcome.Output, "Current block :     \b\b\b\b1\b    \b\b\b\b2Runtime error 101 at 0005:0021.\n");
}

// A reply is read to 4,096 bytes at most: what follows them stays unread,
// and the reply is what the bytes read hold. Endless input ends there too.
TEST(ConsoleStreams, ReadReplyReadsAtMost4096Bytes) {
    struct Case {
        std::string Input;
        std::string Reply;
        std::size_t Unread;
    };
    const std::vector<Case> cases = {
        {"yes" + std::string(5000, 'x') + "\nno\n", "yes", 5000 + 3 + 4 - 4096},
        {std::string(4095, '\b') + "y\n", "y", 1},
        {std::string(4094, '\b') + "y\n", "y", 0},
        {std::string(4096, '\b') + "y\n", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Input.size());
        child::Outcome outcome = child::Run(
            [] {
                StartConsole();
                char reply[4];
                ReadReply(reply, 3);
                child::Note(reply);
                child::Note(std::to_string(Drain(STDIN_FILENO).size()));
            },
            c.Input);
        EXPECT_EQ(outcome.Status, 0);
        EXPECT_EQ(outcome.Notes, (std::vector<std::string>{c.Reply, std::to_string(c.Unread)}));
    }

    child::Outcome zeros = child::Run([] {
        int zero = open("/dev/zero", O_RDONLY);
        if (zero < 0 || dup2(zero, STDIN_FILENO) < 0) _exit(125);
        StartConsole();
        char reply[4];
        ReadReply(reply, 3);
        child::Note(reply);
        child::Note("ended");
    });
    EXPECT_EQ(zeros.Status, 0);
    EXPECT_EQ(zeros.Notes, (std::vector<std::string>{"", "ended"}));
    EXPECT_EQ(zeros.Output, "\n");
}

// The interrupt key and a wait are one step: an interrupt that is held back
// until the wait begins (as one that lands between the last look at the
// flag and the wait would be) ends the wait at once, at the reply and at an
// output that is full.
TEST(ConsoleStreams, AnInterruptJustBeforeAWaitEndsItAtOnce) {
    child::Outcome reply = child::Run([] {
        StartConsole();
        WriteText("? ");
        SilentInput();
        PendingInterrupt();
        char answer[4];
        ReadReply(answer, 3);
        child::Note("returned");
    });
    EXPECT_EQ(reply.Status, 255);
    EXPECT_EQ(reply.Output, "? ^C\n");
    EXPECT_TRUE(reply.Notes.empty());

    child::Outcome full = child::Run([] {
        int ends[2];
        if (pipe(ends) != 0) _exit(125);
        fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        std::string block(4096, 'x');
        while (write(ends[1], block.data(), block.size()) > 0) {
        }
        dup2(ends[1], STDOUT_FILENO);
        StartConsole();
        PendingInterrupt();
        WriteText("more");
        child::Note("returned");
    });
    EXPECT_EQ(full.Status, 255);
    EXPECT_TRUE(full.Notes.empty());
}

}  // namespace
