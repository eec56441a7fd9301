// Splitting an image into its lanes and merging them back is the whole work
// of the BIN conversions, so it runs sixteen bytes at a time with SSE2 where
// the machine has it; the byte loops below are the plain meaning of it.
#include "image/lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void ExtractLaneReference(const std::uint8_t* image, std::uint8_t* lane, Lane which,
                          std::size_t laneBytes) {
    for (std::size_t k = 0; k < laneBytes; k++) lane[k] = image[2 * k + which];
}

void MergeLanesReference(const std::uint8_t* odd, const std::uint8_t* even,
                         std::uint8_t* image, std::size_t laneBytes) {
    for (std::size_t k = 0; k < laneBytes; k++) {
        image[2 * k] = even[k];
        image[2 * k + 1] = odd[k];
    }
}

#if defined(__SSE2__)

namespace {

// Each 16-bit word of the image holds an even byte (low) and an odd byte
// (high); the wanted one is moved to the low half, and two registers of
// words are packed to one of bytes.
__m128i EvenBytes(__m128i words) { return _mm_and_si128(words, _mm_set1_epi16(0x00FF)); }

// The high 16 bits of word x 256 are word shifted right by 8. A shift
// would share its vector unit with the packing, and the split would wait
// on that unit; the multiply runs on another.
__m128i OddBytes(__m128i words) { return _mm_mulhi_epu16(words, _mm_set1_epi16(0x0100)); }

__m128i Load(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
void Store(std::uint8_t* at, __m128i bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes); }

}  // namespace

void ExtractLane(const std::uint8_t* image, std::uint8_t* lane, Lane which,
                 std::size_t laneBytes) {
    std::size_t k = 0;
    for (; k + 16 <= laneBytes; k += 16) {
        __m128i first = Load(image + 2 * k), second = Load(image + 2 * k + 16);
        if (which == OddLane)
            Store(lane + k, _mm_packus_epi16(OddBytes(first), OddBytes(second)));
        else
            Store(lane + k, _mm_packus_epi16(EvenBytes(first), EvenBytes(second)));
    }
    ExtractLaneReference(image + 2 * k, lane + k, which, laneBytes - k);
}

void SplitLanes(const std::uint8_t* image, std::uint8_t* odd, std::uint8_t* even,
                std::size_t laneBytes) {
    std::size_t k = 0;
    for (; k + 16 <= laneBytes; k += 16) {
        __m128i first = Load(image + 2 * k), second = Load(image + 2 * k + 16);
        Store(odd + k, _mm_packus_epi16(OddBytes(first), OddBytes(second)));
        Store(even + k, _mm_packus_epi16(EvenBytes(first), EvenBytes(second)));
    }
    ExtractLaneReference(image + 2 * k, odd + k, OddLane, laneBytes - k);
    ExtractLaneReference(image + 2 * k, even + k, EvenLane, laneBytes - k);
}

void MergeLanes(const std::uint8_t* odd, const std::uint8_t* even, std::uint8_t* image,
                std::size_t laneBytes) {
    std::size_t k = 0;
    for (; k + 16 <= laneBytes; k += 16) {
        __m128i evens = _mm_loadu_si128(reinterpret_cast<const __m128i*>(even + k));
        __m128i odds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(odd + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(image + 2 * k),
                         _mm_unpacklo_epi8(evens, odds));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(image + 2 * k + 16),
                         _mm_unpackhi_epi8(evens, odds));
    }
    MergeLanesReference(odd + k, even + k, image + 2 * k, laneBytes - k);
}

#else

void ExtractLane(const std::uint8_t* image, std::uint8_t* lane, Lane which,
                 std::size_t laneBytes) {
    ExtractLaneReference(image, lane, which, laneBytes);
}

void SplitLanes(const std::uint8_t* image, std::uint8_t* odd, std::uint8_t* even,
                std::size_t laneBytes) {
    ExtractLaneReference(image, odd, OddLane, laneBytes);
    ExtractLaneReference(image, even, EvenLane, laneBytes);
}

void MergeLanes(const std::uint8_t* odd, const std::uint8_t* even, std::uint8_t* image,
                std::size_t laneBytes) {
    MergeLanesReference(odd, even, image, laneBytes);
}

#endif
