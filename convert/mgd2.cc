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
#include "convert/convert.h"
#include "convert/frame.h"
#include "image/batches.h"
#include "image/lanes.h"
#include "image/smd_header.h"
#include "io/record_file.h"

namespace {

// Where the even lane of the MGD2 source starts: at byte L div 2 of a file
// of L bytes, whatever L is (file byte L div 2 + m is image byte 2m). The
// lanes' last bytes after the last whole block (with the last byte of a
// file of odd length, the even lane's) go into the result only where the
// conversion keeps the tail. L is the length the source had when the
// conversion began.
std::int64_t EvenLaneStart(const Conversion& c) { return c.SourceBytes / 2; }

// The record of block i (from 1) in an SMD image.
std::int64_t SmdBlock(std::int64_t i) { return BlockRecords * (i - 1) + 1; }

void TransferMgd2ToSmd(Conversion& c) {
    std::int64_t evenLane = EvenLaneStart(c);
    for (std::int64_t first = 1; first <= c.Blocks; first += BatchBlocks) {
        int count = BatchLength(c, first);
        CountBatch(c, first, count);
        ReadMgd2Batch(c.Source, evenLane, first, count, SmdBatch(c));
        WriteSmdBatch(c, count);
    }
    WriteHeldRecord(c);
}

void TransferMgd2ToBin(Conversion& c) {
    std::int64_t evenLane = EvenLaneStart(c);
    for (std::int64_t first = 1; first <= c.Blocks; first += BatchBlocks) {
        int count = BatchLength(c, first);
        CountBatch(c, first, count);
        ReadBinBatch(c.Source, Mgd2, evenLane, first, count, c.Batch);
        WriteRecords(c.Dest, c.Batch, count * BlockRecords);
    }
    if (c.Tail == 0) return;
    // The bytes after the whole blocks the result holds: the lanes' rest, or
    // the start of the next whole block where the result is cut shorter.
    if (c.Blocks < c.SourceBytes / BlockSize)
        ReadBinBatch(c.Source, Mgd2, evenLane, c.Blocks + 1, 1, c.Batch);
    else
        ReadMgd2Tail(c.Source, c.SourceBytes, evenLane, c.Blocks, c.Batch);
    WriteBytes(c.Dest, c.Batch, static_cast<std::size_t>(c.Tail));
}

// Where lane half h of an MGD2 destination of Blocks blocks and Tail bytes
// more starts: the odd lane (half 0) at byte 0, the even lane at the file's
// middle byte.
std::int64_t DestLane(const Conversion& c, int half) {
    return half == 0 ? 0 : (c.Blocks * BlockSize + c.Tail) / 2;
}

// Where half h of block i goes: its share of the lane.
std::int64_t DestHalf(const Conversion& c, int half, std::int64_t i) {
    return DestLane(c, half) + std::int64_t{LaneHalfSize} * (i - 1);
}

// The counter of a batch that writes halves firstHalf to lastHalf of its
// blocks. A pass of one half draws step half * Blocks + i for block i, as
// CountHalfSteps counts; when both halves move together, block i draws
// steps 2i - 1 and 2i: the same values in the same order.
void CountHalves(Conversion& c, std::int64_t first, int count, int firstHalf, int lastHalf) {
    if (firstHalf == lastHalf)
        CountHalfSteps(c, firstHalf * c.Blocks + first, count);
    else
        CountHalfSteps(c, 2 * first - 1, 2 * count);
}

// One pass over the source's blocks (an SMD image's from record 1, a BIN
// image's from record 0, split in place), a batch per read; halves
// firstHalf to lastHalf of the batch's blocks written, each half's pieces in
// one go to their place.
void CopyHalves(Conversion& c, int firstHalf, int lastHalf) {
    SeekRecord(c.Source, c.Format == Smd ? SmdBlock(1) : 0);
    for (std::int64_t first = 1; first <= c.Blocks; first += BatchBlocks) {
        int count = BatchLength(c, first);
        CountHalves(c, first, count, firstHalf, lastHalf);
        if (c.Format == Mgd2) {
            ReadMgd2Batch(c.Source, EvenLaneStart(c), first, count, c.Batch);
        } else if (c.Format == Bin) {
            ReadRecords(c.Source, c.Batch + LaneHalfSize, count * BlockRecords);
            SplitBlocks(c.Batch + LaneHalfSize, c.Batch, count);
        } else {
            ReadRecords(c.Source, c.Batch, count * BlockRecords);
        }
        for (int half = firstHalf; half <= lastHalf; half++) {
            SeekByte(c.Dest, DestHalf(c, half, first));
            WritePieces(c.Dest, c.Batch + half * LaneHalfSize, count, LaneHalfRecords,
                        BlockSize);
        }
    }
}

// A BIN or MGD2 source's bytes past its whole blocks, the Tail kept: of each lane
// firstHalf to lastHalf its share after its whole blocks, the even lane's
// one byte longer where Tail is odd.
void CopyTails(Conversion& c, int firstHalf, int lastHalf) {
    if (c.Tail == 0) return;
    auto tail = static_cast<std::size_t>(c.Tail);
    std::uint8_t* odd = c.Batch;
    std::uint8_t* even = c.Batch + LaneHalfSize;
    std::uint8_t* image = c.Batch + 2 * BlockSize;
    if (c.Format == Bin)
        ReadBytesAt(c.Source, c.Blocks * BlockSize, image, tail);
    else if (c.Blocks < c.SourceBytes / BlockSize)
        ReadBinBatch(c.Source, Mgd2, EvenLaneStart(c), c.Blocks + 1, 1, image);
    else
        ReadMgd2Tail(c.Source, c.SourceBytes, EvenLaneStart(c), c.Blocks, image);
    std::size_t pairs = tail / 2;
    SplitLanes(image, odd, even, pairs);
    if (tail % 2 == 1) even[pairs] = image[tail - 1];
    for (int half = firstHalf; half <= lastHalf; half++) {
        SeekByte(c.Dest, DestLane(c, half) + c.Blocks * LaneHalfSize);
        WriteBytes(c.Dest, half == 0 ? odd : even, half == 0 ? pairs : tail - pairs);
    }
}

// Into a file both halves of each batch go out in one pass. Anything else is
// written in order, one half a pass: the destination then always stands
// where the next half goes, and SeekByte never moves it.
void TransferToMgd2(Conversion& c) {
    if (IsRegularFile(c.Dest)) {
        CopyHalves(c, 0, 1);
        CopyTails(c, 0, 1);
    } else {
        CopyHalves(c, 0, 0);
        CopyTails(c, 0, 0);
        CopyHalves(c, 1, 1);
        CopyTails(c, 1, 1);
    }
}

}  // namespace

void ConvertMgd2ToSmd(const Mode& mode, Conversion& c) {
    if (!BeginConversion(mode, c)) return;
    MakeSmdHeader(c.Batch, c.Blocks);
    TransferMgd2ToSmd(c);
    EndConversion(mode, c);
}

void ConvertSmdToMgd2(const Mode& mode, Conversion& c) {
    if (!BeginConversion(mode, c)) return;
    TransferToMgd2(c);
    EndConversion(mode, c);
}

void ConvertBinToMgd2(const Mode& mode, Conversion& c) {
    if (!BeginConversion(mode, c)) return;
    TransferToMgd2(c);
    EndConversion(mode, c);
}

void ConvertMgd2ToBin(const Mode& mode, Conversion& c) {
    if (!BeginConversion(mode, c)) return;
    TransferMgd2ToBin(c);
    EndConversion(mode, c);
}

void CopyMgd2(const Mode& mode, Conversion& c) {
    if (!BeginConversion(mode, c)) return;
    TransferToMgd2(c);
    EndConversion(mode, c);
}
