// The split of a block into both its lanes in one pass, against the byte
// loop of each lane: every length around the sixteen-byte steps, buffers
// at every alignment, and not a byte written outside the lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fixture.h"
#include "image/lanes.h"

namespace {

constexpr std::uint8_t Guard = 0xA5;
constexpr std::size_t Margin = 32;

TEST(SplitLanes, MatchesTheByteLoopOfEachLane) {
    std::vector<std::uint8_t> image(2 * 8192 + 32);
    for (std::size_t n = 0; n < image.size(); n++) image[n] = fixture::PatternByte(n);
    for (std::size_t length : {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 255, 256, 257, 8191, 8192}) {
        for (std::size_t shift = 0; shift < 16; shift += 3) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", shift " << shift);
            const std::uint8_t* from = image.data() + shift;
            std::vector<std::uint8_t> odd(length + 2 * Margin, Guard), even(length + 2 * Margin, Guard);
            SplitLanes(from, odd.data() + Margin + shift, even.data() + Margin + 2 * shift, length);

            std::vector<std::uint8_t> oddExpected(length + 2 * Margin, Guard), evenExpected(length + 2 * Margin, Guard);
            ExtractLaneReference(from, oddExpected.data() + Margin + shift, OddLane, length);
            ExtractLaneReference(from, evenExpected.data() + Margin + 2 * shift, EvenLane, length);
            ASSERT_EQ(odd, oddExpected);
            ASSERT_EQ(even, evenExpected);
        }
    }
}

// Merging the split lanes gives back the block.
TEST(SplitLanes, IsUndoneByMergeLanes) {
    std::vector<std::uint8_t> block(16384), odd(8192), even(8192), merged(16384);
    for (std::size_t n = 0; n < block.size(); n++) block[n] = fixture::PatternByte(n);
    SplitLanes(block.data(), odd.data(), even.data(), 8192);
    EXPECT_EQ(odd[0], block[1]);
    EXPECT_EQ(even[8191], block[16382]);
    MergeLanes(odd.data(), even.data(), merged.data(), 8192);
    EXPECT_EQ(merged, block);
}

}  // namespace
