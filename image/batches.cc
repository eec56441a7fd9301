#include "image/batches.h"

#include "app/program_state.h"
#include "image/units.h"
#include "io/record_file.h"

// The blocks of a batch are the pieces of one call, for each lane read here
// and each half written by the MGD2 conversions.
static_assert(BatchBlocks <= MaxPieces, "a batch is more pieces than one call takes");

std::int64_t Mgd2OddHalf(std::int64_t i) { return std::int64_t{LaneHalfSize} * (i - 1); }

std::int64_t Mgd2EvenHalf(std::int64_t evenLane, std::int64_t i) {
    return evenLane + std::int64_t{LaneHalfSize} * (i - 1);
}

void ReadMgd2Batch(std::int64_t evenLane, std::int64_t first, int count, std::uint8_t* into) {
    ReadPiecesAt(State.SourceFile, Mgd2OddHalf(first), into, count, LaneHalfRecords, BlockSize);
    ReadPiecesAt(State.SourceFile, Mgd2EvenHalf(evenLane, first), into + LaneHalfSize, count,
                 LaneHalfRecords, BlockSize);
}
