// Zelmorf.exe in a console, under Wine in a real terminal (tmux), started
// from a command prompt (cmd /c) as a user at the console starts it, held
// to what the program built for this system shows in the same terminal: the
// counter redrawn in place by backspaces, the glyphs of the PC character
// set written with WriteConsoleW, the reply typed and edited in the
// console, and Ctrl-C at the question.
//
// What Wine cannot show: Wine draws its console on the terminal it runs in,
// so what is checked is the screen that results, the exit status and the
// files. A console window of Windows itself, with a buffer longer than the
// window, scrolling, a cursor row counted from the top of that buffer and
// the console's own fonts, is not there; nor is the console's own answer to
// Ctrl-C while nothing reads the keyboard. The counter's backspaces are the
// same WriteConsoleW there, and the redirected runs of wine_test.cc show
// the rest byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <filesystem>

#include "convert_kit.h"
#include "fixture.h"
#include "run.h"
#include "tmux.h"
#include "tools.h"
#include "wine_kit.h"

namespace {

using fixture::Bytes;
using terminal::Tmux;

const std::string Question = "Do you want me to remove garbage (Yes/No) ? ";

bool Asks(const std::string& screen) {
    return screen.find(terminal::Trimmed(Question)) != std::string::npos;
}

// The same command in a terminal, run by the program built here and by
// Zelmorf.exe under Wine, each in a folder of its own with the same files.
class ConsoleUnderWine : public wine::ConsoleTwins {
  protected:
    // Started from a command prompt, as a user at the console starts it; or
    // alone on its console, for the interrupt key: Wine's cmd, which gets
    // the key too, then ends with status 0 in place of the program's.
    std::vector<std::string> Windows(const std::vector<std::string>& args,
                                     bool alone = false) const {
        return alone ? wine::ConsoleCommand(args) : wine::CommandPromptCommand(args);
    }

    struct Ended {
        std::string Screen;
        int Status = -1;
    };

    // Runs args on both, here first, and answers the trimming question with
    // keys once it shows.
    std::vector<Ended> AnswerOnBoth(const std::vector<std::string>& args,
                                    const std::function<void(const Tmux&)>& keys,
                                    bool alone = false) {
        std::vector<Ended> ended;
        for (bool windows : {false, true}) {
            Tmux pane(windows ? Windows(args, alone) : Native(args),
                      windows ? there.Path() : here.Path());
            Ended run;
            if (pane.WaitFor(Asks)) keys(pane);
            run.Screen = EndedScreen(pane, run.Status);
            ended.push_back(run);
        }
        return ended;
    }
};

// 40 blocks: the counter goes through three batches and shows two digits.
TEST_F(ConsoleUnderWine, CounterRedrawnInPlace) {
    Put("game.mgd", fixture::ToMgd2(fixture::Game(40)));
    const std::vector<std::string> args{"MS", "game.mgd", "out.smd"};
    int nativeStatus, windowsStatus;
    Tmux nativePane(Native(args), here.Path());
    std::string expected = EndedScreen(nativePane, nativeStatus);
    Tmux windowsPane(Windows(args), there.Path());
    std::string screen = EndedScreen(windowsPane, windowsStatus);

    EXPECT_EQ(screen, expected);
    EXPECT_NE(screen.find("\nCurrent block : 40\n"), std::string::npos) << screen;
    EXPECT_EQ(windowsStatus, 0);
    EXPECT_EQ(windowsStatus, nativeStatus);
    EXPECT_EQ(fixture::ReadFile(there / "out.smd"), fixture::ReadFile(here / "out.smd"));
}

// --check of eighteen images on a console of 20 columns, narrower than
// the progress line: the line is cut so that it never wraps, and cleared
// before each result's line, so that the screen at the end shows the
// results alone, as this system's terminal shows them (its paths with '/').
TEST_F(ConsoleUnderWine, TheProgressLineOnANarrowConsole) {
    constexpr int Narrow = 20;
    for (const run::TempFolder* folder : {&here, &there}) std::filesystem::create_directories(*folder / "games");
    for (int k = 0; k < 18; k++) Put("games/game" + std::to_string(100 + k) + ".bin", fixture::Game(8));
    int nativeStatus, windowsStatus;
    Tmux nativePane(Native({"--check", "games"}), here.Path(), false, Narrow);
    std::string expected = EndedScreen(nativePane, nativeStatus);
    Tmux windowsPane(Windows({"--check", "games"}), there.Path(), false, Narrow);
    std::string screen = EndedScreen(windowsPane, windowsStatus);

    for (char& c : expected)
        if (c == '/') c = '\\';
    EXPECT_EQ(screen, expected);
    EXPECT_EQ(screen.find("Checked"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(" MiB"), std::string::npos) << screen;
    EXPECT_NE(screen.find("18 files: 18 recogni"), std::string::npos) << screen;
    EXPECT_EQ(windowsStatus, 0);
    EXPECT_EQ(nativeStatus, 0);
}

// Header bytes that a terminal would take as commands, and the PC's own
// characters, shown as the same glyphs.
TEST_F(ConsoleUnderWine, GlyphsOfTheHeaderFields) {
    fixture::Cartridge cartridge;
    cartridge.Copyright = "\x01\x02\xB0\xB1\xB2\xDB\x1B\x7F";
    cartridge.Date = "\x80\x9F\xA0\xFE\xFF" "end";
    cartridge.Serial = "\x9B" "31m\xC9\xCD\xBB\x07\x08\x0D\x0A[2J";
    cartridge.End = fixture::EndOf(2);
    Put("game.smd", fixture::ToSmd(fixture::MakeImage(2 * fixture::Mbit, cartridge)));
    int nativeStatus, windowsStatus;
    Tmux nativePane(Native({"game.smd"}), here.Path());
    std::string expected = EndedScreen(nativePane, nativeStatus);
    Tmux windowsPane(Windows({"game.smd"}), there.Path());
    std::string screen = EndedScreen(windowsPane, windowsStatus);

    EXPECT_EQ(screen, expected);
    for (const char* line : {"Copyright Code : ☺☻░▒▓█←⌂\n", "Date           : Çƒá■\u00A0end\n",
                             "Serial         : ¢31m╔═╗•◘♪◙[2J\n"})
        EXPECT_NE(screen.find(line), std::string::npos) << line << " in\n" << screen;
    EXPECT_EQ(windowsStatus, nativeStatus);
}

// The reply typed at the console, with a mistake taken back by Backspace:
// the console echoes and edits it, and the garbage is cut.
TEST_F(ConsoleUnderWine, ReplyTypedAndEditedAtTheConsole) {
    Put("game.smd", SmdWithSurplus());
    std::vector<Ended> ended = AnswerOnBoth({"game.smd"}, [](const Tmux& pane) {
        pane.Type("nox");
        for (int k = 0; k < 3; k++) pane.Press("BSpace");
        pane.Type("yes");
        pane.Press("Enter");
    });
    EXPECT_EQ(ended[1].Screen, ended[0].Screen);
    EXPECT_NE(ended[1].Screen.find(Question + "yes\n"), std::string::npos) << ended[1].Screen;
    EXPECT_EQ(ended[1].Status, 0);
    EXPECT_EQ(fixture::FileSize(there / "game.smd"),
              static_cast<std::int64_t>(fixture::Record + 3 * fixture::Mbit));
}

// The reply typed at the console, the report into a file: standard error
// into the same file (the same handle, or the file opened again) leaves the
// question there once, a file of its own on standard error holds it alone,
// and the reply is read from the console, as the program built here does
// with a terminal. Wine gives a program whose standard output is no
// terminal a console that draws nothing, so the copy of the question on the
// console cannot be seen here; the program built here shows it on the
// terminal (tests/io/question_terminal_test.cc).
TEST_F(ConsoleUnderWine, QuestionWhileTheReportGoesToAFile) {
    Bytes file = SmdWithSurplus();
    for (const std::string redirections : {"> log 2>&1", "> log 2>> log", "> log 2> errors"}) {
        SCOPED_TRACE(redirections);
        Put("game.smd", file);
        for (bool windows : {false, true}) {
            const std::string& folder = windows ? there.Path() : here.Path();
            std::vector<std::string> command{"sh", "-c", "exec \"$0\" \"$@\" " + redirections};
            for (const std::string& word : windows ? Windows({"game.smd"}) : Native({"game.smd"}))
                command.push_back(word);
            Tmux pane(command, folder);
            // The reply is typed once the question is in the file and, under
            // Wine, its console has taken the terminal to read the keyboard.
            EXPECT_TRUE(pane.WaitFor([&](const std::string&) {
                if (fixture::FileSize(folder + "/log") < 0) return false;
                Bytes log = fixture::ReadFile(folder + "/log");
                return std::string(log.begin(), log.end()).find(Question) != std::string::npos &&
                       (!windows || wine::KeyByKey(pane));
            })) << "the report does not ask";
            pane.Type("yes");
            pane.Press("Enter");
            EXPECT_EQ(pane.WaitForExit(), 0) << pane.Screen();
        }
        Bytes log = fixture::ReadFile(there / "log");
        Bytes expected = fixture::ReadFile(here / "log");
        std::string text(log.begin(), log.end());
        EXPECT_EQ(text, wine::WindowsLines(std::string(expected.begin(), expected.end())));
        EXPECT_EQ(text.find(Question), text.rfind(Question)) << "the question twice:\n" << text;
        if (redirections.find("errors") != std::string::npos) {
            EXPECT_EQ(fixture::ReadFile(there / "errors"), fixture::ReadFile(here / "errors"));
        }
        EXPECT_EQ(fixture::FileSize(there / "game.smd"),
                  static_cast<std::int64_t>(fixture::Record + 3 * fixture::Mbit));
    }
}

// Ctrl-C while the question waits: "^C", status 255, the image untouched.
TEST_F(ConsoleUnderWine, InterruptKeyAtTheQuestion) {
    Bytes file = SmdWithSurplus();
    Put("game.smd", file);
    std::vector<Ended> ended =
        AnswerOnBoth({"game.smd"}, [](const Tmux& pane) { pane.Press("C-c"); }, true);
    EXPECT_EQ(ended[1].Screen, ended[0].Screen);
    EXPECT_NE(ended[1].Screen.find(Question + "^C"), std::string::npos) << ended[1].Screen;
    EXPECT_EQ(ended[1].Status, 255);
    EXPECT_EQ(fixture::ReadFile(there / "game.smd"), file);
}

// Ctrl-C while the reply would come from a pipe that stays open (its
// writer ignores the key): a read of a pipe does not return for the key, so
// the key's own thread ends the wait, with "^C" and status 255. (The
// terminal, which here has no reader of its own, echoes a "^C" too.)
TEST_F(ConsoleUnderWine, InterruptKeyWhileTheReplyComesFromAPipe) {
    Bytes file = SmdWithSurplus();
    Put("game.smd", file);
    // The writer stays for a minute; the program's status is written to a
    // file as soon as it ends, by a shell that outlives the key.
    std::vector<std::string> command{"sh", "-c",
                                     "trap : INT; (trap '' INT; exec sleep 60) |"
                                     " { trap : INT; \"$0\" \"$@\"; echo $? > status; }"};
    for (const std::string& word : Windows({"game.smd"}, true)) command.push_back(word);
    Tmux pane(command, there.Path());
    ASSERT_TRUE(pane.WaitFor(Asks)) << pane.Screen();
    pane.Press("C-c");
    ASSERT_TRUE(pane.WaitFor([&](const std::string&) {
        return fixture::FileSize(there / "status") > 0;
    }, 15)) << "the program still waits for the pipe\n" << pane.Screen();
    Bytes status = fixture::ReadFile(there / "status");
    EXPECT_EQ(std::string(status.begin(), status.end()), "255\n");
    std::string screen = terminal::Trimmed(pane.Screen());
    EXPECT_NE(screen.find(Question + "^C"), std::string::npos) << screen;
    EXPECT_EQ(fixture::ReadFile(there / "game.smd"), file);
}

// A destination that another run holds, locked while that run waits at its
// trimming question, is refused by a second run and left to the first.
TEST_F(ConsoleUnderWine, DestinationLockedByAnotherRun) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(5);
    Put("game.mgd", fixture::ToMgd2(fixture::MakeImage(8 * fixture::Mbit, cartridge)));
    Put("other.mgd", fixture::ToMgd2(fixture::Game(16)));
    // An existing destination: its lock is held while the first run asks.
    Put("out.smd", fixture::ToSmd(fixture::Game(1)));
    std::vector<run::Result> second;
    for (bool windows : {false, true}) {
        const std::string& folder = windows ? there.Path() : here.Path();
        std::vector<std::string> first{"MS", "game.mgd", "out.smd"};
        Tmux pane(windows ? Windows(first) : Native(first), folder);
        ASSERT_TRUE(pane.WaitFor(Asks)) << pane.Screen();
        std::vector<std::string> args{"MS", "other.mgd", "out.smd"};
        second.push_back(windows ? wine::Zelmorf(args, "", folder) : run::Zelmorf(args, "", folder));
        pane.Type("yes");
        pane.Press("Enter");
        EXPECT_EQ(pane.WaitForExit(), 0) << pane.Screen();
    }
    EXPECT_EQ(second[1].Output, wine::WindowsLines(second[0].Output));
    EXPECT_NE(second[1].Output.find("File is in use by another program!"), std::string::npos);
    EXPECT_EQ(second[1].Status, 1);
    EXPECT_EQ(second[1].Status, second[0].Status);
    EXPECT_EQ(fixture::FileSize(there / "out.smd"),
              static_cast<std::int64_t>(fixture::Record + 5 * fixture::Mbit));
}

}  // namespace
