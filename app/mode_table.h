// The mode table: the twelve mode words of the command line, two to a mode
// (all upper case and all lower case), and the conversion each pair selects.
// Main walks it to dispatch a three-argument run; the tests and the fuzz
// targets read it too, so a new mode is one row here and its conversion.
#pragma once

struct Mode {
    const char* Upper;  // the mode word as the syntax text lists it: "MS"
    const char* Lower;  // the same word in lower case: "ms"
    void (*Convert)();  // the conversion the word selects (convert/convert.h)
};

constexpr int ModeCount = 6;

// MS, SM, SB, BS, BM and MB, in the order Main compares them.
extern const Mode ModeTable[ModeCount];

// True when word is exactly mode's upper-case or lower-case word: same
// length, same characters, same case.
bool NamesMode(const char* word, const Mode& mode);
