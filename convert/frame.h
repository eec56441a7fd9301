// The frame around every conversion's transfer.
#pragma once

#include <cstdint>

#include "convert/mode_table.h"
#include "image/units.h"

// Copies the source and destination paths from the arguments, opens the
// source and sets SourceError; writes "File does not exist!" on failure.
void OpenSource();

// Opens the source, refuses a source of another layout than mode's and a
// destination that must not be written, creates the destination and
// writes mode's title, the two size lines and "Current block : " (in a
// collection, none of them; with --trim, Blocks those of the game image
// alone, TrimToGameImage). Returns
// false, with ExitStatus 1, when the conversion must not go on.
bool BeginConversion(const Mode& mode);

// After the last transfer. When the source is no longer the file that was
// measured, writes "Source has changed during the conversion!", with
// ExitStatus 1, and the result is not kept (Main's closing of the
// destination removes it). Otherwise checks the result's size against its
// header where mode asks for it (CheckActualSize, with its trim), ends the
// progress line, gives the result the destination's name (or writes
// "Destination has changed during the conversion!" when another program has
// put or changed a file there, with ExitStatus 1), and tells of any source
// bytes after the last whole block, which no conversion moves.
void EndConversion(const Mode& mode);

// Redraws the block counter in place with value.
void UpdateProgress(std::int64_t value);

// The number of blocks in the batch that starts at block first (from 1):
// BatchBlocks, or what is left of the image.
int BatchLength(std::int64_t first);

// An SMD result is written shifted by one record: each write starts with the
// record that the last one held back (the header, first) and holds back
// its own batch's last record, so that every write starts and ends on a
// page of the file, which the file system takes fastest. The transfers put
// each batch of count blocks at SmdBatch(), then call WriteSmdBatch;
// WriteHeldRecord writes the last record after the last batch.
std::uint8_t* SmdBatch();
void WriteSmdBatch(int count);
void WriteHeldRecord();

// Redraws the counter once for each block of a batch, as a block-by-block
// transfer would: block i of first to first + count - 1 shows i.
void CountBatch(std::int64_t first, int count);

// The counter of a conversion that writes the two lanes of an MGD2 image
// counts each block twice, by halves, as two passes over the image would,
// one per lane: step s of 1 to Blocks shows s div 2, step Blocks + s shows
// Blocks div 2 + s div 2. Redraws it for steps first to first + count - 1.
void CountHalfSteps(std::int64_t first, int count);
