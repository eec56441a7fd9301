// The trimming question where the reply is typed at a terminal and the
// report goes elsewhere, through the real program in a pseudo-terminal of
// its own, which is its standard input and its controlling terminal. The
// person at the keyboard sees the question once: on standard error where
// that is the terminal, on the controlling terminal itself where it is not;
// a file that takes standard output and error alike holds the question
// once, as it would from a pipe. A terminal that cannot show it (its output
// stopped, none controlling) costs the question there and nothing else.
//
// Every run waits for known points only: the question on the terminal, the
// end of the terminal's output when the last of its holders has gone, each
// under one generous limit for the whole run.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

#include "fixture.h"
#include "games.h"
#include "run.h"

namespace {

using fixture::Bytes;
using Clock = std::chrono::steady_clock;

const std::string Question = "Do you want me to remove garbage (Yes/No) ? ";

// How the program's terminal is set before the program starts.
enum class Terminal {
    Flowing,         // as a new terminal is: echoing, its output flowing
    OutputStopped,   // its output stopped, as by Ctrl-S: every write to it would wait
    NotControlling,  // standard input, but the program's session has no controlling terminal
};

// The program reporting on game.smd in folder under sh, in a new
// pseudo-terminal, its streams redirected by the shell words redirections.
class TerminalRun {
  public:
    TerminalRun(const std::string& redirections, const std::string& folder,
                Terminal terminal = Terminal::Flowing)
        : deadline_(Clock::now() + std::chrono::seconds(30)) {
        std::vector<std::string> argv{"sh", "-c", "exec \"$0\" game.smd " + redirections,
                                      run::ZelmorfPath()};
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
        // Stopped before the program starts, so that nothing reaches the
        // screen after this point.
        if (terminal == Terminal::OutputStopped && tcflow(slave, TCOOFF) != 0) {
            close(slave);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            if (terminal == Terminal::NotControlling) {
                // A session of its own, which has no terminal, with the
                // terminal as its standard streams all the same.
                if (setsid() < 0) _exit(125);
                for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) dup2(slave, fd);
                close(slave);
            } else if (login_tty(slave) != 0) {
                _exit(125);
            }
            run::Exec(argv, folder);
        }
        close(slave);
    }

    ~TerminalRun() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool Started() const { return pid_ > 0; }

    // Reads what the terminal shows until it holds text; false when the
    // terminal's output ends or the limit passes first.
    bool ReadUntil(const std::string& text) {
        while (Shown.find(text) == std::string::npos)
            if (!ReadSome()) return false;
        return true;
    }

    // Types text at the keyboard.
    void Type(const std::string& text) {
        ssize_t put = write(master_, text.data(), text.size());
        (void)put;
    }

    // Reads the rest of what the terminal shows, until the last holder of
    // the terminal has closed it, and returns the program's exit status; -1
    // when the run does not end within the limit.
    int Finish() {
        while (ReadSome()) {
        }
        if (Clock::now() >= deadline_) return -1;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Shown;  // every byte the terminal has shown so far

  private:
    // One read of the terminal's output; false once it has ended (the
    // terminal reads as failed when no process holds it any more) or the
    // limit has passed.
    bool ReadSome() {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return false;
        pollfd wanted{master_, POLLIN, 0};
        int ready = poll(&wanted, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        char bytes[4096];
        ssize_t got = read(master_, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) return true;
        if (got <= 0) return false;
        Shown.append(bytes, static_cast<std::size_t>(got));
        return true;
    }

    Clock::time_point deadline_;
    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

class QuestionAtATerminal : public testing::Test {
  protected:
    void SetUp() override {
        smd = fixture::ToSmd(fixture::PaddedGame());
        fixture::WriteFile(folder / "game.smd", smd);
        // What the report is from a pipe, the reply "yes" included.
        piped = run::Zelmorf({"game.smd"}, "yes\n", folder.Path());
        ASSERT_EQ(piped.Status, 0);
        ASSERT_EQ(Count(piped.Output, Question), 1u) << piped.Output;
        ASSERT_EQ(piped.Errors, "");
        fixture::WriteFile(folder / "game.smd", smd);
    }

    // The image as a yes leaves it: the 2 Mbit of surplus cut.
    void ExpectTrimmed() {
        EXPECT_EQ(fixture::FileSize(folder / "game.smd"),
                  static_cast<std::int64_t>(fixture::Record + fixture::Mbit));
    }

    run::TempFolder folder;
    Bytes smd;
    run::Result piped;
};

// The reply typed at the terminal, the report into a file: the terminal
// shows the question once, and the typed reply behind it as the terminal
// echoes it; the report file holds what a pipe would get, the question
// once, also where standard error goes into it; a file of its own on
// standard error holds the question alone.
TEST_F(QuestionAtATerminal, ShownOnceToThePersonAtTheKeyboardAndOnceInTheLog) {
    struct Case {
        const char* What;
        std::string Redirections;
        const char* ErrorsFile;  // where standard error goes, when a file of its own
    };
    const std::vector<Case> cases = {
        {"standard error into the same file", "> log 2>&1", nullptr},
        {"standard error into the same file, opened again", "> log 2>> log", nullptr},
        {"standard error to /dev/null", "> log 2> /dev/null", nullptr},
        {"standard error into a file of its own", "> log 2> errors", "errors"},
        {"standard error on the terminal", "> log", nullptr},
        {"standard output and error into one pipe", "2>&1 | cat > log", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        fixture::WriteFile(folder / "game.smd", smd);
        TerminalRun run(c.Redirections, folder.Path());
        ASSERT_TRUE(run.Started());
        bool asked = run.ReadUntil(Question);
        EXPECT_TRUE(asked) << "the terminal showed only: " << run.Shown;
        run.Type("yes\r");
        EXPECT_EQ(run.Finish(), 0);

        EXPECT_EQ(run.Shown, Question + "yes\r\n");
        EXPECT_EQ(Text(fixture::ReadFile(folder / "log")), piped.Output);
        if (c.ErrorsFile != nullptr) {
            EXPECT_EQ(Text(fixture::ReadFile(folder / c.ErrorsFile)), Question);
        }
        ExpectTrimmed();
    }
}

// Where the terminal cannot show the question, the run neither waits for
// it nor says anything about it: the reply typed ahead is read, and the
// report and the image are what they would be.
TEST_F(QuestionAtATerminal, ATerminalThatCannotShowItHoldsNothingUp) {
    struct Case {
        const char* What;
        Terminal How;
        std::string Shown;  // what the terminal shows by the end
    };
    const std::vector<Case> cases = {
        {"output stopped", Terminal::OutputStopped, ""},
        {"no controlling terminal", Terminal::NotControlling, "yes\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        fixture::WriteFile(folder / "game.smd", smd);
        TerminalRun run("> log 2> /dev/null", folder.Path(), c.How);
        ASSERT_TRUE(run.Started());
        run.Type("yes\r");
        EXPECT_EQ(run.Finish(), 0) << "the run did not end";
        EXPECT_EQ(run.Shown, c.Shown);
        EXPECT_EQ(Text(fixture::ReadFile(folder / "log")), piped.Output);
        ExpectTrimmed();
    }
}

}  // namespace
