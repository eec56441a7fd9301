// What the conversion tests share: the six modes as a user sees them, games
// whose header states exactly the size of their SMD file (so that no trimming
// is offered), and the block counter read back from the raw output.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "run.h"

namespace convert {

using fixture::Bytes;

enum class Layout { Bin, Mgd2, Smd };

struct Mode {
    std::string Word;          // upper case, as the syntax text lists it
    std::string Title;         // the line the conversion starts with
    Layout From;
    Layout To;
    bool TwoPasses;            // SM and BM count each block twice, by halves
};

// Tests given a mode are named by its word.
void PrintTo(const Mode& mode, std::ostream* out);

// MS, SM, SB, BS, BM, MB, in the order of the mode table.
const std::vector<Mode>& Modes();
const Mode& ModeNamed(const std::string& word);

// The file of image in layout; an SMD file gets a fresh header.
Bytes InLayout(Layout layout, const Bytes& image);

// The usual file name of a layout: "game.bin", "game.mgd" or "game.smd".
std::string FileName(Layout layout);

// One run of the program converting source, written to folder as the file
// of its layout, with word (either case) into "out" + the destination
// layout's file name, and what that destination then holds.
struct Outcome {
    run::Result Run;
    bool DestExists = false;
    Bytes Dest;
};
Outcome Convert(const run::TempFolder& folder, const std::string& word, const Bytes& source,
                const std::optional<std::string>& input = {});

// A game of blocks whole blocks whose header's end address makes its size
// in Mbit that of its SMD file, so the size check after MS and BS is quiet.
Bytes Game(std::size_t blocks);

// bytes followed by count bytes that no image of the tests holds in order.
Bytes WithTail(Bytes bytes, std::size_t count);

// Equal bytes, or the sizes and the first offset where they differ (never
// the whole of two large files).
testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected);

// The block counter as the raw output shows it after "Current block : ":
// each redraw backspaces over the value before it, writes four blanks,
// backspaces over them and writes the new value. Values are the numbers
// drawn, in order; Rest is the output from the first byte that is no part
// of a redraw on (normally the line end that closes the counter line).
struct Counter {
    std::vector<long> Values;
    std::string Rest;
};
Counter ReadCounter(const std::string& output);

// 1, 2, ... last.
std::vector<long> CountTo(long last);

// The screen of a conversion that ran through without a question:
// the banner, the title, the two size lines and the counter line showing
// shown (nothing when empty), as a terminal leaves it.
std::string QuietScreen(const Mode& mode, long blocks, const std::string& shown);

}  // namespace convert
