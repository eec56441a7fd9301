#include "image/batches.h"

#include "app/program_state.h"
#include "image/units.h"
#include "io/record_file.h"

std::int64_t Mgd2OddHalf(std::int64_t i) { return std::int64_t{LaneHalfSize} * (i - 1); }

std::int64_t Mgd2EvenHalf(std::int64_t evenLane, std::int64_t i) {
    return evenLane + std::int64_t{LaneHalfSize} * (i - 1);
}

void ReadMgd2Batch(std::int64_t evenLane, std::int64_t first, int count, std::uint8_t* into) {
    ReadPiecesAt(State.SourceFile, Mgd2OddHalf(first), into, count, LaneHalfRecords, BlockSize);
    ReadPiecesAt(State.SourceFile, Mgd2EvenHalf(evenLane, first), into + LaneHalfSize, count,
                 LaneHalfRecords, BlockSize);
}
