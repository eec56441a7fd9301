// The check's output is its result, through the real program: a line that
// cannot be written (a full device, a closed standard output, a terminal
// that hung up, a write that fails half way) is named on standard error as
// "Zelmorf: standard output: REASON", ends the walk there and the run with
// status 2; a pipe whose reader has gone ends it at once with status 2 and
// no word. The fault injector's log tells which files were opened, so a walk
// that went on is seen whatever the output shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"
#include "games.h"
#include "injection.h"
#include "run.h"

namespace {

using fixture::Bytes;

const std::vector<std::string> Names = {"a.bin", "b.bin", "c.bin", "d.bin"};

// Starts the program with args in folder, standard input /dev/null,
// standard output on output (-1: closed), standard error into the file
// errors, with the injection's settings.
pid_t Start(const std::vector<std::string>& args, const std::string& folder, int output, const std::string& errors,
            const faults::Injection& injection) {
    std::vector<std::string> environment = faults::Environment(injection);
    pid_t child = fork();
    if (child == 0) {
        int none = open("/dev/null", O_RDONLY);
        int error = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (none < 0 || error < 0) _exit(125);
        dup2(none, STDIN_FILENO);
        dup2(error, STDERR_FILENO);
        if (output >= 0)
            dup2(output, STDOUT_FILENO);
        else
            close(STDOUT_FILENO);
        std::vector<std::string> argv{run::ZelmorfPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        run::Exec(argv, folder, environment);
    }
    return child;
}

// The exit status of the child, or 128 + signal.
int Wait(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Spawn(const std::vector<std::string>& args, const std::string& folder, int output, const std::string& errors,
          const faults::Injection& injection) {
    return Wait(Start(args, folder, output, errors, injection));
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class CheckOutput : public testing::Test {
  protected:
    void SetUp() override {
        for (std::size_t k = 0; k < Names.size(); k++) fixture::WriteFile(games / Names[k], fixture::Game(8 + 8 * k));
    }

    // The check of the four games with options before them.
    // One job, so that no file after the lost line has been opened ahead.
    std::vector<std::string> Args(const std::vector<std::string>& options) const {
        std::vector<std::string> args{"--check", "--jobs", "1"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), Names.begin(), Names.end());
        return args;
    }

    // The games the run opened, by the injector's log.
    std::set<std::string> Opened() const {
        std::set<std::string> opened;
        for (const faults::Call& call : faults::ReadLog(logs / "calls"))
            for (const std::string& name : Names)
                if (call.Kind == "open" && call.Path == games / name) opened.insert(name);
        std::filesystem::remove(logs / "calls");
        return opened;
    }

    // An injection that logs every call on the games and fails none.
    faults::Injection Logged() const {
        faults::Injection injection;
        injection.Folder = games.Path();
        injection.Log = logs / "calls";
        return injection;
    }

    run::TempFolder games, logs;
};

// Standard output that takes no line at all: the first line fails and ends
// the walk (a full device, a terminal that hung up), or the check does not
// begin (standard output closed when the run started). Standard error holds
// the one line of the reason, and the status is 2.
TEST_F(CheckOutput, AnOutputThatTakesNoLineEndsTheCheckWithItsReason) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    struct Case {
        std::string Name;
        int Output;
        std::string Reason;
        std::set<std::string> Opened;
    };
    std::vector<Case> cases = {{"a full device", full, "No space left on device", {"a.bin"}},
                               {"a closed descriptor", -1, "Bad file descriptor", {}}};
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        close(master);  // the terminal hangs up: every write gets EIO
        cases.push_back({"a terminal that hung up", slave, "Input/output error", {"a.bin"}});
    } else {
        ADD_FAILURE() << "no terminal device to hang up";
    }
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            SCOPED_TRACE(c.Name + (json ? " with --json" : ""));
            int status = Spawn(Args(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}),
                               games.Path(), c.Output, logs / "errors", Logged());
            EXPECT_EQ(status, 2);
            EXPECT_EQ(Text(fixture::ReadFile(logs / "errors")), "Zelmorf: standard output: " + c.Reason + "\n");
            EXPECT_EQ(Opened(), c.Opened);
        }
    }
    close(full);
    if (slave >= 0) close(slave);
}

// A write that fails after some lines went out (into a file, the fault
// injector failing the nth write to the console's descriptors): the lines
// before it stand whole, nothing follows, the walk ended at the failing
// line; the totals line is a line as well.
TEST_F(CheckOutput, AWriteThatFailsHalfWayEndsTheWalkAtThatLine) {
    run::Result whole = run::Zelmorf(Args({}), std::nullopt, games.Path());
    ASSERT_EQ(whole.Status, 0) << whole.Errors;
    std::vector<std::string> wholeLines = Lines(whole.Output);
    ASSERT_EQ(wholeLines.size(), Names.size() + 1);
    run::Result wholeJson = run::Zelmorf(Args({"--json"}), std::nullopt, games.Path());
    ASSERT_EQ(wholeJson.Status, 0) << wholeJson.Errors;
    std::vector<std::string> jsonLines = Lines(wholeJson.Output);

    struct Case {
        std::string Name;
        bool Json;
        long Write;  // the failing write: each file's line is one, the totals line's text and end two
        int Errno;
        std::string Reason;
        std::size_t LinesKept;
        std::set<std::string> Opened;
    };
    const std::vector<Case> cases = {
        {"the second line", false, 2, EIO, "Input/output error", 1, {"a.bin", "b.bin"}},
        {"the totals line", false, 5, ENOSPC, "No space left on device", 4, {"a.bin", "b.bin", "c.bin", "d.bin"}},
        {"the third JSON line", true, 3, EBADF, "Bad file descriptor", 2, {"a.bin", "b.bin", "c.bin"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        faults::Injection injection = Logged();
        injection.Kinds = "write";
        injection.Console = true;
        injection.Call = c.Write;
        injection.Errno = c.Errno;
        int output = open((logs / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(output, 0);
        int status = Spawn(Args(c.Json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}),
                           games.Path(), output, logs / "errors", injection);
        close(output);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(Text(fixture::ReadFile(logs / "errors")), "Zelmorf: standard output: " + c.Reason + "\n");
        std::vector<std::string> expected = c.Json ? jsonLines : wholeLines;
        expected.resize(c.LinesKept);
        EXPECT_EQ(Lines(Text(fixture::ReadFile(logs / "output"))), expected);
        EXPECT_EQ(Opened(), c.Opened);
    }
}

// "| head -1": the reader takes the first line and goes while the run is
// held at the second game's open. The run writes the second game's line
// into the pipe that has no reader, and ends there with status 2, saying
// nothing: the third and fourth games are never opened.
TEST_F(CheckOutput, APipeWhoseReaderHasGoneEndsTheWalkAtOnceWithoutAWord) {
    run::Result whole = run::Zelmorf(Args({}), std::nullopt, games.Path());
    ASSERT_EQ(whole.Status, 0) << whole.Errors;
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        faults::HeldCall held;
        faults::Injection injection = faults::HeldAt(held, games.Path(), "open", 2);
        injection.Log = logs / "calls";
        int display[2];
        ASSERT_EQ(pipe2(display, O_CLOEXEC), 0);
        pid_t runner = Start(Args(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}),
                             games.Path(), display[1], logs / "errors", injection);
        close(display[1]);
        ASSERT_TRUE(held.WaitUntilHeld());
        // The first line is in the pipe, whole, in one write.
        std::string first;
        char byte = 0;
        while (!first.ends_with('\n') && read(display[0], &byte, 1) == 1) first += byte;
        close(display[0]);
        held.Release();
        EXPECT_EQ(Wait(runner), 2);
        if (json)
            EXPECT_EQ(nlohmann::json::parse(first)["path"], "a.bin") << first;
        else
            EXPECT_EQ(first, Lines(whole.Output)[0] + "\n");
        EXPECT_EQ(Text(fixture::ReadFile(logs / "errors")), "");
        EXPECT_EQ(Opened(), (std::set<std::string>{"a.bin", "b.bin"}));
    }
}

// A check whose output goes through untouched keeps the status of its
// files: the loss of the output is what makes it 2.
TEST_F(CheckOutput, AnOutputKeptWholeLeavesTheStatusOfTheFiles) {
    int output = open((logs / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(output, 0);
    int status = Spawn(Args({}), games.Path(), output, logs / "errors", Logged());
    close(output);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Text(fixture::ReadFile(logs / "errors")), "");
    EXPECT_EQ(Lines(Text(fixture::ReadFile(logs / "output"))).size(), Names.size() + 1);
    EXPECT_EQ(Opened(), (std::set<std::string>{"a.bin", "b.bin", "c.bin", "d.bin"}));
}

}  // namespace
