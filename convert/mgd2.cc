// MGD2 and the other layouts: an MGD2 image is its odd lane followed by its
// even lane, which starts at the file's middle record, so piece i of each
// half holds one lane's share of block i. Between MGD2 and SMD whole
// 8 KiB pieces move unchanged; between MGD2 and BIN the lanes are split or
// merged in memory. A batch of blocks moves per transfer, and the
// destination is always written in order.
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
        ReadPieces(State.SourceFile, Mgd2OddHalf(first), State.OutBlock, count, LaneHalfRecords,
                   BlockSize);
        ReadPieces(State.SourceFile, Mgd2EvenHalf(first), State.OutBlock + LaneHalfSize, count,
                   LaneHalfRecords, BlockSize);
        WriteRecords(State.DestFile, State.OutBlock, count * BlockRecords);
    }
}

// One pass of SMD to MGD2: the source read in order, a batch of blocks at a
// time, and the half of each block at offset half written, one after another.
void CopySmdHalves(std::size_t half, std::int64_t countedBefore) {
    SeekRecord(State.SourceFile, SmdBlock(1));
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountBatch(first, count, countedBefore, 2);
        ReadRecords(State.SourceFile, State.InBlock, count * BlockRecords);
        WritePieces(State.DestFile, State.InBlock + half, count, LaneHalfRecords, BlockSize);
    }
}

// Two passes, one lane each; the counter climbs by half a block per step.
void TransferSmdToMgd2() {
    CopySmdHalves(0, 0);
    CopySmdHalves(LaneHalfSize, State.Blocks / 2);
}

// One pass of BIN to MGD2: the source read in order, a batch at a time, and
// one lane of it written.
void CopyBinLane(Lane lane, std::int64_t countedBefore) {
    SeekRecord(State.SourceFile, 0);
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountBatch(first, count, countedBefore, 2);
        ReadRecords(State.SourceFile, State.InBlock, count * BlockRecords);
        ExtractLane(State.InBlock, State.OutBlock, lane, count * LaneHalfSize);
        WriteRecords(State.DestFile, State.OutBlock, count * LaneHalfRecords);
    }
}

// The source is read in order twice: once for the odd lane, once for the even.
void TransferBinToMgd2() {
    CopyBinLane(OddLane, 0);
    CopyBinLane(EvenLane, State.Blocks / 2);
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
