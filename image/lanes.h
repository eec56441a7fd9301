// The two byte lanes of an image: the odd lane holds the image bytes at odd
// offsets (lane byte k is image byte 2k + 1), the even lane those at even
// offsets (lane byte k is image byte 2k).
#pragma once

#include <cstddef>
#include <cstdint>

enum Lane : int { EvenLane = 0, OddLane = 1 };

// odd[k] := image[2k + 1] and even[k] := image[2k] for k below laneBytes:
// both lanes in one pass over the image. odd may be image itself: no image
// byte is overwritten before it has been read.
void SplitLanes(const std::uint8_t* image, std::uint8_t* odd, std::uint8_t* even,
                std::size_t laneBytes);

// image[2k + 1] := odd[k] and image[2k] := even[k] for k below laneBytes.
// even may be the image's own second half, image + laneBytes: no even byte
// is overwritten before it has been read.
void MergeLanes(const std::uint8_t* odd, const std::uint8_t* even, std::uint8_t* image,
                std::size_t laneBytes);

// Blocks in place, count 16 KiB blocks one after another: SplitBlocks turns
// each block's image bytes into its odd lane followed by its even lane, as an
// SMD block holds them; MergeBlocks turns such a block back into the image.
void SplitBlocks(std::uint8_t* blocks, int count);
void MergeBlocks(std::uint8_t* blocks, int count);

// The moves byte by byte, as the measure of the fast ones: one lane of the
// image (lane[k] := image[2k + which] for k below laneBytes), and the merge.
void ExtractLaneReference(const std::uint8_t* image, std::uint8_t* lane, Lane which,
                          std::size_t laneBytes);
void MergeLanesReference(const std::uint8_t* odd, const std::uint8_t* even,
                         std::uint8_t* image, std::size_t laneBytes);
