// MGD2 and the other layouts: an MGD2 image is its odd lane followed by its
// even lane, which starts at the file's middle record, so piece i of each
// half holds one lane's share of block i. Between MGD2 and SMD whole
// 8 KiB pieces move unchanged; between MGD2 and BIN the lanes are split or
// merged in memory. The destination is always written in order.
#include "app/program_state.h"
#include "convert/convert.h"
#include "convert/frame.h"
#include "image/lanes.h"
#include "image/smd_header.h"
#include "inspect/trim.h"
#include "io/record_file.h"

namespace {

// Records of block i's two halves (i from 1) in an MGD2 and an SMD image.
std::int64_t Mgd2OddHalf(std::int64_t i) { return LaneHalfRecords * (i - 1); }
// The even lane starts at the middle of the file, also when the file is not
// a whole number of blocks (FileRecords is the source's, from DetectFormat).
std::int64_t Mgd2EvenHalf(std::int64_t i) {
    return State.FileRecords / 2 + LaneHalfRecords * (i - 1);
}
std::int64_t SmdOddHalf(std::int64_t i) { return BlockRecords * (i - 1) + 1; }
std::int64_t SmdEvenHalf(std::int64_t i) { return SmdOddHalf(i) + LaneHalfRecords; }

// One 8 KiB piece of the source from record, unchanged, to the destination.
void CopyHalf(std::int64_t record) {
    SeekRecord(State.SourceFile, record);
    ReadRecords(State.SourceFile, State.InBlock, LaneHalfRecords);
    WriteRecords(State.DestFile, State.InBlock, LaneHalfRecords);
}

void TransferMgd2ToSmd() {
    for (std::int64_t i = 1; i <= State.Blocks; i++) {
        UpdateProgress(i);
        CopyHalf(Mgd2OddHalf(i));
        CopyHalf(Mgd2EvenHalf(i));
    }
}

// Two passes, one lane each; the counter climbs by half a block per step.
void TransferSmdToMgd2() {
    for (std::int64_t i = 1; i <= State.Blocks; i++) {
        UpdateProgress(i / 2);
        CopyHalf(SmdOddHalf(i));
    }
    for (std::int64_t i = 1; i <= State.Blocks; i++) {
        UpdateProgress(State.Blocks / 2 + i / 2);
        CopyHalf(SmdEvenHalf(i));
    }
}

// The source is read in order twice: once for the odd lane, once for the even.
void TransferBinToMgd2() {
    for (std::int64_t i = 1; i <= State.Blocks; i++) {
        UpdateProgress(i / 2);
        ReadRecords(State.SourceFile, State.InBlock, BlockRecords);
        ExtractLane(State.InBlock, State.OutBlock, OddLane, LaneHalfSize);
        WriteRecords(State.DestFile, State.OutBlock, LaneHalfRecords);
    }
    SeekRecord(State.SourceFile, 0);
    for (std::int64_t i = 1; i <= State.Blocks; i++) {
        UpdateProgress(State.Blocks / 2 + i / 2);
        ReadRecords(State.SourceFile, State.InBlock, BlockRecords);
        ExtractLane(State.InBlock, State.OutBlock, EvenLane, LaneHalfSize);
        WriteRecords(State.DestFile, State.OutBlock, LaneHalfRecords);
    }
}

// Both halves of block i are read into InBlock, side by side, and merged.
void TransferMgd2ToBin() {
    for (std::int64_t i = 1; i <= State.Blocks; i++) {
        UpdateProgress(i);
        SeekRecord(State.SourceFile, Mgd2OddHalf(i));
        ReadRecords(State.SourceFile, State.InBlock, LaneHalfRecords);
        SeekRecord(State.SourceFile, Mgd2EvenHalf(i));
        ReadRecords(State.SourceFile, State.InBlock + LaneHalfSize, LaneHalfRecords);
        MergeLanes(State.InBlock, State.InBlock + LaneHalfSize, State.OutBlock, LaneHalfSize);
        WriteRecords(State.DestFile, State.OutBlock, BlockRecords);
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
