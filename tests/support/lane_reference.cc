/*
 * Splits an interleaved image into its byte lanes and joins two lanes again, a byte at a time; the
 * image spans 2 * laneBytes bytes.
 */
#include "lane_reference.h"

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
