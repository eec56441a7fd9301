// The six conversions, one per row of the mode table, which each is given.
// Each runs the frame with its row (convert/frame.h): opens and checks its
// source, creates the destination, shows the title, the sizes and the block
// counter; moves the image a batch at a time; ends the frame, and leaves the
// source open for Main.
#pragma once

#include "convert/mode_table.h"

void ConvertMgd2ToSmd(const Mode& mode);  // MS
void ConvertSmdToMgd2(const Mode& mode);  // SM
void ConvertSmdToBin(const Mode& mode);   // SB
void ConvertBinToSmd(const Mode& mode);   // BS
void ConvertBinToMgd2(const Mode& mode);  // BM
void ConvertMgd2ToBin(const Mode& mode);  // MB
