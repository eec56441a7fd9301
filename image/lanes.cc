// Splitting an image into its lanes and merging them back is the whole work
// of the BIN conversions, so it runs 32 bytes at a time with AVX2 where the
// processor has it, sixteen at a time with SSE2 elsewhere on x86-64; the
// byte loops below are the plain meaning of it.
#include "image/lanes.h"

#include "image/units.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZELMORF_AVX2 1
#endif

namespace {

// Both lanes in one loop, each pair of image bytes read before either lane
// byte is stored, so that a lane may be written over the image.
void SplitLanesByBytes(const std::uint8_t* image, std::uint8_t* odd, std::uint8_t* even,
                       std::size_t laneBytes) {
    for (std::size_t k = 0; k < laneBytes; k++) {
        std::uint8_t evenByte = image[2 * k], oddByte = image[2 * k + 1];
        even[k] = evenByte;
        odd[k] = oddByte;
    }
}

// Both lanes into the image in one loop.
void MergeLanesByBytes(const std::uint8_t* odd, const std::uint8_t* even, std::uint8_t* image,
                       std::size_t laneBytes) {
    for (std::size_t k = 0; k < laneBytes; k++) {
        image[2 * k] = even[k];
        image[2 * k + 1] = odd[k];
    }
}

}  // namespace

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

#if defined(ZELMORF_AVX2)

// A look at what the processor told the start-up code, cheap enough for
// every call.
bool HasAvx2() { return __builtin_cpu_supports("avx2"); }

// As the SSE2 split, a register of words at a time; the packing works
// within each 16-byte half of the registers, so the four 8-byte groups of
// each result are put back in order afterwards.
__attribute__((target("avx2"))) void SplitLanesAvx2(const std::uint8_t* image, std::uint8_t* odd,
                                                     std::uint8_t* even, std::size_t laneBytes) {
    const __m256i low = _mm256_set1_epi16(0x00FF), high = _mm256_set1_epi16(0x0100);
    std::size_t k = 0;
    for (; k + 32 <= laneBytes; k += 32) {
        __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + 2 * k));
        __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + 2 * k + 32));
        __m256i evens = _mm256_packus_epi16(_mm256_and_si256(first, low), _mm256_and_si256(second, low));
        __m256i odds = _mm256_packus_epi16(_mm256_mulhi_epu16(first, high), _mm256_mulhi_epu16(second, high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + k), _mm256_permute4x64_epi64(evens, 0xD8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + k), _mm256_permute4x64_epi64(odds, 0xD8));
    }
    SplitLanesByBytes(image + 2 * k, odd + k, even + k, laneBytes - k);
}

// Interleaving works within each 16-byte half of a register, so the halves
// of the two results are put back in order afterwards.
__attribute__((target("avx2"))) void MergeLanesAvx2(const std::uint8_t* odd, const std::uint8_t* even,
                                                     std::uint8_t* image, std::size_t laneBytes) {
    std::size_t k = 0;
    for (; k + 32 <= laneBytes; k += 32) {
        __m256i evens = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(even + k));
        __m256i odds = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(odd + k));
        __m256i low = _mm256_unpacklo_epi8(evens, odds), high = _mm256_unpackhi_epi8(evens, odds);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(image + 2 * k),
                            _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(image + 2 * k + 32),
                            _mm256_permute2x128_si256(low, high, 0x31));
    }
    MergeLanesByBytes(odd + k, even + k, image + 2 * k, laneBytes - k);
}

#endif

}  // namespace

void SplitLanes(const std::uint8_t* image, std::uint8_t* odd, std::uint8_t* even,
                std::size_t laneBytes) {
#if defined(ZELMORF_AVX2)
    if (HasAvx2()) return SplitLanesAvx2(image, odd, even, laneBytes);
#endif
    std::size_t k = 0;
    for (; k + 16 <= laneBytes; k += 16) {
        __m128i first = Load(image + 2 * k), second = Load(image + 2 * k + 16);
        Store(odd + k, _mm_packus_epi16(OddBytes(first), OddBytes(second)));
        Store(even + k, _mm_packus_epi16(EvenBytes(first), EvenBytes(second)));
    }
    SplitLanesByBytes(image + 2 * k, odd + k, even + k, laneBytes - k);
}

void MergeLanes(const std::uint8_t* odd, const std::uint8_t* even, std::uint8_t* image,
                std::size_t laneBytes) {
#if defined(ZELMORF_AVX2)
    if (HasAvx2()) return MergeLanesAvx2(odd, even, image, laneBytes);
#endif
    std::size_t k = 0;
    for (; k + 16 <= laneBytes; k += 16) {
        __m128i evens = _mm_loadu_si128(reinterpret_cast<const __m128i*>(even + k));
        __m128i odds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(odd + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(image + 2 * k),
                         _mm_unpacklo_epi8(evens, odds));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(image + 2 * k + 16),
                         _mm_unpackhi_epi8(evens, odds));
    }
    MergeLanesByBytes(odd + k, even + k, image + 2 * k, laneBytes - k);
}

#else

void SplitLanes(const std::uint8_t* image, std::uint8_t* odd, std::uint8_t* even,
                std::size_t laneBytes) {
    SplitLanesByBytes(image, odd, even, laneBytes);
}

void MergeLanes(const std::uint8_t* odd, const std::uint8_t* even, std::uint8_t* image,
                std::size_t laneBytes) {
    MergeLanesByBytes(odd, even, image, laneBytes);
}

#endif

// Each block's two lanes come from, or go to, the same 8 KiB of the block's
// image bytes, so that the source of the one block may stand half a block
// further on than its result and every byte is read before it is written
// over.
void SplitBlocks(const std::uint8_t* image, std::uint8_t* blocks, int count) {
    for (int b = 0; b < count; b++) {
        std::size_t at = static_cast<std::size_t>(b) * BlockSize;
        SplitLanes(image + at, blocks + at, blocks + at + LaneHalfSize, LaneHalfSize);
    }
}

void MergeBlocks(const std::uint8_t* blocks, std::uint8_t* image, int count) {
    for (int b = 0; b < count; b++) {
        std::size_t at = static_cast<std::size_t>(b) * BlockSize;
        MergeLanes(blocks + at, blocks + at + LaneHalfSize, image + at, LaneHalfSize);
    }
}
