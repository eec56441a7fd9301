// The mode table: one row for each conversion mode of the command line,
// holding all that sets one mode apart from another. Main walks it to
// dispatch a three-argument run, the collection form picks the row that
// takes one layout into another, the conversions run their frame with their
// row, and the tests and the fuzz targets read it too. A new mode is one row
// here and its conversion (convert/convert.h).
#pragma once

#include "image/units.h"

struct Conversion;

struct Mode {
    const char* Word;         // the mode word as the syntax text lists it: "MS"; its lower case names it too
    const char* Title;        // the line the conversion starts with: "MGD2 to SMD"
    ImageFormat From;         // the layout the source must have
    const char* WrongLayout;  // the refusal of a source in another layout
    ImageFormat To;           // the layout the result has
    bool ChecksSize;          // the result's size is checked against its header after the transfer
    void (*Convert)(const Mode& mode, Conversion& conversion);  // the conversion, which runs its
                                                                //   frame with this row
};

constexpr int ModeCount = 6;

// MS, SM, SB, BS, BM and MB, in the order Main compares them.
extern const Mode ModeTable[ModeCount];

// True when word is exactly mode's word, all in upper case or all in lower
// case: same length, same characters.
bool NamesMode(const char* word, const Mode& mode);

// The mode that takes an image in layout from into layout to, or nullptr.
const Mode* ModeFor(ImageFormat from, ImageFormat to);
