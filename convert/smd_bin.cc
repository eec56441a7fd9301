// SMD and BIN: an SMD block is the odd-lane half of 16 KiB of image followed
// by its even-lane half, so each batch of blocks is read whole, half a block
// further on than its result, every block split or merged in place (to BIN
// as the check reads it, ReadBinBatch), and the batch written in one go (an SMD result a record later, see WriteSmdBatch).
// Neither file is positioned: both are read and written strictly in order.
#include "convert/convert.h"
#include "convert/frame.h"
#include "image/batches.h"
#include "image/lanes.h"
#include "image/smd_header.h"
#include "io/record_file.h"

namespace {

void TransferSmdToBin(Conversion& c) {
    for (std::int64_t first = 1; first <= c.Blocks; first += BatchBlocks) {
        int count = BatchLength(c, first);
        CountBatch(c, first, count);
        ReadBinBatch(c.Source, Smd, 0, first, count, c.Batch);
        WriteRecords(c.Dest, c.Batch, count * BlockRecords);
    }
}

void TransferBinToSmd(Conversion& c) {
    for (std::int64_t first = 1; first <= c.Blocks; first += BatchBlocks) {
        int count = BatchLength(c, first);
        CountBatch(c, first, count);
        ReadRecords(c.Source, SmdBatch(c) + LaneHalfSize, count * BlockRecords);
        SplitBlocks(SmdBatch(c) + LaneHalfSize, SmdBatch(c), count);
        WriteSmdBatch(c, count);
    }
    WriteHeldRecord(c);
}

}  // namespace

void ConvertSmdToBin(const Mode& mode, Conversion& c) {
    if (!BeginConversion(mode, c)) return;
    // The source's header plays no part: the block count comes from its
    // size. It is read past into the batch's room, which the first batch
    // writes over.
    ReadRecords(c.Source, c.Batch, 1);
    TransferSmdToBin(c);
    EndConversion(mode, c);
}

void ConvertBinToSmd(const Mode& mode, Conversion& c) {
    if (!BeginConversion(mode, c)) return;
    MakeSmdHeader(c.Batch, c.Blocks);
    TransferBinToSmd(c);
    EndConversion(mode, c);
}

void CopyBin(const Mode& mode, Conversion& c) {
    if (!BeginConversion(mode, c)) return;
    for (std::int64_t first = 1; first <= c.Blocks; first += BatchBlocks) {
        int count = BatchLength(c, first);
        CountBatch(c, first, count);
        ReadRecords(c.Source, c.Batch, count * BlockRecords);
        WriteRecords(c.Dest, c.Batch, count * BlockRecords);
    }
    if (c.Tail > 0) {
        ReadBytesAt(c.Source, c.Blocks * BlockSize, c.Batch, static_cast<std::size_t>(c.Tail));
        WriteBytes(c.Dest, c.Batch, static_cast<std::size_t>(c.Tail));
    }
    EndConversion(mode, c);
}

void CopySmd(const Mode& mode, Conversion& c) {
    if (!BeginConversion(mode, c)) return;
    MakeSmdHeader(c.Batch, c.Blocks);
    SeekRecord(c.Source, 1);
    for (std::int64_t first = 1; first <= c.Blocks; first += BatchBlocks) {
        int count = BatchLength(c, first);
        CountBatch(c, first, count);
        ReadRecords(c.Source, SmdBatch(c), count * BlockRecords);
        WriteSmdBatch(c, count);
    }
    WriteHeldRecord(c);
    EndConversion(mode, c);
}
