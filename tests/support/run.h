// Running the real program as its users do: real files in a temporary
// folder, a real pipe for standard input and output, the real exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace run {

struct Result {
    std::string Output;  // everything written to standard output
    int Status = -1;     // the exit status, or 128 + signal when killed
};

// Runs the program built beside the tests with args, in folder (when not
// empty). Standard input is input through a pipe, or /dev/null without one.
Result Zelmorf(const std::vector<std::string>& args, const std::optional<std::string>& input = {},
               const std::string& folder = "");

// Runs any program (argv[0] is looked up on PATH) the same way.
Result Program(const std::vector<std::string>& argv, const std::optional<std::string>& input = {},
               const std::string& folder = "", const std::vector<std::string>& environment = {});

// The path of the program under test.
std::string ZelmorfPath();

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
