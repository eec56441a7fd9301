// Reading a batch of an MGD2 image's blocks: piece i of each half of the
// file holds one lane's share of block i, so a batch comes from two reads,
// one in each half, straight to the places the halves take in SMD blocks
// (each block's odd-lane half, then its even-lane half). The conversions
// from MGD2 and the check of an image read their batches this way. A batch
// read as BIN, whatever the image's layout, is what the check sums and what
// the conversions to BIN write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/units.h"
#include "io/record_file.h"

// The byte offset of block i's odd half (i from 1) in an MGD2 image.
std::int64_t Mgd2OddHalf(std::int64_t i);

// The byte offset of block i's even half in an MGD2 image whose even lane
// starts at byte evenLane.
std::int64_t Mgd2EvenHalf(std::int64_t evenLane, std::int64_t i);

// Reads the odd halves of count blocks of the MGD2 image file from block
// first on in one read from the odd lane, and their even halves in one read
// from the even lane (which starts at byte evenLane), each half straight to
// its place in the SMD blocks at into. The file's position is left as it was.
void ReadMgd2Batch(RecordFile& file, std::int64_t evenLane, std::int64_t first, int count,
                   std::uint8_t* into);

// Reads the bytes of an MGD2 image of size bytes after its lanes' whole
// blocks (blocks of them), merged as BIN image bytes to into, which has room
// for two blocks; returns how many. The odd lane's rest ends where the even
// lane starts, at byte evenLane, the even lane's at the file's end; of an odd
// size the even lane holds the image's last byte.
std::size_t ReadMgd2Tail(RecordFile& file, std::int64_t size, std::int64_t evenLane, std::int64_t blocks,
                         std::uint8_t* into);

// Reads count blocks of the image file in layout format, from block first
// on, as BIN image bytes to into, which has room for count blocks and half a
// block more. BIN and SMD are read in order, from where file stands (an SMD
// image's blocks from record 1); MGD2 by position, its even lane starting
// at byte evenLane. The other layouts' batches are read half a block further
// on and merged in place.
void ReadBinBatch(RecordFile& file, ImageFormat format, std::int64_t evenLane, std::int64_t first,
                  int count, std::uint8_t* into);
