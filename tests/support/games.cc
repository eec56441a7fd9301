#include "games.h"

#include <stdexcept>

namespace fixture {

Bytes Game(std::size_t blocks) {
    // An SMD file of n blocks is n div 8 Mbit. Image byte 0x1A5 (bits 16 to
    // 23 of the end address) is 2m - 1 for a game of m Mbit, and 0 gives 0.
    std::size_t mbit = blocks / 8;
    if (mbit > 128) throw std::invalid_argument("the header states at most 128 Mbit");
    Cartridge cartridge;
    cartridge.End = mbit == 0 ? 0x0000FFFF : EndOf(mbit);
    return MakeImage(blocks * Block, cartridge);
}

Bytes PaddedGame() {
    Cartridge cartridge;
    cartridge.End = EndOf(1);
    return MakeImage(3 * Mbit, cartridge);
}

Bytes WithTail(Bytes bytes, std::size_t count) {
    // Taken from far beyond any image the tests build, so that a tail read
    // by mistake shows up as bytes that belong nowhere.
    for (std::size_t k = 0; k < count; k++) bytes.push_back(PatternByte(0x40000000 + k));
    return bytes;
}

}  // namespace fixture
