// MGD2 and the other layouts: an MGD2 image is its odd lane followed by its
// even lane, which starts at the file's middle byte, so piece i of each
// half holds one lane's share of block i. A batch of blocks moves per
// transfer, and in memory it always stands as SMD blocks (each block's
// odd-lane half, then its even-lane half): between MGD2 and SMD whole
// 8 KiB pieces move unchanged, a BIN batch is split or merged in place,
// read half a block further on than its result (see SplitBlocks). An
// MGD2 destination that is a file grows at its two lanes at once, in one
// pass over the source; anything else (a pipe, a device) is written in
// order, so in two passes, one lane each.
#include "app/program_state.h"
#include "convert/convert.h"
#include "convert/frame.h"
#include "image/batches.h"
#include "image/lanes.h"
#include "image/smd_header.h"
#include "io/record_file.h"

namespace {

// Where the even lane of the MGD2 source starts: at byte L div 2 of a file
// of L bytes, whatever L is (file byte L div 2 + m is image byte 2m). The
// lanes' last bytes after the last whole block, and the last byte of a file
// of odd length, which belongs to neither lane, are not converted. L is the
// length the source had when the conversion began.
std::int64_t EvenLaneStart() { return State.SourceBytes / 2; }

// The record of block i (from 1) in an SMD image.
std::int64_t SmdBlock(std::int64_t i) { return BlockRecords * (i - 1) + 1; }

void TransferMgd2ToSmd() {
    std::int64_t evenLane = EvenLaneStart();
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountBatch(first, count);
        ReadMgd2Batch(State.SourceFile, evenLane, first, count, SmdBatch());
        WriteSmdBatch(count);
    }
    WriteHeldRecord();
}

void TransferMgd2ToBin() {
    std::int64_t evenLane = EvenLaneStart();
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountBatch(first, count);
        ReadBinBatch(State.SourceFile, Mgd2, evenLane, first, count, State.Batch);
        WriteRecords(State.DestFile, State.Batch, count * BlockRecords);
    }
}

// Where half h of block i goes in an MGD2 destination of Blocks blocks:
// half 0 is its share of the odd lane, which fills the file's first half,
// half 1 its share of the even lane.
std::int64_t DestHalf(int half, std::int64_t i) {
    return LaneHalfRecords * (half * State.Blocks + i - 1);
}

// The counter of a batch that writes halves firstHalf to lastHalf of its
// blocks. A pass of one half draws step half * Blocks + i for block i, as
// CountHalfSteps counts; when both halves move together, block i draws
// steps 2i - 1 and 2i: the same values in the same order.
void CountHalves(std::int64_t first, int count, int firstHalf, int lastHalf) {
    if (firstHalf == lastHalf)
        CountHalfSteps(firstHalf * State.Blocks + first, count);
    else
        CountHalfSteps(2 * first - 1, 2 * count);
}

// One pass over the source's blocks (an SMD image's from record 1, a BIN
// image's from record 0, split in place), a batch per read; halves
// firstHalf to lastHalf of the batch's blocks written, each half's pieces in
// one go to their place.
void CopyHalves(int firstHalf, int lastHalf) {
    SeekRecord(State.SourceFile, State.Format == Smd ? SmdBlock(1) : 0);
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountHalves(first, count, firstHalf, lastHalf);
        if (State.Format == Bin) {
            ReadRecords(State.SourceFile, State.Batch + LaneHalfSize, count * BlockRecords);
            SplitBlocks(State.Batch + LaneHalfSize, State.Batch, count);
        } else {
            ReadRecords(State.SourceFile, State.Batch, count * BlockRecords);
        }
        for (int half = firstHalf; half <= lastHalf; half++) {
            SeekRecord(State.DestFile, DestHalf(half, first));
            WritePieces(State.DestFile, State.Batch + half * LaneHalfSize, count, LaneHalfRecords,
                        BlockSize);
        }
    }
}

// Into a file both halves of each batch go out in one pass. Anything else is
// written in order, one half a pass: the destination then always stands
// where the next half goes, and SeekRecord never moves it.
void TransferToMgd2() {
    if (IsRegularFile(State.DestFile)) {
        CopyHalves(0, 1);
    } else {
        CopyHalves(0, 0);
        CopyHalves(1, 1);
    }
}

}  // namespace

void ConvertMgd2ToSmd(const Mode& mode) {
    if (!BeginConversion(mode)) return;
    WriteSmdHeader();
    TransferMgd2ToSmd();
    EndConversion(mode);
}

void ConvertSmdToMgd2(const Mode& mode) {
    if (!BeginConversion(mode)) return;
    TransferToMgd2();
    EndConversion(mode);
}

void ConvertBinToMgd2(const Mode& mode) {
    if (!BeginConversion(mode)) return;
    TransferToMgd2();
    EndConversion(mode);
}

void ConvertMgd2ToBin(const Mode& mode) {
    if (!BeginConversion(mode)) return;
    TransferMgd2ToBin();
    EndConversion(mode);
}
