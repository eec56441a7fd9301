// The size check after a conversion to SMD, and the trimming dialogue.
#pragma once

#include <cstdint>

#include "image/units.h"
#include "io/record_file.h"

// Compares the SMD image just written to DestFile with the size its header
// states (after MS and BS of the three-argument form): where it holds more, shows the stated size and runs TrimImage;
// where it holds fewer bytes than the header's end address takes, shows the
// stated size and WarnIncomplete. Nothing is written when it holds as many.
void CheckActualSize();

// Shows the difference between FileMbit and ActualMbit (the file holding
// more) and, when file (an open SMD image) is a regular file, asks whether
// to remove it; on "yes", "Yes" or "YES" sets the header's block count and
// cuts file to the header plus ActualMbit Mbit. A device is never asked. A
// conversion's new result is cut where it stands; an image reported on is
// replaced by a cut copy in one rename, so it is either whole or cut; the
// copy's new file is made, and its room reserved, before the cut is
// announced, so a failure there stops in place of that line.
void TrimImage(RecordFile& file);

// Cuts the SMD result open as file, a new file not yet named, to TrimRecords
// records, its header's block count set to TrimBlocks, as a yes to the
// question does.
void CutInPlace(RecordFile& file);

// The image bytes that the SMD image open as file lacks of stated, the
// length its header's end address takes; 0 when it holds them all.
std::int64_t MissingBytes(RecordFile& file, std::int64_t stated);

// Writes the line that warns of an image missing bytes of what its
// header states.
void WarnIncomplete(std::int64_t missing);

// The blocks of a conversion that converts the game image alone (--trim):
// of a source of blocks whole blocks, in layout format, whose probe record
// (the one DetectFormat reads) is probeRecord, the game image's blocks
// where its header states fewer whole Mbit than the blocks hold, blocks
// otherwise. An SMD result's header then gets that block count, as a yes
// to the trimming question leaves it; an MGD2 result's lanes each half of it.
std::int64_t TrimToGameImage(ImageFormat format, const std::uint8_t* probeRecord, std::int64_t blocks);
