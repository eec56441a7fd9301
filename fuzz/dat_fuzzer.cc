// The DAT reader on any text. Every input either reads or is refused with
// "line N: what is wrong", N a line the input has. A DAT that reads holds
// only what the reader promises: sizes up to 2^40, each sum empty or of its
// length in lower-case hexadecimal, a name and a size among each rom's
// attributes. Its fix DAT, of every game with every rom, reads back as the
// same games, roms and attributes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inspect/dat.h"

namespace {

void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

bool IsSum(const std::string& sum, std::size_t digits) {
    return sum.empty() || (sum.size() == digits && std::all_of(sum.begin(), sum.end(), [](char c) {
                               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                           }));
}

bool HasAttribute(const DatRom& rom, const char* name) {
    return std::any_of(rom.Attributes.begin(), rom.Attributes.end(),
                       [&](const auto& attribute) { return attribute.first == name; });
}

void CheckRead(const Dat& dat) {
    for (const DatGame& game : dat.Games) {
        Require(!game.Attributes.empty(), "a game keeps its attributes");
        for (const DatRom& rom : game.Roms) {
            Require(rom.Size >= 0 && rom.Size <= (std::int64_t{1} << 40), "size up to 2^40");
            Require(IsSum(rom.Crc32, 8) && IsSum(rom.Md5, 32) && IsSum(rom.Sha1, 40), "sums in lower-case hexadecimal");
            Require(HasAttribute(rom, "name") && HasAttribute(rom, "size"), "a rom has a name and a size");
        }
    }
}

void CheckFixDat(const Dat& dat) {
    std::vector<MissingGame> missing;
    for (const DatGame& game : dat.Games) {
        MissingGame entry{&dat, &game, {}};
        for (std::size_t rom = 0; rom < game.Roms.size(); rom++) entry.MissingRoms.push_back(rom);
        missing.push_back(entry);
    }
    Dat back;
    std::string error;
    Require(ParseDat(FixDatText(missing), back, error), "the fix DAT reads back");
    Require(back.Games.size() == dat.Games.size(), "the fix DAT holds every game");
    for (std::size_t g = 0; g < dat.Games.size(); g++) {
        const DatGame& one = dat.Games[g];
        const DatGame& other = back.Games[g];
        Require(one.Name == other.Name && one.Attributes == other.Attributes, "a game's name and attributes read back");
        Require(one.Description == other.Description, "a game's description reads back");
        Require(one.Roms.size() == other.Roms.size(), "a game's roms read back");
        for (std::size_t r = 0; r < one.Roms.size(); r++)
            Require(one.Roms[r].Attributes == other.Roms[r].Attributes && one.Roms[r].Size == other.Roms[r].Size &&
                        one.Roms[r].Sha1 == other.Roms[r].Sha1 && one.Roms[r].Status == other.Roms[r].Status,
                    "a rom reads back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Dat dat;
    std::string error;
    if (ParseDat(text, dat, error)) {
        CheckRead(dat);
        CheckFixDat(dat);
        return 0;
    }
    Require(error.rfind("line ", 0) == 0, "a fault names its line");
    long line = std::strtol(error.c_str() + 5, nullptr, 10);
    long lines = 1 + static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    Require(line >= 1 && line <= lines, "the line is one the text has");
    Require(error.find(": ", 5) != std::string::npos, "the fault says what is wrong");
    Require(dat.Games.empty(), "a DAT refused keeps no games");
    return 0;
}
