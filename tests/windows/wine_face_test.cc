// Zelmorf.exe as a Windows user meets it, under Wine: the words of
// Windows's own commands for their help, typed at a command prompt and
// elsewhere; the counter in a console, drawn with one console call a batch
// and showing what the program built here shows; and the console window
// that Explorer opens for the program, which waits for Enter before it
// closes.
//
// Started by Wine from a terminal, the program is alone on its console, as
// one started by a double click is; started by cmd /c, it shares the
// console with cmd, as one typed at a command prompt does.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fixture.h"
#include "games.h"
#include "run.h"
#include "tmux.h"
#include "tools.h"
#include "wine_kit.h"

namespace {

using fixture::Bytes;
using terminal::Tmux;
using wine::Twin;

constexpr unsigned FileNotFound = 2;  // ERROR_FILE_NOT_FOUND

const std::string CloseLine = "Press Enter to close this window.";

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "/?" and "-?" alone show the syntax text as "?" does, with status 0; with
// other words they are words like any other, and "/h" is a name.
TEST(WordsOfWindowsCommands, AskForTheSyntaxAsTheQuestionMarkDoes) {
    struct Case {
        std::vector<std::string> Here, UnderWine;
    };
    const std::vector<Case> cases = {
        {{"?"}, {"/?"}},
        {{"?"}, {"-?"}},
        {{"?", "a", "b"}, {"/?", "a", "b"}},  // no mode word: the help text
        {{"?", "?"}, {"/?", "-?"}},           // two words: the help text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.UnderWine));
        Twin twin;
        twin.Run(c.Here, c.UnderWine);
        EXPECT_TRUE(wine::SameRun(twin));
        if (c.Here.size() == 1) {
            EXPECT_NE(twin.Windows.Output.find("Syntax 2 : Zelmorf <mode>"), std::string::npos);
            EXPECT_EQ(twin.Windows.Status, 0);
        }
    }
    Twin twin;
    twin.Run({"/h"});
    EXPECT_TRUE(wine::SameRunFailing(twin, "/h", FileNotFound));
    EXPECT_NE(twin.Windows.Output.find("File does not exist!"), std::string::npos);
}

// At a command prompt, as the README tells it: "Zelmorf ?" (and "/?",
// "-?") show the syntax; the quotes a POSIX shell needs reach the program,
// which then looks for a file of that name.
TEST(WordsOfWindowsCommands, AtACommandPrompt) {
    std::string syntax = wine::WindowsLines(run::Zelmorf({"?"}).Output);
    for (const std::string word : {"?", "/?", "-?"}) {
        SCOPED_TRACE(word);
        run::Result result = run::Program(wine::CommandPromptCommand({word}), "", "", {},
                                          run::Until::ProgramEnds);
        EXPECT_EQ(result.Output, syntax);
        EXPECT_EQ(result.Status, 0);
    }
    run::Result quoted = run::Program(wine::CommandPromptCommand({"'?'"}), "", "", {},
                                      run::Until::ProgramEnds);
    EXPECT_EQ(quoted.Output, wine::WindowsLines(run::Banner + "File does not exist!\n"));
    EXPECT_EQ(quoted.Status, 1);
}

class ConsoleFace : public wine::ConsoleTwins {
  protected:
    // The screens of args run here and, from a command prompt, under Wine,
    // in panes of columns cells.
    void RunOnBoth(const std::vector<std::string>& args, int columns, std::string& native,
                   std::string& windows) {
        int status;
        Tmux nativePane(Native(args), here.Path(), false, columns);
        native = EndedScreen(nativePane, status);
        EXPECT_EQ(status, 0) << native;
        Tmux windowsPane(wine::CommandPromptCommand(args), there.Path(), false, columns);
        windows = EndedScreen(windowsPane, status);
        EXPECT_EQ(status, 0) << windows;
    }

    // The calls of one conversion of a game of blocks blocks in a console
    // that write to it or ask it, as Wine's trace of the program's calls
    // into the system names them. Standard error holds the trace, and
    // standard input is no console, so the run ends by itself.
    int ConsoleCallsOfAConversion(int blocks, std::string& screen) {
        run::TempFolder folder;
        fixture::WriteFile(folder / "game.mgd", fixture::ToMgd2(fixture::Game(blocks)));
        std::vector<std::string> command{"sh", "-c", "exec \"$0\" \"$@\" 2> calls.log < /dev/null",
                                         "env", "ZELMORF_WINEDEBUG=+relay"};
        for (const std::string& word : wine::ConsoleCommand({"MS", "game.mgd", "out.smd"}))
            command.push_back(word);
        Tmux pane(command, folder.Path());
        EXPECT_EQ(pane.WaitForExit(120), 0);
        screen = terminal::Trimmed(pane.Screen());
        std::string trace = Text(fixture::ReadFile(folder / "calls.log"));
        std::regex call(R"(Call KERNEL32\.\w*Console\w*\()");
        auto calls = std::sregex_iterator(trace.begin(), trace.end(), call);
        return static_cast<int>(std::distance(calls, std::sregex_iterator()));
    }
};

// 320 blocks are 8 batches more than 64: the counter's redraws of each
// batch go to the console in one WriteConsoleW, backspaces and all, with no
// call to ask or move the cursor.
TEST_F(ConsoleFace, CounterDrawsABatchInOneConsoleCall) {
    std::string fewer, more;
    int few = ConsoleCallsOfAConversion(64, fewer);
    int many = ConsoleCallsOfAConversion(320, more);
    EXPECT_NE(fewer.find("\nCurrent block : 64\n"), std::string::npos) << fewer;
    EXPECT_NE(more.find("\nCurrent block : 320\n"), std::string::npos) << more;
    EXPECT_GT(few, 0) << "no console call in the trace";
    EXPECT_LE(many - few, 8) << few << " console calls for 64 blocks, " << many << " for 320";
}

// A console too narrow for the counter beside its label: it is redrawn
// from the start of its row, the label cut, as here. (No line is as wide
// as the console: the console's cursor goes on to the next row after the
// last column, where a terminal's waits for the next character.)
TEST_F(ConsoleFace, CounterOnANarrowConsole) {
    Put("game.mgd", fixture::ToMgd2(fixture::Game(320)));
    std::string native, windows;
    RunOnBoth({"MS", "game.mgd", "out.smd"}, 17, native, windows);
    EXPECT_EQ(windows, native);
    EXPECT_NE(windows.find("\nCurrent block320\n"), std::string::npos) << windows;
}

// A whole collection: each image's counter is overwritten by the rest of
// its line.
TEST_F(ConsoleFace, CountersOfACollection) {
    Put("a.mgd", fixture::ToMgd2(fixture::Game(40)));
    Put("b.smd", fixture::ToSmd(fixture::Game(70)));
    std::string native, windows;
    RunOnBoth({"--to", "bin", "a.mgd", "b.smd"}, 100, native, windows);
    EXPECT_EQ(windows, native);
    EXPECT_NE(windows.find("b.smd -> b.bin  converted\n"), std::string::npos) << windows;
}

// Alone on its console, each run ends with its last words (standard
// error's line, where there is one, below them), an empty line and the
// close line, and waits: a key typed is echoed by the console, which reads
// it, and only Enter ends the run, with the run's own status.
TEST_F(ConsoleFace, AloneOnItsConsoleItWaitsForEnter) {
    struct Case {
        std::vector<std::string> Args;
        std::string LastWords;
        int Status;
    };
    const std::vector<Case> cases = {
        {{"?"}, "<dest>   : Destination file", 0},
        {{"missing.smd"}, "File does not exist!", 1},
        {{"SB", "game.smd", "out/x.bin"}, "Runtime error 003 at 0001:0000.", 3},
    };
    Put("game.smd", fixture::ToSmd(fixture::Game(3)));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        Tmux pane(wine::ConsoleCommand(c.Args), there.Path());
        ASSERT_TRUE(pane.WaitFor([&](const std::string& screen) {
            return screen.find(CloseLine) != std::string::npos && wine::KeyByKey(pane);
        })) << pane.Screen();
        std::string screen = terminal::Trimmed(pane.Screen());
        EXPECT_NE(screen.find("\n" + c.LastWords + "\n"), std::string::npos) << screen;
        EXPECT_TRUE(EndsWith(screen, "\n\n" + CloseLine + "\n")) << screen;
        EXPECT_EQ(screen.find(CloseLine), screen.rfind(CloseLine)) << screen;
        pane.Type("x");
        ASSERT_TRUE(pane.WaitFor([&](const std::string& shown) {
            return shown.find(CloseLine + "x") != std::string::npos;
        })) << pane.Screen();
        EXPECT_EQ(pane.WaitForExit(0), -1) << "the run ended before Enter";
        pane.Press("Enter");
        EXPECT_EQ(pane.WaitForExit(), c.Status);
    }
}

// The reply to the trimming question is typed at the console, and its
// Enter is the reply's, not the window's: the close line follows.
TEST_F(ConsoleFace, AloneOnItsConsoleTheReplyComesFirst) {
    Put("game.smd", SmdWithSurplus());
    Tmux pane(wine::ConsoleCommand({"game.smd"}), there.Path());
    ASSERT_TRUE(pane.WaitFor([&](const std::string& screen) {
        return screen.find("(Yes/No) ?") != std::string::npos && wine::KeyByKey(pane);
    })) << pane.Screen();
    pane.Type("yes");
    pane.Press("Enter");
    ASSERT_TRUE(pane.WaitFor([&](const std::string& screen) {
        return screen.find(CloseLine) != std::string::npos && wine::KeyByKey(pane);
    })) << pane.Screen();
    EXPECT_EQ(pane.WaitForExit(0), -1) << "the run ended before Enter";
    pane.Press("Enter");
    EXPECT_EQ(pane.WaitForExit(), 0);
    EXPECT_EQ(fixture::FileSize(there / "game.smd"),
              static_cast<std::int64_t>(fixture::Record + 3 * fixture::Mbit));
}

// Ctrl-C at the question, alone on the console: "^C" and status 255 at
// once, as the key asks; no close line.
TEST_F(ConsoleFace, AloneOnItsConsoleTheInterruptKeyEndsAtOnce) {
    Bytes file = SmdWithSurplus();
    Put("game.smd", file);
    Tmux pane(wine::ConsoleCommand({"game.smd"}), there.Path());
    ASSERT_TRUE(pane.WaitFor([&](const std::string& screen) {
        return screen.find("(Yes/No) ?") != std::string::npos && wine::KeyByKey(pane);
    })) << pane.Screen();
    pane.Press("C-c");
    EXPECT_EQ(pane.WaitForExit(), 255);
    std::string screen = pane.Screen();
    EXPECT_NE(screen.find("^C"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(CloseLine), std::string::npos) << screen;
    EXPECT_EQ(fixture::ReadFile(there / "game.smd"), file);
}

// No wait where the console is shared with a command prompt, or where
// standard input or output is no console: those runs end by themselves,
// their screen or file as here.
TEST_F(ConsoleFace, NoWaitFromACommandPromptOrRedirected) {
    std::vector<std::string> words{"?"};
    std::vector<std::string> fromPrompt = wine::CommandPromptCommand(words);
    std::vector<std::string> inputRedirected{"sh", "-c", "exec \"$0\" \"$@\" < /dev/null"};
    std::vector<std::string> outputRedirected{"sh", "-c", "exec \"$0\" \"$@\" > log"};
    for (const std::string& word : wine::ConsoleCommand(words)) {
        inputRedirected.push_back(word);
        outputRedirected.push_back(word);
    }
    int status;
    Tmux nativePane(Native(words), here.Path());
    std::string native = EndedScreen(nativePane, status);
    for (const auto& command : {fromPrompt, inputRedirected}) {
        SCOPED_TRACE(testing::PrintToString(command));
        Tmux pane(command, there.Path());
        std::string screen = EndedScreen(pane, status);
        EXPECT_EQ(status, 0) << screen;
        EXPECT_EQ(screen, native);
    }
    Tmux pane(outputRedirected, there.Path());
    EXPECT_EQ(pane.WaitForExit(), 0) << pane.Screen();
    EXPECT_EQ(Text(fixture::ReadFile(there / "log")),
              wine::WindowsLines(run::Zelmorf(words).Output));
}

}  // namespace
