// The size a cartridge header states.
#pragma once

#include <cstdint>

// Image byte 0x1A5 holds bits 16 to 23 of the image's end address, so an
// image of n Mbit ending at n * 0x20000 - 1 holds 2n - 1 there.
constexpr int EndAddressByte = 0x1A5;

// Image bytes 0x1A4 to 0x1A7 hold the whole end address, big-endian.
constexpr int EndAddressFirstByte = 0x1A4;

// The size in Mbit stated by endByte (image byte 0x1A5), given the file's
// size in Mbit: (endByte + 1) div 2, except that a file exactly twice as
// large as stated counts as holding no surplus.
std::int64_t ActualMbitOf(std::uint8_t endByte, std::int64_t fileMbit);

// The image's length in bytes that its end address states, given image
// bytes 0x1A4 to 0x1A7: the address + 1, up to 4 GiB.
std::int64_t StatedBytesOf(std::uint8_t byte1A4, std::uint8_t byte1A5, std::uint8_t byte1A6,
                           std::uint8_t byte1A7);
