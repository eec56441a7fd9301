// What every fuzz target shares: whole runs of the program inside the fuzzing
// process, on real files in a folder of their own, with the reply on a real
// pipe and standard output captured; and the checks of what every run must
// leave behind that need no second copy of the program's rules: a
// documented exit status, and an output that no byte of an image can turn
// into a command. The rules themselves (detection, sizes, the reply) are held
// to hand-checked tables in the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"

namespace fuzz {

using fixture::Bytes;

// What one run left behind.
struct Outcome {
    int Status = -1;     // the exit status
    std::string Output;  // everything written to standard output
};

// The fuzz input, read from the front: single bytes, short texts, the rest.
class InputReader {
  public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte();                   // 0 when the input is used up
    std::string Text(std::size_t length);  // at most length bytes
    Bytes Rest();                          // everything not read yet

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A path in the folder the runs work in, made once and removed at exit.
std::string PathIn(const std::string& name);

// Carries out one whole run of the program with args (the command line
// without the program's name), standard input a pipe holding input. Each run
// starts from a fresh ProgramState and console; what a stopped run left open
// is closed afterwards. Checks that a normal end closed both files and that
// no other descriptor was left open.
Outcome Run(const std::vector<std::string>& args, const std::string& input);

// A finding: tells what went wrong and stops the fuzzer, which keeps the input.
void Require(bool condition, const char* what);

// Checks what every run writes: only printable text, valid UTF-8 glyphs and
// the console's own controls (never an escape or another control byte),
// ending with a line end; an exit status that is documented (0, 1, 255 or
// one of the error codes); after a run-time error stop, the exact message
// line with the status as its code.
void CheckOutput(const Outcome& outcome);

// The output as a terminal shows it, line by line: a backspace steps back a
// cell and what follows overwrites it, a carriage return goes back to the
// line's start; bell and vertical tab take no cell.
std::vector<std::string> ScreenLines(const std::string& output);

// Stops with what when no line of lines is line.
void RequireLine(const std::vector<std::string>& lines, const std::string& line, const char* what);

// The last line of the output that holds anything.
std::string LastLine(const std::vector<std::string>& lines);

// The number (with its sign) that follows label on the first line that
// begins with it; none when no line does: "Size in blocks: " gives the
// block count shown.
std::optional<long long> NumberAfter(const std::vector<std::string>& lines, const std::string& label);

// True when a line of lines begins with start.
bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start);

// The file at path, or an empty file when there is none.
Bytes Contents(const std::string& path);

}  // namespace fuzz
