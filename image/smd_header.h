// The SMD header: record 0 of an SMD image.
#pragma once

#include <cstdint>

constexpr int SmdBlockCountByte = 0;  // blocks that follow the header, modulo 256

// Fills header (512 bytes) as a fresh SMD header for blocks blocks. A
// conversion to SMD makes it at the front of its batch buffer, where it
// goes out with the first write of the result's blocks (see WriteSmdBatch).
void MakeSmdHeader(std::uint8_t* header, std::int64_t blocks);
