// The units of a cartridge image. Every file position, size and transfer is
// counted in 512-byte records; a block of 16 KiB holds 8 KiB of each byte
// lane; every size shown to the user is in Mbit.
#pragma once

#include <cstdint>

#include "io/record_file.h"

constexpr int LaneHalfRecords = 16;                          // one lane's share of a block
constexpr int BlockRecords = 32;                             // the unit of conversion
constexpr int BlockSize = BlockRecords * RecordSize;         // 16,384 bytes
constexpr int LaneHalfSize = LaneHalfRecords * RecordSize;   // 8,192 bytes
constexpr int BatchBlocks = 32;                              // blocks per transfer
constexpr int BatchRecords = BatchBlocks * BlockRecords;
constexpr int BatchSize = BatchBlocks * BlockSize;           // 524,288 bytes
constexpr int MbitRecords = 256;                             // 131,072 bytes, 8 blocks
constexpr int MbitBlocks = MbitRecords / BlockRecords;

using RecordBuffer = std::uint8_t[RecordSize];

// The layout of an image file, as DetectFormat classifies it.
enum ImageFormat : std::int16_t {
    Unrecognised = -1,
    Mgd2 = 0,  // the odd lane, then the even lane
    Smd = 1,   // a header record, then blocks of odd-lane half and even-lane half
    Bin = 2,   // the image as it is
};
