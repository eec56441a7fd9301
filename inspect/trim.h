// The size check after a conversion to SMD, and the trimming dialogue.
#pragma once

#include "io/record_file.h"

// Compares the SMD image just written to DestFile with the size its header
// states and, when they differ, shows the stated size and runs TrimImage.
void CheckActualSize();

// Asks whether to remove the difference between FileMbit and ActualMbit; on
// "yes", "Yes" or "YES" sets the header's block count and cuts file (an open
// SMD image) to the header plus ActualMbit Mbit.
void TrimImage(RecordFile& file);
