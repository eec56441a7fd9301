// The two byte lanes of an image: the odd lane holds the image bytes at odd
// offsets (lane byte k is image byte 2k + 1), the even lane those at even
// offsets (lane byte k is image byte 2k).
#pragma once

#include <cstddef>
#include <cstdint>

enum Lane : int { EvenLane = 0, OddLane = 1 };

// odd[k] := image[2k + 1] and even[k] := image[2k] for k below laneBytes:
// both lanes in one pass over the image. A lane may be written over the
// image where it starts at or before the image: no image byte is written
// over before it has been read.
void SplitLanes(const std::uint8_t* image, std::uint8_t* odd, std::uint8_t* even,
                std::size_t laneBytes);

// image[2k + 1] := odd[k] and image[2k] := even[k] for k below laneBytes.
// The image may be written over its lanes where each lane starts at least
// laneBytes after the image: no lane byte is written over before it has been
// read.
void MergeLanes(const std::uint8_t* odd, const std::uint8_t* even, std::uint8_t* image,
                std::size_t laneBytes);

// count 16 KiB blocks one after another. SplitBlocks turns the blocks of
// image bytes at image into SMD blocks at blocks, each its odd lane followed
// by its even lane; MergeBlocks turns SMD blocks back into image bytes. Both
// may move the blocks in place where the source stands half a block, 8 KiB,
// further on than the result.
void SplitBlocks(const std::uint8_t* image, std::uint8_t* blocks, int count);
void MergeBlocks(const std::uint8_t* blocks, std::uint8_t* image, int count);
