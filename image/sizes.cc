#include "image/sizes.h"

std::int64_t ActualMbitOf(std::uint8_t endByte, std::int64_t fileMbit) {
    std::int64_t actual = (endByte + 1) / 2;
    // The half rule: a file exactly twice the stated size holds no surplus.
    if (fileMbit == 2 * actual) actual = fileMbit;
    return actual;
}
