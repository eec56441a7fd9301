// The games that many tests run on, built by the fixture code: a game that
// fills its file exactly, one with surplus at its end for the trimming
// dialogue, and files with bytes after their last whole block.
#pragma once

#include <cstddef>

#include "fixture.h"

namespace fixture {

// A game of blocks whole blocks whose header's end address makes its size
// in Mbit that of its SMD file, so the size check after MS and BS is quiet.
// At most 1,024 blocks: a header states no more than 128 Mbit.
Bytes Game(std::size_t blocks);

// A 1 Mbit game in a 3 Mbit BIN image, as a copier that saves only 2, 4 and
// 8 Mbit leaves it: in SMD the report, MS and BS offer to remove 2 Mbit.
Bytes PaddedGame();

// bytes followed by count bytes that no image of the tests holds in order.
Bytes WithTail(Bytes bytes, std::size_t count);

}  // namespace fixture
