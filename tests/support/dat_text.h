// DAT texts built in code, in the form the dump groups publish theirs: a
// header, then one game element a cartridge, its description and its roms
// with size, crc, md5 and sha1. Header-only, so that the tests of both
// builds, the benchmark and the fuzz seeds share it without the test kit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace dat_text {

// Hexadecimal digits, count of them, drawn from seed: the same seed gives
// the same digits.
inline std::string HexDigits(std::uint64_t seed, int count) {
    std::string digits;
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int k = 0; k < count; k++) {
        state ^= state >> 29;
        state *= 0xBF58476D1CE4E5B9ull;
        state ^= state >> 32;
        digits += "0123456789abcdef"[state & 15];
    }
    return digits;
}

// A rom line of the published form, with size and sums drawn from number.
inline std::string RomLine(const std::string& name, std::int64_t size, std::uint64_t number,
                           const std::string& more = "") {
    return "\t\t<rom name=\"" + name + "\" size=\"" + std::to_string(size) + "\" crc=\"" +
           HexDigits(number, 8) + "\" md5=\"" + HexDigits(number + 1, 32) + "\" sha1=\"" +
           HexDigits(number + 2, 40) + "\"" + more + "/>\n";
}

// A DAT of games games: every tenth of two roms, every third verified, names
// as long as the published ones, an entity in every seventh.
inline std::string ManyGames(int games) {
    std::string text =
        "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Zelmorf Test Machine</name>\n"
        "\t\t<description>Zelmorf Test Machine</description>\n\t\t<version>20270101-000000</version>\n"
        "\t</header>\n";
    for (int g = 0; g < games; g++) {
        char name[96];
        std::snprintf(name, sizeof name, "Test Cartridge %06d %s(Europe) (Rev %d)", g,
                      g % 7 == 0 ? "&amp; Friends " : "", g % 3);
        text += "\t<game name=\"" + std::string(name) + "\">\n\t\t<description>" + name + "</description>\n";
        std::string status = g % 3 == 0 ? " status=\"verified\"" : "";
        std::int64_t size = std::int64_t{131072} << (g % 5);
        text += RomLine(std::string(name) + ".md", size, static_cast<std::uint64_t>(g) * 4, status);
        if (g % 10 == 0)
            text += RomLine(std::string(name) + " (Lock-On).md", 262144, static_cast<std::uint64_t>(g) * 4 + 3);
        text += "\t</game>\n";
    }
    return text + "</datafile>\n";
}

}  // namespace dat_text
