// The fresh SMD header: the block count modulo 256 in byte 0, the file type
// 0x03 in byte 1, 0xAA 0xBB 0x06 in bytes 8 to 10, zeros everywhere else.
#include <gtest/gtest.h>

#include <cstring>

#include "image/smd_header.h"
#include "io/record_file.h"

namespace {

// The header for blocks, byte by byte.
void ExpectHeader(const std::uint8_t* header, std::int64_t blocks) {
    for (int k = 0; k < RecordSize; k++) {
        std::uint8_t expected = 0x00;
        if (k == 0) expected = static_cast<std::uint8_t>(blocks % 256);
        if (k == 1) expected = 0x03;
        if (k == 8) expected = 0xAA;
        if (k == 9) expected = 0xBB;
        if (k == 10) expected = 0x06;
        EXPECT_EQ(header[k], expected) << "byte " << k << " for " << blocks << " blocks";
    }
}

const std::int64_t BlockCounts[] = {40, 256, 0, 1, 64, 255, 257, 320, 1024, 65536 + 40};

TEST(MakeSmdHeader, BytesForEachBlockCount) {
    for (std::int64_t blocks : BlockCounts) {
        std::uint8_t header[RecordSize];
        std::memset(header, 0xEE, sizeof header);  // what was there before
        MakeSmdHeader(header, blocks);
        ExpectHeader(header, blocks);
    }
}

TEST(MakeSmdHeader, ByteZeroForFortyAndTwoHundredFiftySixBlocks) {
    std::uint8_t header[RecordSize];
    MakeSmdHeader(header, 40);
    EXPECT_EQ(header[0], 0x28);
    MakeSmdHeader(header, 256);
    EXPECT_EQ(header[0], 0x00);
}

}  // namespace
