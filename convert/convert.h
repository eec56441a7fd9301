// The six conversions, one per row of the mode table, which each is given
// with the conversion under way (ConvertFile makes it). Each runs the frame
// with its row (convert/frame.h): opens and checks its
// source, creates the destination, shows the title, the sizes and the block
// counter; moves the image a batch at a time; ends the frame, and leaves the
// source open for Main.
#pragma once

#include "convert/frame.h"
#include "convert/mode_table.h"

void ConvertMgd2ToSmd(const Mode& mode, Conversion& conversion);  // MS
void ConvertSmdToMgd2(const Mode& mode, Conversion& conversion);  // SM
void ConvertSmdToBin(const Mode& mode, Conversion& conversion);   // SB
void ConvertBinToSmd(const Mode& mode, Conversion& conversion);   // BS
void ConvertBinToMgd2(const Mode& mode, Conversion& conversion);  // BM
void ConvertMgd2ToBin(const Mode& mode, Conversion& conversion);  // MB

// Copies of an image in its own layout, cut to the conversion's Length: a
// collection's image copied under the database's name.
void CopyBin(const Mode& mode, Conversion& conversion);
void CopySmd(const Mode& mode, Conversion& conversion);
void CopyMgd2(const Mode& mode, Conversion& conversion);
