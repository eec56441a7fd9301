// The size a cartridge header states: image byte 0x1A5 holds bits 16 to 23
// of the end address, (b + 1) div 2 Mbit, and a file exactly twice that
// size counts as holding no surplus.
#include <gtest/gtest.h>

#include "image/sizes.h"

namespace {

struct SizeCase {
    int EndByte;
    std::int64_t FileMbit;
    std::int64_t Expected;
};

TEST(ActualMbitOf, RuleAndHalfRule) {
    const SizeCase cases[] = {
        // The rule alone: the file's size is none of the stated one's doubles.
        {0x07, 3, 4},
        {0x09, 3, 5},
        {0x3F, 3, 32},
        {0x00, 3, 0},
        {0xFF, 3, 128},
        {0x08, 3, 4},  // (8 + 1) div 2
        {0x01, 3, 1},
        {0x02, 3, 1},
        {0xFE, 3, 127},
        // The half rule: exactly twice the stated size.
        {0x07, 8, 8},
        {0x09, 8, 5},    // three Mbit of surplus
        {0x07, 9, 4},
        {0x00, 0, 0},
        {0x01, 2, 2},
        {0x08, 8, 8},    // 4 stated
        {0x3F, 64, 64},
        {0xFF, 256, 256},  // a 32 MiB file, counted whole
        {0xFF, 255, 128},
        {0x07, 4, 4},    // sizes equal stay equal
        {0x09, 10, 10},
        {0x09, 11, 5},
        {0x00, 1, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "b = " << c.EndByte << ", FileMbit = " << c.FileMbit);
        EXPECT_EQ(ActualMbitOf(static_cast<std::uint8_t>(c.EndByte), c.FileMbit), c.Expected);
    }
}

// An image of n Mbit that ends at n * 0x20000 - 1 states n, for every n the
// byte can hold, in a file of its own size and in one of twice its size.
TEST(ActualMbitOf, EndAddressOfAWholeImageGivesItsSize) {
    for (std::int64_t n = 1; n <= 128; n++) {
        std::uint32_t end = static_cast<std::uint32_t>(n * 0x20000 - 1);
        auto endByte = static_cast<std::uint8_t>(end >> 16);
        EXPECT_EQ(ActualMbitOf(endByte, n), n) << n;
        EXPECT_EQ(ActualMbitOf(endByte, 2 * n), 2 * n) << n;
        EXPECT_EQ(ActualMbitOf(endByte, 2 * n + 1), n) << n;
    }
}

}  // namespace
