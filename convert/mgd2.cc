// MGD2 and the other layouts: an MGD2 image is its odd lane followed by its
// even lane, which starts at the file's middle record, so piece i of each
// half holds one lane's share of block i. Between MGD2 and SMD whole
// 8 KiB pieces move unchanged; between MGD2 and BIN the lanes are split or
// merged in memory. A batch of blocks moves per transfer, and the source is
// read in order. An MGD2 destination that is a file grows at its two lanes
// at once, in one pass over the source; anything else (a pipe, a device)
// is written in order, so in two passes, one lane each.
#include "app/program_state.h"
#include "convert/convert.h"
#include "convert/frame.h"
#include "image/lanes.h"
#include "image/smd_header.h"
#include "inspect/trim.h"
#include "io/record_file.h"

namespace {

// Records of block i's two halves (i from 1) in an MGD2 image, and of the
// block in an SMD image.
std::int64_t Mgd2OddHalf(std::int64_t i) { return LaneHalfRecords * (i - 1); }
// The even lane starts at the middle of the file, also when the file is not
// a whole number of blocks (FileRecords is the source's, from DetectFormat).
std::int64_t Mgd2EvenHalf(std::int64_t i) {
    return State.FileRecords / 2 + LaneHalfRecords * (i - 1);
}
std::int64_t SmdBlock(std::int64_t i) { return BlockRecords * (i - 1) + 1; }

// Each batch: the odd halves of its blocks in one read from the odd lane,
// the even halves in one read from the even lane, each straight to its place
// in the SMD blocks, then one write.
void TransferMgd2ToSmd() {
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountBatch(first, count);
        ReadPieces(State.SourceFile, Mgd2OddHalf(first), SmdBatch(), count, LaneHalfRecords,
                   BlockSize);
        ReadPieces(State.SourceFile, Mgd2EvenHalf(first), SmdBatch() + LaneHalfSize, count,
                   LaneHalfRecords, BlockSize);
        WriteSmdBatch(count);
    }
    WriteHeldRecord();
}

// Where the odd and even halves of block i go in an MGD2 destination of
// Blocks blocks.
std::int64_t DestOddHalf(std::int64_t i) { return LaneHalfRecords * (i - 1); }
std::int64_t DestEvenHalf(std::int64_t i) { return LaneHalfRecords * (State.Blocks + i - 1); }

// Both halves of each block move in the same batch, so block i draws the
// counter's steps 2i - 1 and 2i.
void CountBothHalves(std::int64_t first, int count) { CountHalfSteps(2 * first - 1, 2 * count); }

// One pass: each batch of SMD blocks read once, their odd halves written in
// one go to the odd lane, their even halves to the even lane.
void CopySmdBlocks() {
    SeekRecord(State.SourceFile, SmdBlock(1));
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountBothHalves(first, count);
        ReadRecords(State.SourceFile, State.InBlock, count * BlockRecords);
        SeekRecord(State.DestFile, DestOddHalf(first));
        WritePieces(State.DestFile, State.InBlock, count, LaneHalfRecords, BlockSize);
        SeekRecord(State.DestFile, DestEvenHalf(first));
        WritePieces(State.DestFile, State.InBlock + LaneHalfSize, count, LaneHalfRecords, BlockSize);
    }
}

// One of two passes: the half of each block at offset half (pass 0 the odd,
// pass 1 the even) written, one after another.
void CopySmdHalves(int pass) {
    SeekRecord(State.SourceFile, SmdBlock(1));
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountHalfSteps(pass * State.Blocks + first, count);
        ReadRecords(State.SourceFile, State.InBlock, count * BlockRecords);
        WritePieces(State.DestFile, State.InBlock + pass * LaneHalfSize, count, LaneHalfRecords,
                    BlockSize);
    }
}

void TransferSmdToMgd2() {
    if (IsRegularFile(State.DestFile)) {
        CopySmdBlocks();
    } else {
        CopySmdHalves(0);
        CopySmdHalves(1);
    }
}

// One pass: each batch of the image read once, split into its odd and even
// lanes side by side in OutBlock, each written to its lane.
void SplitBinBatches() {
    SeekRecord(State.SourceFile, 0);
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountBothHalves(first, count);
        ReadRecords(State.SourceFile, State.InBlock, count * BlockRecords);
        std::size_t lane = static_cast<std::size_t>(count) * LaneHalfSize;
        SplitLanes(State.InBlock, State.OutBlock, State.OutBlock + lane, lane);
        SeekRecord(State.DestFile, DestOddHalf(first));
        WriteRecords(State.DestFile, State.OutBlock, count * LaneHalfRecords);
        SeekRecord(State.DestFile, DestEvenHalf(first));
        WriteRecords(State.DestFile, State.OutBlock + lane, count * LaneHalfRecords);
    }
}

// One of two passes: one lane of the image written (pass 0 the odd, pass 1
// the even).
void CopyBinLane(int pass) {
    SeekRecord(State.SourceFile, 0);
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountHalfSteps(pass * State.Blocks + first, count);
        ReadRecords(State.SourceFile, State.InBlock, count * BlockRecords);
        ExtractLane(State.InBlock, State.OutBlock, pass == 0 ? OddLane : EvenLane,
                    count * LaneHalfSize);
        WriteRecords(State.DestFile, State.OutBlock, count * LaneHalfRecords);
    }
}

void TransferBinToMgd2() {
    if (IsRegularFile(State.DestFile)) {
        SplitBinBatches();
    } else {
        CopyBinLane(0);
        CopyBinLane(1);
    }
}

// Each batch: its share of the odd lane and of the even lane in one read
// each, side by side in InBlock, merged in one go, then one write.
void TransferMgd2ToBin() {
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountBatch(first, count);
        std::size_t lane = static_cast<std::size_t>(count) * LaneHalfSize;
        ReadPieces(State.SourceFile, Mgd2OddHalf(first), State.InBlock, 1,
                   count * LaneHalfRecords, lane);
        ReadPieces(State.SourceFile, Mgd2EvenHalf(first), State.InBlock + lane, 1,
                   count * LaneHalfRecords, lane);
        MergeLanes(State.InBlock, State.InBlock + lane, State.OutBlock, lane);
        WriteRecords(State.DestFile, State.OutBlock, count * BlockRecords);
    }
}

}  // namespace

void ConvertMgd2ToSmd() {
    if (!BeginConversion(Mgd2, "Source is not a MGD2 file!", "MGD2 to SMD")) return;
    WriteSmdHeader();
    TransferMgd2ToSmd();
    CheckActualSize();
    EndConversion();
}

void ConvertSmdToMgd2() {
    if (!BeginConversion(Smd, "Source is not a SMD file!", "SMD to MGD2")) return;
    TransferSmdToMgd2();
    EndConversion();
}

void ConvertBinToMgd2() {
    if (!BeginConversion(Bin, "Source is not a BIN file!", "BIN to MGD2")) return;
    TransferBinToMgd2();
    EndConversion();
}

void ConvertMgd2ToBin() {
    if (!BeginConversion(Mgd2, "Source is not a MGD2 file!", "MGD2 to BIN")) return;
    TransferMgd2ToBin();
    EndConversion();
}
