// The six conversions, one per mode word. Each opens and checks its source,
// creates the destination, shows the title, the sizes and the block counter,
// moves the image block by block and leaves both files open for Main.
#pragma once

void ConvertMgd2ToSmd();  // MS
void ConvertSmdToMgd2();  // SM
void ConvertSmdToBin();   // SB
void ConvertBinToSmd();   // BS
void ConvertBinToMgd2();  // BM
void ConvertMgd2ToBin();  // MB
