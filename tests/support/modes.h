// The conversion modes as a user sees them: the mode word, the title the
// conversion starts with, the layouts it reads and writes, its refusal of a
// source in another layout, whether it checks its result's size, and how its
// counter counts. Written out here, apart from the program's own mode table,
// so that a test of a mode holds the program to what a user expects of it;
// one test (tests/app/mode_table_test.cc) holds the two lists to each
// other. Every test of something each mode does iterates All(), so a new
// mode written into both lists is tested everywhere.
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
    std::string WrongLayout;  // the refusal of a source in another layout
    bool ChecksSize;          // the result's size checked against its header, with the trim offered
    bool TwoPasses;           // SM and BM count each block twice, by halves
};

// A mode and the mode that takes its result back.
struct RoundTrip {
    std::string There;
    std::string Back;
};

// Two modes in a row that lead where one mode does.
struct Road {
    std::string First;
    std::string Second;
    std::string Direct;
};

// Tests given a mode are named by its word.
void PrintTo(const Mode& mode, std::ostream* out);
void PrintTo(const RoundTrip& trip, std::ostream* out);
void PrintTo(const Road& road, std::ostream* out);

// MS, SM, SB, BS, BM, MB, in the order of the mode table.
const std::vector<Mode>& All();

// Every mode with the mode that undoes it, in the order of All().
std::vector<RoundTrip> RoundTrips();

// Every two modes in a row that go from one layout to another through a
// third, with the mode that goes there directly.
std::vector<Road> Roads();

// The modes that read a source in layout from.
std::vector<Mode> FromLayout(Layout from);

// The mode of an upper-case word; throws for any other word.
const Mode& Named(const std::string& word);

// The word in lower case: "ms".
std::string LowerCase(const std::string& word);

// The file of image in layout; an SMD file gets a fresh header.
fixture::Bytes InLayout(Layout layout, const fixture::Bytes& image);

// The usual file name of a layout: "game.bin", "game.mgd" or "game.smd".
std::string FileName(Layout layout);

}  // namespace modes
