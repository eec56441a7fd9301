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

void ExtractLane(const std::uint8_t* image, std::uint8_t* lane, Lane which,
                 std::size_t laneBytes) {
    std::size_t k = 0;
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (; k + 16 <= laneBytes; k += 16) {
        // Each 16-bit word holds an even byte (low) and an odd byte (high);
        // keep the wanted one in the low half and pack the words to bytes.
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + 2 * k));
        __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + 2 * k + 16));
        if (which == OddLane) {
            first = _mm_srli_epi16(first, 8);
            second = _mm_srli_epi16(second, 8);
        } else {
            first = _mm_and_si128(first, lowBytes);
            second = _mm_and_si128(second, lowBytes);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lane + k), _mm_packus_epi16(first, second));
    }
    ExtractLaneReference(image + 2 * k, lane + k, which, laneBytes - k);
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

void MergeLanes(const std::uint8_t* odd, const std::uint8_t* even, std::uint8_t* image,
                std::size_t laneBytes) {
    MergeLanesReference(odd, even, image, laneBytes);
}

#endif
