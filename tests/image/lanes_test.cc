// The lane moves against their definition (lane byte k of the odd lane is
// image byte 2k + 1, of the even lane image byte 2k) and against the byte
// loops, for lengths that are no multiple of the vector width, for every
// alignment, and with each buffer ending right at an unreadable page, so
// that a read or write one byte past the end is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fixture.h"
#include "image/lanes.h"
#include "lane_reference.h"

namespace {

const std::size_t LaneLengths[] = {0,  1,  2,  7,   15,  16,  17,   31,  32,
                                   33, 47, 48, 63, 255, 256, 257, 8191, 8192};

// Memory whose usable part ends where an inaccessible page begins.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(std::size_t size) {
        std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (size + page - 1) / page * page;
        total_ = usable_ + page;
        void* memory = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::runtime_error("mmap");
        base_ = static_cast<std::uint8_t*>(memory);
        if (mprotect(base_ + usable_, page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    }
    ~GuardedBuffer() { munmap(base_, total_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // The last size bytes before the guard page.
    std::uint8_t* End(std::size_t size) { return base_ + usable_ - size; }

  private:
    std::uint8_t* base_ = nullptr;
    std::size_t usable_ = 0;
    std::size_t total_ = 0;
};

// The byte loop that the split is held to, against the definition.
TEST(ExtractLaneReference, MatchesTheDefinition) {
    std::vector<std::uint8_t> image(2 * 8192 + 64);
    for (std::size_t n = 0; n < image.size(); n++) image[n] = fixture::PatternByte(n);
    for (std::size_t length : LaneLengths) {
        for (std::size_t from = 0; from < 16; from += 3) {
            for (std::size_t to = 0; to < 16; to += 5) {
                for (Lane which : {OddLane, EvenLane}) {
                    SCOPED_TRACE(testing::Message() << "length " << length << ", image +" << from
                                                    << ", lane +" << to << ", lane " << which);
                    std::vector<std::uint8_t> lane(length + 32, 0xA5);
                    ExtractLaneReference(image.data() + from, lane.data() + to, which, length);
                    for (std::size_t k = 0; k < length; k++)
                        ASSERT_EQ(lane[to + k], image[from + 2 * k + (which == OddLane ? 1 : 0)]) << k;
                    for (std::size_t k = 0; k < to; k++) ASSERT_EQ(lane[k], 0xA5) << "before, " << k;
                    for (std::size_t k = to + length; k < lane.size(); k++)
                        ASSERT_EQ(lane[k], 0xA5) << "after, " << k;
                }
            }
        }
    }
}

TEST(MergeLanes, MatchesTheDefinitionAndTheByteLoop) {
    std::vector<std::uint8_t> odd(8192 + 32), even(8192 + 32);
    for (std::size_t k = 0; k < odd.size(); k++) {
        odd[k] = fixture::PatternByte(2 * k + 1);
        even[k] = fixture::PatternByte(2 * k);
    }
    for (std::size_t length : LaneLengths) {
        for (std::size_t from = 0; from < 16; from += 3) {
            for (std::size_t to = 0; to < 16; to += 5) {
                SCOPED_TRACE(testing::Message() << "length " << length << ", lanes +" << from
                                                << ", image +" << to);
                std::vector<std::uint8_t> image(2 * length + 48, 0xA5), reference(2 * length + 48, 0xA5);
                MergeLanes(odd.data() + from, even.data() + from + 1, image.data() + to, length);
                MergeLanesReference(odd.data() + from, even.data() + from + 1, reference.data() + to,
                                    length);
                EXPECT_EQ(image, reference);
                for (std::size_t k = 0; k < length; k++) {
                    ASSERT_EQ(image[to + 2 * k + 1], odd[from + k]) << k;
                    ASSERT_EQ(image[to + 2 * k], even[from + 1 + k]) << k;
                }
                for (std::size_t n = 0; n < to; n++) ASSERT_EQ(image[n], 0xA5) << "before, " << n;
                for (std::size_t n = to + 2 * length; n < image.size(); n++)
                    ASSERT_EQ(image[n], 0xA5) << "after, " << n;
            }
        }
    }
}

// A move that touches one byte beyond its buffers ends the test with SIGSEGV.
TEST(LaneMoves, StayWithinTheirBuffers) {
    for (std::size_t length : LaneLengths) {
        SCOPED_TRACE(length);
        GuardedBuffer imageMemory(2 * length), oddMemory(length), evenMemory(length);
        std::uint8_t* image = imageMemory.End(2 * length);
        std::uint8_t* odd = oddMemory.End(length);
        std::uint8_t* even = evenMemory.End(length);
        for (std::size_t n = 0; n < 2 * length; n++) image[n] = fixture::PatternByte(n);

        SplitLanes(image, odd, even, length);
        std::vector<std::uint8_t> original(image, image + 2 * length);
        std::memset(image, 0, 2 * length);
        MergeLanes(odd, even, image, length);
        EXPECT_TRUE(std::equal(original.begin(), original.end(), image));
    }
}

// In place: the lanes written over the image they come from, the odd lane
// starting where the image does or a lane's length before it with the even
// lane at the image; the image written over lanes that start a lane's length
// after it.
TEST(LaneMoves, InPlaceGiveWhatTheyGiveApart) {
    for (std::size_t length : LaneLengths) {
        SCOPED_TRACE(length);
        auto lane = static_cast<std::ptrdiff_t>(length);
        std::vector<std::uint8_t> image(2 * length);
        for (std::size_t n = 0; n < image.size(); n++) image[n] = fixture::PatternByte(n);
        std::vector<std::uint8_t> odd(length), even(length);
        SplitLanes(image.data(), odd.data(), even.data(), length);

        std::vector<std::uint8_t> over = image, evenApart(length);
        SplitLanes(over.data(), over.data(), evenApart.data(), length);
        EXPECT_TRUE(std::equal(odd.begin(), odd.end(), over.begin())) << "the odd lane at the image";
        EXPECT_EQ(evenApart, even);

        std::vector<std::uint8_t> shifted(3 * length, 0xA5);
        std::copy(image.begin(), image.end(), shifted.begin() + lane);
        SplitLanes(shifted.data() + length, shifted.data(), shifted.data() + length, length);
        EXPECT_TRUE(std::equal(odd.begin(), odd.end(), shifted.begin())) << "the odd lane before the image";
        EXPECT_TRUE(std::equal(even.begin(), even.end(), shifted.begin() + lane)) << "the even lane at it";

        std::vector<std::uint8_t> merged(3 * length, 0xA5);
        std::copy(odd.begin(), odd.end(), merged.begin() + lane);
        std::copy(even.begin(), even.end(), merged.begin() + 2 * lane);
        MergeLanes(merged.data() + length, merged.data() + 2 * length, merged.data(), length);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), merged.begin())) << "the image before its lanes";
    }
}

// Blocks turned into SMD blocks and back, apart and in place with the source
// half a block further on; nothing beyond the result is touched.
TEST(LaneMoves, BlocksAreSmdBlocksByTheDefinition) {
    const std::size_t block = 16384, half = 8192;
    for (int count : {1, 3}) {
        for (std::size_t from : {half, 4 * block}) {
            SCOPED_TRACE(testing::Message() << count << " blocks, source at +" << from);
            std::size_t size = static_cast<std::size_t>(count) * block;
            std::vector<std::uint8_t> image(size);
            for (std::size_t n = 0; n < size; n++) image[n] = fixture::PatternByte(n);
            std::vector<std::uint8_t> smd(size);
            for (std::size_t b = 0; b < size; b += block) {
                for (std::size_t k = 0; k < half; k++) {
                    smd[b + k] = image[b + 2 * k + 1];
                    smd[b + half + k] = image[b + 2 * k];
                }
            }
            std::vector<std::uint8_t> memory(from + size + block, 0xA5);
            std::copy(image.begin(), image.end(), memory.begin() + static_cast<std::ptrdiff_t>(from));
            SplitBlocks(memory.data() + from, memory.data(), count);
            EXPECT_TRUE(std::equal(smd.begin(), smd.end(), memory.begin())) << "split";
            if (from >= size) {
                EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin() + static_cast<std::ptrdiff_t>(from)))
                    << "a source apart is left as it was";
            }

            std::fill(memory.begin(), memory.end(), 0xA5);
            std::copy(smd.begin(), smd.end(), memory.begin() + static_cast<std::ptrdiff_t>(from));
            MergeBlocks(memory.data() + from, memory.data(), count);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin())) << "merged";
            std::size_t untouched = from + size;
            EXPECT_TRUE(std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(untouched), memory.end(),
                                    [](std::uint8_t b) { return b == 0xA5; }));
        }
    }
}

// The split of a block into both its lanes in one pass, against the byte
// loop of each lane: every length around the sixteen-byte steps, buffers at
// every alignment, and not a byte written outside the lanes.
TEST(SplitLanes, MatchesTheByteLoopOfEachLane) {
    constexpr std::uint8_t Guard = 0xA5;
    constexpr std::size_t Margin = 32;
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
