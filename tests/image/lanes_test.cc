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

// In place: the odd lane written over the image it comes from, and the image
// written over the even lane that is its second half.
TEST(LaneMoves, InPlaceGiveWhatTheyGiveApart) {
    for (std::size_t length : LaneLengths) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> image(2 * length);
        for (std::size_t n = 0; n < image.size(); n++) image[n] = fixture::PatternByte(n);
        std::vector<std::uint8_t> odd(length), even(length);
        SplitLanes(image.data(), odd.data(), even.data(), length);

        std::vector<std::uint8_t> splitInPlace = image, evenApart(length);
        SplitLanes(splitInPlace.data(), splitInPlace.data(), evenApart.data(), length);
        EXPECT_TRUE(std::equal(odd.begin(), odd.end(), splitInPlace.begin()));
        EXPECT_EQ(evenApart, even);

        std::vector<std::uint8_t> mergedInPlace(2 * length, 0xA5);
        std::copy(even.begin(), even.end(), mergedInPlace.begin() + static_cast<std::ptrdiff_t>(length));
        MergeLanes(odd.data(), mergedInPlace.data() + length, mergedInPlace.data(), length);
        EXPECT_EQ(mergedInPlace, image);
    }
}

// Blocks turned into SMD blocks and back in place; the block after them is
// left alone.
TEST(LaneMoves, BlocksInPlaceAreSmdBlocksByTheDefinition) {
    const std::size_t block = 16384, half = 8192;
    for (int count : {1, 3}) {
        SCOPED_TRACE(count);
        std::vector<std::uint8_t> image((count + 1) * block);
        for (std::size_t n = 0; n < image.size(); n++) image[n] = fixture::PatternByte(n);
        std::vector<std::uint8_t> blocks = image;
        SplitBlocks(blocks.data(), count);
        for (std::size_t b = 0; b < static_cast<std::size_t>(count); b++) {
            for (std::size_t k = 0; k < half; k++) {
                ASSERT_EQ(blocks[b * block + k], image[b * block + 2 * k + 1]) << b << ", odd " << k;
                ASSERT_EQ(blocks[b * block + half + k], image[b * block + 2 * k]) << b << ", even " << k;
            }
        }
        auto after = static_cast<std::ptrdiff_t>(count * block);
        EXPECT_TRUE(std::equal(blocks.begin() + after, blocks.end(), image.begin() + after));
        MergeBlocks(blocks.data(), count);
        EXPECT_EQ(blocks, image);
    }
}

}  // namespace
