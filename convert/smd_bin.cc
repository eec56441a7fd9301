// SMD and BIN: an SMD block is the odd-lane half of 16 KiB of image followed
// by its even-lane half, so each batch of blocks is read whole, half a block
// further on than its result, every block split or merged in place (to BIN
// as the check reads it, ReadBinBatch), and the batch written in one go (an SMD result a record later, see WriteSmdBatch).
// Neither file is positioned: both are read and written strictly in order.
#include "app/program_state.h"
#include "convert/convert.h"
#include "convert/frame.h"
#include "image/batches.h"
#include "image/lanes.h"
#include "image/smd_header.h"
#include "io/record_file.h"

namespace {

void TransferSmdToBin() {
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountBatch(first, count);
        ReadBinBatch(State.SourceFile, Smd, 0, first, count, State.Batch);
        WriteRecords(State.DestFile, State.Batch, count * BlockRecords);
    }
}

void TransferBinToSmd() {
    for (std::int64_t first = 1; first <= State.Blocks; first += BatchBlocks) {
        int count = BatchLength(first);
        CountBatch(first, count);
        ReadRecords(State.SourceFile, SmdBatch() + LaneHalfSize, count * BlockRecords);
        SplitBlocks(SmdBatch() + LaneHalfSize, SmdBatch(), count);
        WriteSmdBatch(count);
    }
    WriteHeldRecord();
}

}  // namespace

void ConvertSmdToBin(const Mode& mode) {
    if (!BeginConversion(mode)) return;
    // The source's header plays no part: the block count comes from its size.
    ReadRecords(State.SourceFile, State.InBlock, 1);
    TransferSmdToBin();
    EndConversion(mode);
}

void ConvertBinToSmd(const Mode& mode) {
    if (!BeginConversion(mode)) return;
    WriteSmdHeader();
    TransferBinToSmd();
    EndConversion(mode);
}
