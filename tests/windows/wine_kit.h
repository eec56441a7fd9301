// Zelmorf.exe under Wine beside the program built for this system: each
// case runs on both, each in a fresh folder holding the same files, and the
// two are held to the same screen, exit status, standard error and files.
// The one difference allowed is the line end, "\r\n" under Windows for every
// "\n" here, and, where a system error is the reason, the system's own words
// for it after "Zelmorf: PATH: ".
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "run.h"
#include "tmux.h"

namespace wine {

using Files = std::map<std::string, fixture::Bytes>;

// The argv that runs Zelmorf.exe under Wine, in the prefix of the Windows
// build, with args.
std::vector<std::string> Command(const std::vector<std::string>& args);

// Runs the Windows program with args under Wine in folder (when not empty),
// with input on a pipe (or /dev/null without one), as run::Program runs a
// program; but the run is over when the program's own process ends, since
// the services that Wine may start during a run live on with its pipes open.
run::Result RunUnderWine(const std::string& program, const std::vector<std::string>& args,
                         const std::optional<std::string>& input = {},
                         const std::string& folder = "");

// The argv that runs Zelmorf.exe with args under Wine in a terminal, its
// console shown in the terminal's character set (UTF-8). Started so, the
// program is alone on its console, as it is when Explorer starts it.
std::vector<std::string> ConsoleCommand(const std::vector<std::string>& args);

// The same through cmd /c, as a user at a command prompt starts it: the
// console holds cmd as well. The words of args reach cmd as one line, to
// be read by its rules.
std::vector<std::string> CommandPromptCommand(const std::vector<std::string>& args);

// Whether the terminal of pane hands over each key as it comes, as Wine's
// console sets it while it reads the keyboard; keys typed before that are
// the terminal's own line, which the console does not take.
bool KeyByKey(const terminal::Tmux& pane);

// Runs Zelmorf.exe so.
run::Result Zelmorf(const std::vector<std::string>& args,
                    const std::optional<std::string>& input = {}, const std::string& folder = "");

// text with every "\n" as "\r\n".
std::string WindowsLines(const std::string& text);

// What Windows says for its error number err, as FormatMessageW gives it.
std::string SystemMessage(unsigned err);

// The files of a folder by name, with their bytes (folders as "name/").
Files FilesIn(const std::string& folder);

// The holder program (holder.exe), holding the file at path (in folder)
// as mode asks until LetGo or the end of its scope; Held() once it says so.
class Holder {
  public:
    Holder(const std::string& mode, const std::string& path, const std::string& folder);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool Held() const { return said_ == "held\n"; }
    const std::string& Said() const { return said_; }
    // Ends its hold and waits for the holder to end.
    void LetGo();

  private:
    int pid_ = -1;
    int input_ = -1;
    std::string said_;
};

// Runs the holder with mode on path, in folder, for one of its answers
// that end at once (short, hidden, system, readonly, attributes): what it
// wrote, or an exception when it failed.
std::string AskHolder(const std::string& mode, const std::string& path, const std::string& folder);

// One case, run on both systems.
class Twin {
  public:
    explicit Twin(const Files& files = {});
    Twin(const Twin&) = delete;
    Twin& operator=(const Twin&) = delete;

    // Runs args with input in both folders.
    void Run(const std::vector<std::string>& args, const std::optional<std::string>& input = {});
    // Runs args in this system's folder and windowsArgs, another spelling
    // of the same, under Wine.
    void Run(const std::vector<std::string>& args, const std::vector<std::string>& windowsArgs,
             const std::optional<std::string>& input = {});

    run::TempFolder Here, There;  // this system's folder, Wine's
    run::Result Native, Windows;
};

// The same screen and exit status, and the same standard error.
testing::AssertionResult SameRun(const Twin& twin);

// The same screen and exit status; standard error "Zelmorf: path: " and a
// reason on this system, and "Zelmorf: path: " and Windows's message for err
// under Wine.
testing::AssertionResult SameRunFailing(const Twin& twin, const std::string& path, unsigned err);

// The same files, byte for byte, in both folders after the run.
testing::AssertionResult SameFiles(const Twin& twin);

// Tests of the same command in a terminal, run by the program built here
// and by Zelmorf.exe under Wine, each in a folder of its own with the same
// files.
class ConsoleTwins : public testing::Test {
  protected:
    void SetUp() override;

    // Puts the same file in both folders.
    void Put(const std::string& name, const fixture::Bytes& bytes);

    // The command line of the program built here.
    std::vector<std::string> Native(const std::vector<std::string>& args) const;

    // The screen once the run has ended, and its exit status.
    static std::string EndedScreen(const terminal::Tmux& pane, int& status);

    // A 3 Mbit game in a 4 Mbit SMD image: its report asks to remove 1 Mbit.
    static fixture::Bytes SmdWithSurplus();

    run::TempFolder here, there;
};

}  // namespace wine
