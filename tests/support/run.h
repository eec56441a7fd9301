// Running the real program as its users do: real files in a temporary
// folder, a real pipe for standard input and output, the real exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace run {

struct Result {
    std::string Output;  // everything written to standard output
    std::string Errors;  // everything written to standard error
    int Status = -1;     // the exit status, or 128 + signal when killed
};

// Runs the program built beside the tests with args, in folder (when not
// empty). Standard input is input through a pipe, or /dev/null without one.
Result Zelmorf(const std::vector<std::string>& args, const std::optional<std::string>& input = {},
               const std::string& folder = "");

// When a run is over: once standard output and error have both ended, or
// as soon as the program's own process has ended, even while a process it
// started lives on with them open (the services of Wine do).
enum class Until { OutputsEnd, ProgramEnds };

// Runs any program (argv[0] is looked up on PATH) the same way.
Result Program(const std::vector<std::string>& argv, const std::optional<std::string>& input = {},
               const std::string& folder = "", const std::vector<std::string>& environment = {},
               Until until = Until::OutputsEnd);

// The path of the program under test.
std::string ZelmorfPath();

// The end of every child a test starts, once its descriptors are in place:
// into folder (when given), environment added, SIGPIPE as a shell hands it
// over, then argv (argv[0] looked up on PATH); 126 when the folder cannot be
// entered, 127 when argv cannot be run.
[[noreturn]] void Exec(const std::vector<std::string>& argv, const std::string& folder,
                       const std::vector<std::string>& environment = {});

// A run that the test talks to while it goes on: standard input, output and
// error are pipes the test holds, so a reply can be typed after the test has
// seen the question and done something meanwhile. Destroying a run that was
// not finished kills it.
class LiveRun {
  public:
    // Starts argv (argv[0] looked up on PATH) in folder (when not empty).
    explicit LiveRun(const std::vector<std::string>& argv, const std::string& folder = "");
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    // Reads standard output until what it has written so far ends with text,
    // or until it ends; returns all of standard output read so far.
    std::string ReadUntil(const std::string& text);
    // Writes text to standard input.
    void Type(const std::string& text);
    // Sends the program the signal.
    void Signal(int signal);
    // Ends standard input, reads the rest of both outputs and waits for the
    // end of the program.
    Result Finish();

  private:
    bool Pump(bool wantOutput);  // one poll round; false once standard output has ended
    int pid_ = -1;
    int input_ = -1, output_ = -1, errors_ = -1;
    Result result_;
};

// The screen a terminal shows for output: backspace, carriage return and
// the vertical tab act as a terminal acts on them; lines end with "\n".
std::string Screen(const std::string& output);

// A fresh folder, removed with everything in it at the end of its scope.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The banner every run starts with, of the version the build sets.
inline const std::string Banner = "\nSega Mega Drive Zelmorf V" ZELMORF_VERSION "\n\n";

}  // namespace run
