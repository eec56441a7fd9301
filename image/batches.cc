/*
 * Reads MGD2 blocks by position, placing each lane's pieces a block apart so that two reads
 * interleave into SMD order. ReadBinBatch merges that order into BIN, and bytes after the last
 * whole block go through ReadMgd2Tail.
 */
#include "image/batches.h"

#include "image/lanes.h"

// The blocks of a batch are the pieces of one call, for each lane read here
// and each half written by the MGD2 conversions.
static_assert(BatchBlocks <= MaxPieces, "a batch is more pieces than one call takes");

// Blocks count from 1: block 1 starts at byte 0, block 3 at 2 * LaneHalfSize.
std::int64_t Mgd2OddHalf(std::int64_t i) { return std::int64_t{LaneHalfSize} * (i - 1); }

std::int64_t Mgd2EvenHalf(std::int64_t evenLane, std::int64_t i) {
    return evenLane + std::int64_t{LaneHalfSize} * (i - 1);
}

void ReadMgd2Batch(RecordFile& file, std::int64_t evenLane, std::int64_t first, int count,
                   std::uint8_t* into) {
    ReadPiecesAt(file, Mgd2OddHalf(first), into, count, LaneHalfRecords, BlockSize);
    ReadPiecesAt(file, Mgd2EvenHalf(evenLane, first), into + LaneHalfSize, count, LaneHalfRecords,
                 BlockSize);
}

std::size_t ReadMgd2Tail(RecordFile& file, std::int64_t size, std::int64_t evenLane, std::int64_t blocks,
                         std::uint8_t* into) {
    // Both lanes have given up this many bytes, so one offset serves both.
    std::int64_t done = blocks * LaneHalfSize;
    auto oddBytes = static_cast<std::size_t>(evenLane - done);
    auto evenBytes = static_cast<std::size_t>(size - evenLane - done);
    // The lanes load into the second block of into, clear of the merged output in the first.
    std::uint8_t* odd = into + BlockSize;
    std::uint8_t* even = odd + LaneHalfSize;
    ReadBytesAt(file, done, odd, oddBytes);
    ReadBytesAt(file, evenLane + done, even, evenBytes);
    MergeLanes(odd, even, into, oddBytes);
    // With size 7, evenLane 3 and no whole blocks, three pairs fill bytes 0 to 5 and even[3]
    // becomes byte 6.
    if (evenBytes > oddBytes) into[2 * oddBytes] = even[oddBytes];
    return oddBytes + evenBytes;
}

void ReadBinBatch(RecordFile& file, ImageFormat format, std::int64_t evenLane, std::int64_t first,
                  int count, std::uint8_t* into) {
    if (format == Bin) {
        ReadRecords(file, into, count * BlockRecords);
        return;
    }
    if (format == Smd)
        ReadRecords(file, into + LaneHalfSize, count * BlockRecords);
    else
        ReadMgd2Batch(file, evenLane, first, count, into + LaneHalfSize);
    MergeBlocks(into + LaneHalfSize, into, count);
}
