// The SMD header: record 0 of an SMD image.
#pragma once

#include <cstdint>

constexpr int SmdBlockCountByte = 0;  // blocks that follow the header, modulo 256

// Fills header (512 bytes) as a fresh SMD header for blocks blocks.
void MakeSmdHeader(std::uint8_t* header, std::int64_t blocks);

// Writes a fresh header for Blocks to DestFile (just created, at record 0),
// by way of the first record of InBlock; DestFile is left at record 1.
void WriteSmdHeader();
