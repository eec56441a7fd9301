// What every fuzz target shares: whole runs of the program inside the fuzzing
// process, on real files in a folder of their own, with the reply on a real
// pipe and standard output captured; and an independent reading of what a
// run must leave behind (the exit status, the files, a screen that no image
// byte can command), against which every run is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixture.h"

namespace fuzz {

using fixture::Bytes;

// The layouts as the detection rules classify a file.
enum Layout : int { Unknown = -1, Mgd2Layout = 0, SmdLayout = 1, BinLayout = 2 };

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
// ending with a line end; after a run-time error stop, the exact message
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

// The layout a file has by the detection rules; files of fewer than two
// records cannot be classified (the caller expects the code 100 stop).
Layout LayoutOf(const Bytes& file);

// The size an image header states, by the rule and its half rule.
std::int64_t StatedMbit(std::uint8_t endByte, std::int64_t fileMbit);

// The reply the user's input gives: the first line as typed, Backspace
// taking back a character and other control bytes adding nothing, at most
// 126 characters kept.
std::string TypedLine(const std::string& input);

// True when the reply is a yes: its first three characters are "yes",
// "Yes" or "YES".
bool SaysYes(const std::string& input);

// True when an SMD image's file size in Mbit differs from what its header
// states, so that the trimming dialogue runs.
bool OffersTrim(const Bytes& smd);

// The SMD image as the trim leaves it: header byte 0 holding the new block
// count, cut (or lengthened with zeros) to the header plus the stated size.
Bytes Trimmed(const Bytes& smd);

// The file at path, or an empty file when there is none.
Bytes Contents(const std::string& path);

}  // namespace fuzz
