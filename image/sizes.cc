#include "image/sizes.h"

std::int64_t ActualMbitOf(std::uint8_t endByte, std::int64_t fileMbit) {
    std::int64_t actual = (endByte + 1) / 2;
    // The half rule: a file exactly twice the stated size holds no surplus.
    if (fileMbit == 2 * actual) actual = fileMbit;
    return actual;
}

std::int64_t StatedBytesOf(std::uint8_t byte1A4, std::uint8_t byte1A5, std::uint8_t byte1A6,
                           std::uint8_t byte1A7) {
    std::int64_t end = (std::int64_t{byte1A4} << 24) | (std::int64_t{byte1A5} << 16) |
                       (std::int64_t{byte1A6} << 8) | std::int64_t{byte1A7};
    return end + 1;
}
