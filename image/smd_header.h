// The SMD header: record 0 of an SMD image.
#pragma once

#include <cstdint>

constexpr int SmdBlockCountByte = 0;  // blocks that follow the header, modulo 256

// Fills header (512 bytes) as a fresh SMD header for blocks blocks.
void MakeSmdHeader(std::uint8_t* header, std::int64_t blocks);

// Makes a fresh header for Blocks the first record of the SMD result: it
// waits at the front of Batch and goes out with the first write of the
// result's blocks (see WriteSmdBatch).
void WriteSmdHeader();
