// SMD and BIN: an SMD block is the odd-lane half of 16 KiB of image followed
// by its even-lane half, so each block is read whole, split or merged in
// memory between InBlock and OutBlock, and written whole. Neither file is
// positioned: both are read and written strictly in order.
#include "app/program_state.h"
#include "convert/convert.h"
#include "convert/frame.h"
#include "image/lanes.h"
#include "image/smd_header.h"
#include "inspect/trim.h"
#include "io/record_file.h"

namespace {

void TransferSmdToBin() {
    for (std::int64_t i = 1; i <= State.Blocks; i++) {
        UpdateProgress(i);
        ReadRecords(State.SourceFile, State.InBlock, BlockRecords);
        MergeLanes(State.InBlock, State.InBlock + LaneHalfSize, State.OutBlock, LaneHalfSize);
        WriteRecords(State.DestFile, State.OutBlock, BlockRecords);
    }
}

void TransferBinToSmd() {
    for (std::int64_t i = 1; i <= State.Blocks; i++) {
        UpdateProgress(i);
        ReadRecords(State.SourceFile, State.InBlock, BlockRecords);
        SplitLanes(State.InBlock, State.OutBlock, State.OutBlock + LaneHalfSize, LaneHalfSize);
        WriteRecords(State.DestFile, State.OutBlock, BlockRecords);
    }
}

}  // namespace

void ConvertSmdToBin() {
    if (!BeginConversion(Smd, "Source is not a SMD file!", "SMD to BIN")) return;
    // The source's header plays no part: the block count comes from its size.
    ReadRecords(State.SourceFile, State.InBlock, 1);
    TransferSmdToBin();
    EndConversion();
}

void ConvertBinToSmd() {
    if (!BeginConversion(Bin, "Source is not a BIN file!", "Bin to SMD")) return;
    WriteSmdHeader();
    TransferBinToSmd();
    CheckActualSize();
    EndConversion();
}
