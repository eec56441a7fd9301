// The lane moves byte by byte, as their definition reads: the measure the
// fast moves of the program are held to by the tests and timed against by
// the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/lanes.h"

// One lane of the image: lane[k] := image[2k + which] for k below laneBytes.
void ExtractLaneReference(const std::uint8_t* image, std::uint8_t* lane, Lane which,
                          std::size_t laneBytes);

// image[2k + 1] := odd[k] and image[2k] := even[k] for k below laneBytes.
void MergeLanesReference(const std::uint8_t* odd, const std::uint8_t* even,
                         std::uint8_t* image, std::size_t laneBytes);
