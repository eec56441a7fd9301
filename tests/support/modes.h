// The six conversion modes as a user sees them: the mode word, the title the
// conversion starts with, the layouts it reads and writes, and how its
// counter counts. Written out here, apart from the program's own mode table,
// so that a test of a mode holds the program to what a user expects of it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace modes {

enum class Layout { Bin, Mgd2, Smd };

struct Mode {
    std::string Word;   // upper case, as the syntax text lists it
    std::string Title;  // the line the conversion starts with
    Layout From;
    Layout To;
    bool TwoPasses;  // SM and BM count each block twice, by halves
};

// Tests given a mode are named by its word.
void PrintTo(const Mode& mode, std::ostream* out);

// MS, SM, SB, BS, BM, MB, in the order of the mode table.
const std::vector<Mode>& All();

// The mode of an upper-case word; throws for any other word.
const Mode& Named(const std::string& word);

// The word in lower case: "ms".
std::string LowerCase(const std::string& word);

// The file of image in layout; an SMD file gets a fresh header.
fixture::Bytes InLayout(Layout layout, const fixture::Bytes& image);

// The usual file name of a layout: "game.bin", "game.mgd" or "game.smd".
std::string FileName(Layout layout);

}  // namespace modes
