/*
 * Ties each pair of mode words to its conversion and tests a word against one row.
 */
#include "app/mode_table.h"

#include <cstring>

#include "convert/convert.h"

const Mode ModeTable[ModeCount] = {
    {"MS", "ms", ConvertMgd2ToSmd}, {"SM", "sm", ConvertSmdToMgd2}, {"SB", "sb", ConvertSmdToBin},
    {"BS", "bs", ConvertBinToSmd},  {"BM", "bm", ConvertBinToMgd2}, {"MB", "mb", ConvertMgd2ToBin},
};

bool NamesMode(const char* word, const Mode& mode) {
    // Case counts: "MS" and "ms" match, "Ms" does not.
    return std::strcmp(word, mode.Upper) == 0 || std::strcmp(word, mode.Lower) == 0;
}
