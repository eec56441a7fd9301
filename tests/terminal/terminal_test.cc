// The program in a real terminal: what a person sees while a conversion
// counts, while they answer the trimming question with the keyboard, when
// they press Ctrl-C, and when an image's header holds bytes that a terminal
// would take as commands. No test waits for a time to pass: a running
// conversion is watched where it stands still, writing into a FIFO that the
// test reads at its own pace or held by the fault injector at a known call,
// and the screen is polled until it shows what is awaited (with a limit only
// as a safety net).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"
#include "games.h"
#include "image/units.h"
#include "injection.h"
#include "modes.h"
#include "run.h"
#include "slice.h"
#include "tmux.h"
#include "tools.h"

namespace {

using fixture::Bytes;
using terminal::Tmux;

const std::string Question = "Do you want me to remove garbage (Yes/No) ? ";

class TerminalTest : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TOOL("tmux", "tmux");
    }

    // A command line of the program under test.
    static std::vector<std::string> Zelmorf(const std::vector<std::string>& args) {
        std::vector<std::string> command{run::ZelmorfPath()};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    run::TempFolder folder;
};

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

const std::string CounterLabel = "Current block : ";

// The number a counter line shows, when the line is the label, digits and
// then exactly suffix; nothing otherwise. The label alone (its blank cut off
// as the screen shows it) counts as 0.
std::optional<int> CounterValue(const std::string& line, const std::string& suffix = "") {
    if (suffix.empty() && line + " " == CounterLabel) return 0;
    if (line.rfind(CounterLabel, 0) != 0 || line.size() < CounterLabel.size() + suffix.size())
        return std::nullopt;
    std::string digits =
        line.substr(CounterLabel.size(), line.size() - CounterLabel.size() - suffix.size());
    if (line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return digits.empty() ? 0 : std::stoi(digits);
}

std::vector<std::string> CounterLines(const std::string& screen) {
    std::vector<std::string> found;
    for (const std::string& line : terminal::Lines(screen))
        if (line.find("Current block") != std::string::npos) found.push_back(line);
    return found;
}

// An image of 64 blocks whose header states its size: no question follows.
Bytes Image64() {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(8);
    return fixture::MakeImage(8 * fixture::Mbit, cartridge);
}


TEST_F(TerminalTest, ConversionShowsOneCounterLineEndingAtTheLastBlock) {
    Bytes image = Image64();
    for (const modes::Mode& mode : modes::All()) {
        SCOPED_TRACE(mode.Word);
        std::string source = folder / ("source-" + mode.Word);
        fixture::WriteFile(source, modes::InLayout(mode.From, image));
        Tmux tmux(Zelmorf({mode.Word, source, folder / ("dest-" + mode.Word)}), folder.Path());
        ASSERT_EQ(tmux.WaitForExit(), 0) << tmux.Screen();
        EXPECT_EQ(terminal::Trimmed(tmux.Screen()), run::Banner + mode.Title +
                                                        "\n"
                                                        "Size in Mbit  : 8\n"
                                                        "Size in blocks: 64\n"
                                                        "Current block : 64\n");
    }
}

// Images of 1 block, a batch but one, a batch, a batch and one, and two
// batches and one, around the edges of the batches that a conversion moves
// at a time, and of 15, 16 and 17 blocks, where a batch half as long would
// end: every mode's terminal shows what its piped output draws, counter and
// question included (the reply "no" comes from a pipe in both runs, so
// neither echoes it).
TEST_F(TerminalTest, EveryModeShowsWhatItsPipedOutputDrawsAtTheEdgesOfABatch) {
    for (int count : {1, 15, 16, 17, BatchBlocks - 1, BatchBlocks, BatchBlocks + 1, 2 * BatchBlocks + 1}) {
        std::size_t blocks = static_cast<std::size_t>(count);
        fixture::Cartridge cartridge;
        cartridge.End = fixture::EndOf(blocks / 8 + 1);
        Bytes image = fixture::MakeImage(blocks * fixture::Block, cartridge);
        for (const modes::Mode& mode : modes::All()) {
            SCOPED_TRACE(mode.Word + " of " + std::to_string(blocks) + " blocks");
            std::string source = folder / ("source-" + mode.Word);
            fixture::WriteFile(source, modes::InLayout(mode.From, image));
            run::Result piped = run::Zelmorf({mode.Word, source, folder / "piped"}, "no\n");
            Tmux tmux({"sh", "-c", "printf 'no\\n' | \"$0\" \"$@\"", run::ZelmorfPath(), mode.Word, source,
                       folder / "shown"},
                      folder.Path());
            ASSERT_EQ(tmux.WaitForExit(), piped.Status) << tmux.Screen();
            EXPECT_EQ(terminal::Trimmed(tmux.Screen()), terminal::Trimmed(run::Screen(piped.Output)));
            EXPECT_TRUE(fixture::ReadFile(folder / "shown") == fixture::ReadFile(folder / "piped"));
        }
    }
}

// A FIFO that a conversion writes its result into, as into any pipe, and
// the test's end of it. A pipe holds 64 KiB, less than any batch moves, so
// the program can only write as far as the test has read: it stands at the
// write of a batch until the test reads that batch.
class FifoDestination {
  public:
    explicit FifoDestination(const std::string& path) {
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
        // Opened before the program opens it: a blocking open would wait for
        // the program, a blocking read would end at once while it has not.
        end_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (end_ < 0) throw std::runtime_error("open " + path);
    }
    ~FifoDestination() { close(end_); }
    FifoDestination(const FifoDestination&) = delete;
    FifoDestination& operator=(const FifoDestination&) = delete;

    // Reads until count bytes are in or the program has closed its end
    // (timeoutSeconds are a safety net).
    Bytes Read(std::size_t count, double timeoutSeconds = 30) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        Bytes got;
        while (got.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // A FIFO no writer has opened yet shows no end: the poll waits for the program.
            pollfd ready{end_, POLLIN, 0};
            int polled = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (polled == 0) break;  // the safety net
            if (polled < 0 && errno == EINTR) continue;
            std::uint8_t bytes[65536];
            ssize_t n = read(end_, bytes, std::min(sizeof bytes, count - got.size()));
            if (n == 0) break;  // the program's end is closed
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n < 0) throw std::runtime_error("read from the FIFO");
            got.insert(got.end(), bytes, bytes + n);
        }
        return got;
    }

    // Everything the program writes until it closes its end.
    Bytes ReadToEnd() { return Read(std::size_t{1} << 40); }

  private:
    int end_ = -1;
};

// An image of 256 blocks: eight batches.
Bytes Image256() {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(32);
    return fixture::MakeImage(32 * fixture::Mbit, cartridge);
}

// Polls until the one counter line shows value, and fails should any screen
// meanwhile show more than one counter line, a counter gone back from last
// or past value (the program stands at value's batch), or something else
// than the label and a number; the label with no number, as an in-place
// redraw shows it between its blanks and its digits, may show where
// blankMayShow. False when the screen never gets to value.
bool ShowsCounter(const Tmux& tmux, int value, int last, bool blankMayShow) {
    bool shown = false;
    tmux.WaitFor(
        [&](const std::string& screen) {
            std::vector<std::string> lines = CounterLines(screen);
            if (lines.empty()) return false;
            std::optional<int> counted = lines.size() == 1 ? CounterValue(lines[0]) : std::nullopt;
            if (counted && blankMayShow && lines[0] + " " == CounterLabel) return false;
            if (!counted || *counted < last || *counted > value) {
                ADD_FAILURE() << "waiting for " << value << " after " << last << ":\n" << screen;
                return true;
            }
            shown = *counted == value;
            return shown;
        });
    return shown;
}

// Watches the counter of SM on the 256-block image, written into a FIFO:
// one half of each block a pass, sixteen batches of 256 KiB, the counter
// drawn before each batch's write at 16, 32, ..., 256. At each batch the
// program stands still at its write until the test reads it: the screen
// shows that batch's value, in one row that never went back, and the bytes
// are those of the MGD2 result in order. The run then ends with 0 and the
// screen keeps the last value.
void ExpectCountsTo256(const run::TempFolder& folder, int columns, bool blankMayShow) {
    Bytes image = Image256();
    std::string source = folder / "game.smd";
    fixture::WriteFile(source, fixture::ToSmd(image));
    FifoDestination dest(folder / "game.mgd");
    Tmux tmux({run::ZelmorfPath(), "SM", source, folder / "game.mgd"}, folder.Path(), false, columns);
    Bytes whole = fixture::ToMgd2(image);
    constexpr std::size_t BatchBytes = BatchBlocks * LaneHalfSize;
    int last = 0;
    for (std::size_t at = 0; at < whole.size(); at += BatchBytes) {
        int value = static_cast<int>((at + BatchBytes) / LaneHalfSize / 2);
        ASSERT_TRUE(ShowsCounter(tmux, value, last, blankMayShow)) << tmux.Screen();
        last = value;
        ASSERT_TRUE(dest.Read(BatchBytes) == fixture::Slice(whole, at, at + BatchBytes))
            << "the batch up to " << value;
    }
    EXPECT_EQ(last, 256);
    EXPECT_EQ(tmux.WaitForExit(), 0) << tmux.Screen();
    EXPECT_TRUE(dest.ReadToEnd().empty()) << "more than the result";
    EXPECT_EQ(CounterLines(tmux.Screen()), std::vector<std::string>{"Current block : 256"});
}

TEST_F(TerminalTest, CounterIsRedrawnInPlaceAtEveryBatch) {
    ExpectCountsTo256(folder, 100, true);
}

// The banner as a terminal of columns cells shows it: its line wrapped at
// the last column.
std::string BannerAt(int columns) {
    std::string line = run::Banner.substr(1, run::Banner.size() - 3);  // "\n" line "\n\n"
    std::string shown = "\n";
    for (std::size_t at = 0; at < line.size(); at += static_cast<std::size_t>(columns))
        shown += line.substr(at, static_cast<std::size_t>(columns)) + "\n";
    return shown + "\n";
}

// A terminal 20 columns wide, where "Current block : " and its four blanks
// would reach the last column: the counter of a 128-block image is redrawn
// from the start of its row, stays on that row and ends at 128, in every
// mode. At 21 columns the blanks fit and it is redrawn in place as on a
// wide terminal; the screen is the same.
TEST_F(TerminalTest, CounterKeepsToOneRowOnANarrowTerminal) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(16);
    Bytes image = fixture::MakeImage(16 * fixture::Mbit, cartridge);
    for (int columns : {20, 21}) {
        for (const modes::Mode& mode : modes::All()) {
            if (columns == 21 && mode.Word != "BS") continue;
            SCOPED_TRACE(mode.Word + " at " + std::to_string(columns) + " columns");
            std::string source = folder / ("source-" + mode.Word);
            fixture::WriteFile(source, modes::InLayout(mode.From, image));
            Tmux tmux(Zelmorf({mode.Word, source, folder / ("dest-" + mode.Word)}), folder.Path(), false,
                      columns);
            ASSERT_EQ(tmux.WaitForExit(), 0) << tmux.Screen();
            EXPECT_EQ(terminal::Trimmed(tmux.Screen()), BannerAt(columns) + mode.Title +
                                                            "\n"
                                                            "Size in Mbit  : 16\n"
                                                            "Size in blocks: 128\n"
                                                            "Current block : 128\n");
        }
    }
}

// The same narrow counter watched at every batch: one row, its value only
// ever growing.
TEST_F(TerminalTest, NarrowCounterIsRedrawnOnItsRowAtEveryBatch) {
    ExpectCountsTo256(folder, 20, false);
}

struct Reply {
    std::string Name;
    std::vector<std::string> Keys;  // tmux key names; "text:" types text literally
    std::string Typed;              // the line as the program gets it
    bool Trims;
};

const Reply Replies[] = {
    {"yes", {"text:yes", "Enter"}, "yes", true},
    {"corrected with Backspace", {"text:yex", "BSpace", "text:s", "Enter"}, "yes", true},
    {"Enter alone", {"Enter"}, "", false},
    {"no", {"text:no", "Enter"}, "no", false},
};

void Press(const Tmux& tmux, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (key.rfind("text:", 0) == 0) {
            tmux.Type(key.substr(5));
        } else {
            tmux.Press(key);
        }
    }
}

bool Asks(const std::string& screen) {
    return screen.find(Question.substr(0, 40)) != std::string::npos;
}

TEST_F(TerminalTest, TrimmingQuestionAnsweredWithKeystrokes) {
    Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    for (const Reply& reply : Replies) {
        SCOPED_TRACE(reply.Name);
        std::string image = folder / "game.smd";
        fixture::WriteFile(image, smd);
        // The same run with the reply on a pipe: the console writes the line
        // it read, so its transcript reads as the terminal's screen must.
        run::Result piped = run::Zelmorf({"game.smd"}, reply.Typed + "\n", folder.Path());
        fixture::WriteFile(image, smd);

        Tmux tmux(Zelmorf({"game.smd"}), folder.Path());
        ASSERT_TRUE(tmux.WaitFor(Asks)) << tmux.Screen();
        Press(tmux, reply.Keys);
        ASSERT_EQ(tmux.WaitForExit(), 0) << tmux.Screen();

        std::string screen = terminal::Trimmed(tmux.Screen());
        EXPECT_EQ(screen, terminal::Trimmed(run::Screen(piped.Output)));
        std::string answered = Question + reply.Typed;
        answered.erase(answered.find_last_not_of(' ') + 1);
        EXPECT_EQ(Count(screen, answered + "\n"), 1u) << screen;
        if (!reply.Typed.empty()) {
            EXPECT_EQ(Count(screen, reply.Typed), 1u) << "the reply is shown more than once";
        }

        Bytes after = fixture::ReadFile(image);
        if (reply.Trims) {
            EXPECT_NE(screen.find("\nRemoving 2 Mbit of garbage!\n"), std::string::npos);
            EXPECT_EQ(after.size(), 257 * fixture::Record);
            EXPECT_EQ(after[0], 8);
        } else {
            EXPECT_TRUE(after == smd) << "an answer that is no changed the image";
        }
    }
}

TEST_F(TerminalTest, ConversionAsksAfterItsCounterAndTrimsOnYes) {
    Bytes image = fixture::PaddedGame();
    std::string source = folder / "game.mgd", dest = folder / "game.smd";
    fixture::WriteFile(source, fixture::ToMgd2(image));
    run::Result piped = run::Zelmorf({"MS", "game.mgd", "game.smd"}, "yes\n", folder.Path());

    Tmux tmux(Zelmorf({"MS", "game.mgd", "game.smd"}), folder.Path());
    ASSERT_TRUE(tmux.WaitFor(Asks)) << tmux.Screen();
    Press(tmux, {"text:yes", "Enter"});
    ASSERT_EQ(tmux.WaitForExit(), 0) << tmux.Screen();
    EXPECT_EQ(terminal::Trimmed(tmux.Screen()), terminal::Trimmed(run::Screen(piped.Output)));
    EXPECT_EQ(CounterLines(tmux.Screen()), std::vector<std::string>{"Current block : 24"});
    EXPECT_EQ(fixture::FileSize(dest), static_cast<std::int64_t>(257 * fixture::Record));
}

// Ctrl-C at the question, in a terminal that echoes control keys itself and
// in one that does not: either way "^C" is shown once, the run ends with 255
// and the image is as it was.
TEST_F(TerminalTest, CtrlCAtTheQuestionShowsOneCaretCAndLeavesTheImage) {
    Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    std::string image = folder / "game.smd";
    fixture::WriteFile(image, smd);
    run::Result piped = run::Zelmorf({"game.smd"}, "", folder.Path());
    for (bool echoctl : {true, false}) {
        SCOPED_TRACE(echoctl ? "the terminal echoes ^C" : "the terminal does not echo ^C");
        fixture::WriteFile(image, smd);
        std::vector<std::string> command{
            "sh", "-c",
            std::string("stty ") + (echoctl ? "echoctl" : "-echoctl") + " && exec \"$0\" \"$@\"",
            run::ZelmorfPath(), "game.smd"};
        Tmux tmux(command, folder.Path());
        ASSERT_TRUE(tmux.WaitFor(Asks)) << tmux.Screen();
        Press(tmux, {"text:ye", "C-c"});
        EXPECT_EQ(tmux.WaitForExit(), 255) << tmux.Screen();

        std::string screen = terminal::Trimmed(tmux.Screen());
        std::size_t asked = piped.Output.find(Question);
        ASSERT_NE(asked, std::string::npos);
        std::string expected =
            run::Screen(piped.Output.substr(0, asked + Question.size()) + "ye^C\n");
        EXPECT_EQ(screen, terminal::Trimmed(expected));
        EXPECT_EQ(Count(screen, "^C"), 1u);
        EXPECT_TRUE(fixture::ReadFile(image) == smd);
    }
}

// The report written to a file, the reply typed at the terminal: the
// question is also written to standard error, so the person at the keyboard
// sees what is asked; the file gets exactly what a pipe would get.
TEST_F(TerminalTest, QuestionIsShownOnStandardErrorWhenOutputIsAFile) {
    Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    std::string image = folder / "game.smd";
    std::string asked = Question.substr(0, Question.size() - 1);  // as the screen shows it
    for (const std::string reply : {"yes", "no"}) {
        SCOPED_TRACE(reply);
        fixture::WriteFile(image, smd);
        run::Result piped = run::Zelmorf({"game.smd"}, reply + "\n", folder.Path());
        fixture::WriteFile(image, smd);

        Tmux tmux({"sh", "-c", "exec \"$0\" \"$@\" > report.txt", run::ZelmorfPath(), "game.smd"}, folder.Path());
        ASSERT_TRUE(tmux.WaitFor(Asks)) << tmux.Screen();
        tmux.Type(reply);
        tmux.Press("Enter");
        ASSERT_EQ(tmux.WaitForExit(), 0) << tmux.Screen();
        EXPECT_EQ(terminal::Trimmed(tmux.Screen()), asked + " " + reply + "\n");
        Bytes report = fixture::ReadFile(folder / "report.txt");
        EXPECT_EQ(std::string(report.begin(), report.end()), piped.Output);
        Bytes after = fixture::ReadFile(image);
        EXPECT_EQ(after.size(), reply == "yes" ? 257 * fixture::Record : smd.size());
    }

    // Ctrl-C at that question ends the run at once; the file ends with "^C".
    fixture::WriteFile(image, smd);
    run::Result piped = run::Zelmorf({"game.smd"}, "", folder.Path());
    Tmux tmux({"sh", "-c", "exec \"$0\" \"$@\" > report.txt", run::ZelmorfPath(), "game.smd"}, folder.Path());
    ASSERT_TRUE(tmux.WaitFor(Asks)) << tmux.Screen();
    Press(tmux, {"text:ye", "C-c"});
    EXPECT_EQ(tmux.WaitForExit(), 255) << tmux.Screen();
    Bytes report = fixture::ReadFile(folder / "report.txt");
    std::size_t question = piped.Output.find(Question);
    ASSERT_NE(question, std::string::npos);
    EXPECT_EQ(std::string(report.begin(), report.end()),
              piped.Output.substr(0, question + Question.size()) + "^C\n");
    EXPECT_TRUE(fixture::ReadFile(image) == smd);
}

// The counter line of a run ended by Ctrl-C at value, and that nothing was
// shown after it.
void ExpectStoppedAt(const std::string& shown, int value) {
    std::string screen = terminal::Trimmed(shown);
    EXPECT_EQ(Count(screen, "^C"), 1u) << screen;
    std::string line = CounterLabel + std::to_string(value) + "^C\n";
    EXPECT_TRUE(screen.size() >= line.size() && screen.compare(screen.size() - line.size(), line.size(), line) == 0)
        << "not stopped at " << value << ", or something was written after the interrupt:\n"
        << screen;
}

// Waits until the counter shows value, presses Ctrl-C, and sees the run end
// with 255, stopped there.
void InterruptAtCounter(Tmux& tmux, int value) {
    std::vector<std::string> shown{CounterLabel + std::to_string(value)};
    ASSERT_TRUE(tmux.WaitFor([&](const std::string& screen) { return CounterLines(screen) == shown; }))
        << tmux.Screen();
    tmux.Press("C-c");
    ASSERT_EQ(tmux.WaitForExit(), 255) << tmux.Screen();
    ExpectStoppedAt(tmux.Screen(), value);
}

// BS of the 256-block image, held by the fault injector at its third write
// (the header and two batches of 32 blocks, less the record that goes out
// with the next write, are through; the counter shows 96). Into a pipe the
// result goes out as it is made, so the test that reads it has exactly the
// first two writes, and Ctrl-C at the held write ends the run there: "^C",
// 255, and not a byte more.
TEST_F(TerminalTest, CtrlCDuringAConversionIntoAPipeEndsItAfterTheBytesWritten) {
    Bytes image = Image256();
    std::string source = folder / "game.bin", dest = folder / "game.smd";
    fixture::WriteFile(source, image);
    FifoDestination fifo(dest);
    faults::HeldCall held;
    faults::Injection injection = faults::HeldAt(held, folder.Path(), "write", 3);
    Tmux tmux(faults::Injected(injection, Zelmorf({"BS", source, dest})), folder.Path());

    constexpr std::size_t Written = 2 * BatchBlocks * fixture::Block;
    Bytes whole = fixture::ToSmd(image);
    Bytes read = fifo.Read(Written);
    ASSERT_TRUE(read == fixture::Slice(whole, 0, Written)) << read.size() << " bytes read";
    ASSERT_TRUE(held.WaitUntilHeld()) << tmux.Screen();
    ASSERT_NO_FATAL_FAILURE(InterruptAtCounter(tmux, 96));
    EXPECT_TRUE(fifo.ReadToEnd().empty()) << "written after the interrupt";
    EXPECT_TRUE(fixture::ReadFile(source) == image);
}

// The same conversion into a file, held at the same write: the result goes
// into a new file beside the destination, named after it, which takes the
// destination's name only once it is whole. Ctrl-C at the held write
// removes it: an existing destination is byte for byte what it was, a new
// name holds nothing, and no other file is left in the folder.
TEST_F(TerminalTest, CtrlCDuringAConversionIntoAFileLeavesTheDestinationAsItWas) {
    Bytes image = Image256();
    std::string source = folder / "game.bin", dest = folder / "game.smd";
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "an existing destination" : "a new name");
        std::filesystem::remove(dest);
        fixture::WriteFile(source, image);
        Bytes old = fixture::ToSmd(fixture::Game(1));
        if (existing) fixture::WriteFile(dest, old);
        std::vector<std::string> before = fixture::NamesIn(folder.Path());
        faults::HeldCall held;
        faults::Injection injection = faults::HeldAt(held, folder.Path(), "write", 3);
        Tmux tmux(faults::Injected(injection, Zelmorf({"BS", source, dest})), folder.Path());
        ASSERT_TRUE(held.WaitUntilHeld()) << tmux.Screen();

        // Held: the new file is there beside the destination, which is untouched.
        std::vector<std::string> during = fixture::NamesIn(folder.Path());
        ASSERT_EQ(during.size(), before.size() + 1) << "no new file, or more than one";
        EXPECT_EQ(during[0].rfind(".game.smd.", 0), 0u) << during[0];
        if (existing) {
            EXPECT_TRUE(fixture::ReadFile(dest) == old);
        }
        ASSERT_NO_FATAL_FAILURE(InterruptAtCounter(tmux, 96));
        EXPECT_EQ(fixture::NamesIn(folder.Path()), before);
        if (existing) {
            EXPECT_TRUE(fixture::ReadFile(dest) == old) << "the destination changed";
        }
        EXPECT_TRUE(fixture::ReadFile(source) == image);
    }
}

// Header fields that hold the commands a terminal knows: colours, the
// window title, the cursor, the other screen, a reset, a clear.
Bytes HostileImage() {
    fixture::Cartridge cartridge;
    cartridge.Machine = "SEGA\x1b[31m\x1b[?25l ";
    cartridge.Date = "\x1b]2;pwn\x07";
    cartridge.Copyright = "\x1b[?1049h";
    cartridge.Serial =
        "\x1b"
        "c\x1b[2J\x9b"
        "31m\x1b(0 ";
    cartridge.Name1 = "\x1b[7mREVERSED";
    cartridge.End = fixture::EndOf(1);
    return fixture::MakeImage(fixture::Mbit, cartridge);
}

// Header fields that would move the cursor and ring the bell: a line of
// their own, a return to column 1, backspaces over the label.
Bytes MovingImage() {
    fixture::Cartridge cartridge;
    cartridge.Machine = "SEGA\b\b\b\b\b\bXX\a\a\a\a";
    cartridge.Date = "\a\a\a\a\a\a\a.";
    cartridge.Copyright = "\r(C)EVIL";
    cartridge.Serial = "\n\rOK: no garb";
    cartridge.End = fixture::EndOf(1);
    return fixture::MakeImage(fixture::Mbit, cartridge);
}

struct TerminalState {
    std::string Title, Cursor, AlternateScreen;
    bool Attributes;  // some cell has a colour or attribute
};

TerminalState StateOf(const Tmux& tmux) {
    return {tmux.Query("#{pane_title}"), tmux.Query("#{cursor_flag}"),
            tmux.Query("#{alternate_on}"),
            tmux.ScreenWithAttributes().find('\x1b') != std::string::npos};
}

TEST_F(TerminalTest, HeaderEscapesAreShownAsGlyphsAndLeaveTheTerminalAsItWas) {
    fixture::WriteFile(folder / "game.bin", HostileImage());
    Tmux tmux(Zelmorf({"game.bin"}), folder.Path(), true);
    tmux.SetTitle("zelmorf terminal");
    TerminalState before = StateOf(tmux);
    ASSERT_EQ(before.Title, "zelmorf terminal");
    ASSERT_EQ(before.Cursor, "1");
    tmux.Press("Enter");
    ASSERT_EQ(tmux.WaitForExit(), 0) << tmux.Screen();

    std::string screen = terminal::Trimmed(tmux.Screen());
    EXPECT_NE(screen.find("\nName (1)       : [7mREVERSED\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nMachine        : SEGA←[31m←[?25l\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nDate           : ←]2;pwn•\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nCopyright Code : ←[?1049h\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nSerial         : ←c←[2J¢31m←(0\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Sega Mega Drive Zelmorf V" ZELMORF_VERSION), std::string::npos)
        << "the screen was cleared";

    TerminalState after = StateOf(tmux);
    EXPECT_EQ(after.Title, before.Title);
    EXPECT_EQ(after.Cursor, "1") << "the cursor was hidden";
    EXPECT_EQ(after.AlternateScreen, before.AlternateScreen);
    EXPECT_FALSE(after.Attributes) << tmux.ScreenWithAttributes();
}

TEST_F(TerminalTest, HeaderControlBytesAreShownAsGlyphsAndMoveNothing) {
    fixture::WriteFile(folder / "game.bin", MovingImage());
    Tmux tmux(Zelmorf({"game.bin"}), folder.Path());
    ASSERT_EQ(tmux.WaitForExit(), 0) << tmux.Screen();
    std::string screen = terminal::Trimmed(tmux.Screen());
    EXPECT_NE(screen.find("\nMachine        : SEGA◘◘◘◘◘◘XX••••\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nDate           : •••••••.\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nCopyright Code : ♪(C)EVIL\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nSerial         : ◙♪OK: no garb\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\nOK: no garb"), std::string::npos) << "a header byte began a line";
    // As many lines as the report of a plain image of the same size.
    fixture::WriteFile(folder / "plain.bin", fixture::MakeImage(MovingImage().size()));
    std::string plain = run::Screen(run::Zelmorf({"plain.bin"}, std::nullopt, folder.Path()).Output);
    EXPECT_EQ(terminal::Lines(screen).size(), terminal::Lines(terminal::Trimmed(plain)).size()) << screen;
}

// The same kinds of bytes sent raw do change the terminal, each as the
// probe above for it sees.
TEST_F(TerminalTest, RawEscapesChangeTheTerminalAsTheProbesSee) {
    struct Raw {
        std::string Bytes;
        bool (*Changed)(const TerminalState& before, const TerminalState& after);
    };
    const Raw raws[] = {
        {"\x1b]2;pwn\x07", [](auto& b, auto& a) { return a.Title != b.Title; }},
        {"\x1b[?25l", [](auto&, auto& a) { return a.Cursor == "0"; }},
        {"\x1b[31mred\n", [](auto&, auto& a) { return a.Attributes; }},
        {"\x1b[?1049h", [](auto& b, auto& a) { return a.AlternateScreen != b.AlternateScreen; }},
    };
    for (const Raw& raw : raws) {
        SCOPED_TRACE(raw.Bytes.substr(1));
        fixture::WriteFile(folder / "raw", Bytes(raw.Bytes.begin(), raw.Bytes.end()));
        Tmux tmux({"cat", "raw"}, folder.Path(), true);
        tmux.SetTitle("zelmorf terminal");
        TerminalState before = StateOf(tmux);
        tmux.Press("Enter");
        ASSERT_EQ(tmux.WaitForExit(), 0);
        EXPECT_TRUE(raw.Changed(before, StateOf(tmux)));
    }
}

}  // namespace

// A collection for --to bin in folder/roms: two SMD images of two and of
// eight batches (SB writes a batch at a time), one BIN image and a file
// that is no image. Returns the BIN images the two conversions must make.
std::vector<std::pair<std::string, Bytes>> WriteCollection(const std::string& folder) {
    std::filesystem::create_directories(folder + "/roms");
    Bytes a = fixture::Game(2 * BatchBlocks), b = fixture::Game(8 * BatchBlocks);
    fixture::WriteFile(folder + "/roms/a.smd", fixture::ToSmd(a));
    fixture::WriteFile(folder + "/roms/b.smd", fixture::ToSmd(b));
    fixture::WriteFile(folder + "/roms/c.bin", fixture::Game(1));
    fixture::WriteFile(folder + "/roms/notes.txt", Bytes{'n', 'o', '\n'});
    return {{"roms/a.bin", a}, {"roms/b.bin", b}};
}

// The injector's hold at the fifth write into the collection's files: the
// third batch of roms/b.smd, after both batches of roms/a.smd; its counter
// stands at 96.
faults::Injection HoldAtThirdBatchOfB(const std::string& folder, const faults::HeldCall& held) {
    faults::Injection injection = faults::HeldAt(held, folder, "write", 5);
    return injection;
}

// text as a terminal of columns cells shows it: every line wrapped at the
// last column.
std::string WrappedAt(const std::string& text, int columns) {
    std::string shown;
    for (const std::string& line : terminal::Lines(text)) {
        if (line.empty()) shown += "\n";
        for (std::size_t at = 0; at < line.size(); at += static_cast<std::size_t>(columns))
            shown += line.substr(at, static_cast<std::size_t>(columns)) + "\n";
    }
    return shown;
}

const std::string LineOfA = "SB  64 blocks  roms/a.smd -> roms/a.bin  ";
const std::string LineOfB = "SB  256 blocks  roms/b.smd -> roms/b.bin  ";

// What --to bin over the collection (after a path that does not exist)
// writes into a pipe: one line a file and the totals.
const std::string PipedCollection = run::Banner +
                                    "--  gone.smd  failed: No such file or directory\n" +
                                    LineOfA + "converted\n" + LineOfB +
                                    "converted\n"
                                    "--  roms/c.bin  already BIN\n"
                                    "--  roms/notes.txt  not recognised\n"
                                    "\n"
                                    "5 files: 2 converted, 0 trimmed, 1 already BIN, 1 not recognised, "
                                    "0 skipped, 1 failed\n";

// --to on a terminal of each width: 100 columns, where every line fits;
// 44 to 46, where the four blanks and the count would reach the last column
// behind either image's line, so the counter is redrawn from the start of
// its row; 30, where each line wraps before its counter. Held at the third
// batch of roms/b.smd, the screen shows roms/a.smd's line finished and
// roms/b.smd's with its counter at 96 where the outcome will come. At the
// end the screen reads as the lines the pipe gets, every counter gone, the
// line of standard error for the missing path below its own line, and the
// results are those the pipe's run makes.
TEST_F(TerminalTest, CollectionShowsEachImagesCounterOnItsLineAndThenWhatBecameOfIt) {
    run::TempFolder piped;
    auto results = WriteCollection(piped.Path());
    run::Result pipe = run::Zelmorf({"--to", "bin", "gone.smd", "roms"}, std::nullopt, piped.Path());
    ASSERT_EQ(pipe.Status, 2) << pipe.Output << pipe.Errors;
    ASSERT_EQ(pipe.Output, PipedCollection);
    ASSERT_EQ(pipe.Errors, "Zelmorf: gone.smd: No such file or directory\n");
    for (const auto& [name, bytes] : results) ASSERT_TRUE(fixture::ReadFile(piped / name) == bytes) << name;

    struct Width {
        int Columns;
        std::string HeldRow;  // roms/b.smd's line, as far as the row of its counter
    };
    const Width widths[] = {
        {100, LineOfB + "96"},
        {44, LineOfB.substr(0, 40) + "96"},
        {45, LineOfB.substr(0, 41) + "96"},
        {46, LineOfB.substr(0, 42) + "96"},
        {30, LineOfB.substr(30) + "96"},
    };
    for (const Width& width : widths) {
        SCOPED_TRACE(std::to_string(width.Columns) + " columns");
        run::TempFolder shown;
        WriteCollection(shown.Path());
        faults::HeldCall held;
        Tmux tmux(faults::Injected(HoldAtThirdBatchOfB(shown.Path(), held), Zelmorf({"--to", "bin", "--jobs", "1", "gone.smd", "roms"})),
                  shown.Path(), false, width.Columns);
        ASSERT_TRUE(held.WaitUntilHeld()) << tmux.Screen();
        std::string before = WrappedAt(run::Banner +
                                           "--  gone.smd  failed: No such file or directory\n"
                                           "Zelmorf: gone.smd: No such file or directory\n" +
                                           LineOfA + "converted\n",
                                       width.Columns);
        if (width.Columns == 30) before += LineOfB.substr(0, 30) + "\n";
        std::string heldScreen = terminal::Trimmed(before + width.HeldRow + "\n");
        ASSERT_TRUE(tmux.WaitFor([&](const std::string& screen) { return terminal::Trimmed(screen) == heldScreen; }))
            << "awaited:\n" << heldScreen << "shown:\n" << tmux.Screen();
        held.Release();
        ASSERT_EQ(tmux.WaitForExit(), 2) << tmux.Screen();

        std::string lines = PipedCollection;
        std::size_t missing = lines.find("\n", lines.find("gone.smd")) + 1;
        lines.insert(missing, pipe.Errors);
        EXPECT_EQ(terminal::Trimmed(tmux.Screen()), terminal::Trimmed(WrappedAt(lines, width.Columns)));
        for (const auto& [name, bytes] : results) EXPECT_TRUE(fixture::ReadFile(shown / name) == bytes) << name;
    }
}

// Ctrl-C while the collection is held at the third batch of roms/b.smd:
// the run ends there with 255 and "^C" after the counter, shown once and
// nothing after it; roms/a.bin is whole, and roms/b.smd's unfinished result
// is gone with no other file left beside the collection.
TEST_F(TerminalTest, CtrlCDuringTheSecondImageKeepsTheFirstAndRemovesTheSecondsResult) {
    auto results = WriteCollection(folder.Path());
    faults::HeldCall held;
    Tmux tmux(faults::Injected(HoldAtThirdBatchOfB(folder.Path(), held), Zelmorf({"--to", "bin", "--jobs", "1", "roms"})),
              folder.Path());
    ASSERT_TRUE(held.WaitUntilHeld()) << tmux.Screen();
    std::vector<std::string> during = fixture::NamesIn(folder / "roms");
    ASSERT_EQ(during.size(), 6u) << "no unfinished result beside roms/a.bin";
    EXPECT_EQ(during[0].rfind(".b.bin.", 0), 0u) << during[0];
    ASSERT_TRUE(tmux.WaitFor([](const std::string& screen) {
        return screen.find(LineOfB + "96") != std::string::npos;
    })) << tmux.Screen();
    tmux.Press("C-c");
    ASSERT_EQ(tmux.WaitForExit(), 255) << tmux.Screen();

    EXPECT_EQ(terminal::Trimmed(tmux.Screen()),
              run::Banner + LineOfA + "converted\n" + LineOfB + "96^C\n");
    EXPECT_EQ(fixture::NamesIn(folder / "roms"),
              (std::vector<std::string>{"a.bin", "a.smd", "b.smd", "c.bin", "notes.txt"}));
    EXPECT_TRUE(fixture::ReadFile(folder / results[0].first) == results[0].second);
}

namespace {

// --to with two jobs on a terminal: while the first image is held at its
// first write, the screen shows one status line of the images whose lines
// are not out, naming the first of them; once it goes on, every line comes
// in walk order, the status line gone, and the screen reads as the lines
// the pipe gets.
TEST_F(TerminalTest, CollectionWithSeveralJobsShowsOneStatusLineAndThenTheLinesInOrder) {
    auto write = [](const std::string& root) {
        std::filesystem::create_directories(root + "/roms/1");
        std::filesystem::create_directories(root + "/roms/2");
        fixture::WriteFile(root + "/roms/1/a.smd", fixture::ToSmd(fixture::Game(2 * BatchBlocks)));
        fixture::WriteFile(root + "/roms/2/b.smd", fixture::ToSmd(fixture::Game(3 * BatchBlocks)));
        fixture::WriteFile(root + "/roms/2/c.bin", fixture::Game(1));
        fixture::WriteFile(root + "/roms/2/notes.txt", Bytes{'n', 'o', '\n'});
    };
    run::TempFolder piped;
    write(piped.Path());
    run::Result pipe = run::Zelmorf({"--to", "bin", "--jobs", "2", "roms"}, std::nullopt, piped.Path());
    ASSERT_EQ(pipe.Status, 1) << pipe.Output << pipe.Errors;
    ASSERT_EQ(pipe.Output.find("Converting"), std::string::npos) << pipe.Output;

    write(folder.Path());
    faults::HeldCall held;
    faults::Injection injection = faults::HeldAt(held, folder / "roms/1", "write", 1);
    Tmux tmux(faults::Injected(injection, Zelmorf({"--to", "bin", "--jobs", "2", "roms"})), folder.Path());
    ASSERT_TRUE(held.WaitUntilHeld()) << tmux.Screen();
    std::string heldScreen = run::Banner + "Converting 4 images side by side: roms/1/a.smd\n";
    ASSERT_TRUE(tmux.WaitFor([&](const std::string& screen) { return terminal::Trimmed(screen) == heldScreen; }))
        << "awaited:\n" << heldScreen << "shown:\n" << tmux.Screen();
    held.Release();
    ASSERT_EQ(tmux.WaitForExit(), 1) << tmux.Screen();
    EXPECT_EQ(terminal::Trimmed(tmux.Screen()), terminal::Trimmed(pipe.Output));
}

}  // namespace
