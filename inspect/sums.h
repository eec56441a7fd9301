// The sums of a game image: CRC-32, MD5 and SHA-1 (from libgcrypt, which
// uses the processor's instructions for them where it has them) and the
// cartridge's own checksum, the 16-bit sum of the big-endian words from
// image byte 0x200 on. Three threads take in every batch side by side, one
// sum each (the checksum rides with the CRC-32, the quickest), so the
// slowest of them sets the pace, and the caller reads the next batches into
// buffers of the sums' own meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/units.h"

// A buffer for the sums holds a batch and half a block more, as a merge in
// place needs (see MergeBlocks).
constexpr std::size_t SumsBufferSize = BatchSize + LaneHalfSize;

// The sums of an image's first Length bytes, as lower-case hexadecimal.
struct ImageSums {
    std::int64_t Length = 0;
    std::string Crc32;
    std::string Md5;
    std::string Sha1;
    std::uint16_t Checksum = 0;  // the cartridge checksum of the bytes from 0x200 on
};

// One image's sums under way, with its ring of buffers, its digests and its
// three threads; each holds one image at a time.
struct Sums;

// Readies libgcrypt (once per process) and makes a new record with its three
// threads, which live as long as the process.
Sums* StartSums();

// Starts the sums of a new image, at its byte 0. cuts are lengths, each
// above the one before, at which the sums of the bytes before are kept as
// well, in the same pass: each sum's state is copied there.
void BeginSums(Sums& sums, const std::vector<std::int64_t>& cuts = {});

// The buffer for the next batch, of SumsBufferSize bytes, once the threads
// are done with what it held: the caller fills it and hands it over by
// AddToSums before it asks for another.
std::uint8_t* NextSumsBuffer(Sums& sums);

// Hands length bytes, the image's next ones, to the threads and returns at
// once; bytes lie in the buffer NextSumsBuffer gave last.
void AddToSums(Sums& sums, const std::uint8_t* bytes, std::size_t length);

// Waits for the last batch and gives the sums at each cut that the bytes
// handed over since BeginSums reached, in the cuts' order, and last those
// of all of them.
std::vector<ImageSums> EndSums(Sums& sums);
