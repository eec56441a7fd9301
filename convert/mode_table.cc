/*
 * Holds the constant table of conversions, matches a typed word against one row, and finds a row
 * by its two layouts, returning a pointer into the table.
 */
#include "convert/mode_table.h"

#include <cstring>

#include "convert/convert.h"

// Raising ModeCount without adding a row would leave a null Word, which NamesMode hands to strcmp.
const Mode ModeTable[ModeCount] = {
    {"MS", "MGD2 to SMD", Mgd2, "Source is not a MGD2 file!", Smd, true, ConvertMgd2ToSmd},
    {"SM", "SMD to MGD2", Smd, "Source is not a SMD file!", Mgd2, false, ConvertSmdToMgd2},
    {"SB", "SMD to BIN", Smd, "Source is not a SMD file!", Bin, false, ConvertSmdToBin},
    {"BS", "Bin to SMD", Bin, "Source is not a BIN file!", Smd, true, ConvertBinToSmd},
    {"BM", "BIN to MGD2", Bin, "Source is not a BIN file!", Mgd2, false, ConvertBinToMgd2},
    {"MB", "MGD2 to BIN", Mgd2, "Source is not a MGD2 file!", Bin, false, ConvertMgd2ToBin},
};

namespace {

// True when word is text with every letter in lower case.
bool IsLowerCaseOf(const char* word, const char* text) {
    for (; *text != '\0'; word++, text++) {
        char lower = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
        // A shorter word stops here at its own end: "m" against "MS" fails because '\0' is not
        // 's'.
        if (*word != lower) return false;
    }
    return *word == '\0';
}

}  // namespace

// Mixed case such as "Ms" fails both tests.
bool NamesMode(const char* word, const Mode& mode) {
    return std::strcmp(word, mode.Word) == 0 || IsLowerCaseOf(word, mode.Word);
}

const Mode* ModeFor(ImageFormat from, ImageFormat to) {
    for (const Mode& mode : ModeTable)
        if (mode.From == from && mode.To == to) return &mode;
    // No row keeps the layout, so Bin to Bin ends here.
    return nullptr;
}
