// Reading a batch of an MGD2 image's blocks: piece i of each half of the
// file holds one lane's share of block i, so a batch comes from two reads,
// one in each half, straight to the places the halves take in SMD blocks
// (each block's odd-lane half, then its even-lane half). The conversions
// from MGD2 and the check of an image read their batches this way.
#pragma once

#include <cstdint>

// The byte offset of block i's odd half (i from 1) in an MGD2 image.
std::int64_t Mgd2OddHalf(std::int64_t i);

// The byte offset of block i's even half in an MGD2 image whose even lane
// starts at byte evenLane.
std::int64_t Mgd2EvenHalf(std::int64_t evenLane, std::int64_t i);

// Reads the odd halves of count blocks of SourceFile from block first on in
// one read from the odd lane, and their even halves in one read from the
// even lane (which starts at byte evenLane), each half straight to its place
// in the SMD blocks at into. The file's position is left as it was.
void ReadMgd2Batch(std::int64_t evenLane, std::int64_t first, int count, std::uint8_t* into);
