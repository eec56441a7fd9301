// What the conversion tests share: one conversion run in a folder of its
// own, files compared without printing megabytes, and the block counter read
// back from the raw output.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "games.h"
#include "modes.h"
#include "run.h"

namespace convert {

using fixture::Bytes;
using modes::Layout;
using modes::Mode;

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
