// Cartridge images built in code, and the three layouts read straight from
// their byte-for-byte definition, independently of the program's own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t Mbit = 131072;
constexpr std::size_t Block = 16384;
constexpr std::size_t Record = 512;

// The cartridge header fields an image gets; each text is padded with blanks
// (or cut) to its field's length.
struct Cartridge {
    std::string Machine = "SEGA MEGA DRIVE ";
    std::string Copyright = "(C)T-00 ";
    std::string Date = "1994.JAN";
    std::string Name1 = "ZELMORF TEST CARTRIDGE";
    std::string Name2 = "ZELMORF TEST CARTRIDGE OVERSEAS";
    std::string Serial = "GM 00000000-00";
    std::uint32_t Start = 0x00000000;     // memory range start, image bytes 0x1A0 to 0x1A3
    std::uint32_t End = 0x0007FFFF;       // memory range end, image bytes 0x1A4 to 0x1A7
    std::uint32_t Jump = 0x00000200;      // start address, image bytes 4 to 7
};

// The byte an image holds at offset n before any header is put in: a hash of
// n, so that a byte moved to another place is almost always caught.
std::uint8_t PatternByte(std::size_t n);

// An image of size bytes: the pattern, with the cartridge's fields written in.
Bytes MakeImage(std::size_t size, const Cartridge& cartridge = {});

// The end address of a game of mbit Mbit that starts at 0.
std::uint32_t EndOf(std::size_t mbit);

// Writes a big-endian 32-bit value at image offset at.
void PutLong(Bytes& image, std::size_t at, std::uint32_t value);

// Layouts. An MGD2 file of L bytes holds the odd lane from byte 0 and the
// even lane from byte L div 2 (of an odd L one byte longer); an SMD image's
// length must be a whole number of blocks, and trailing bytes can be
// appended to the result afterwards.
Bytes ToMgd2(const Bytes& image);
Bytes ToSmd(const Bytes& image);            // with a fresh header for its block count
Bytes FromMgd2(const Bytes& file);
Bytes FromSmd(const Bytes& file);           // header dropped, blocks only
Bytes SmdHeader(std::size_t blocks);        // a fresh header record

// Files.
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
std::int64_t FileSize(const std::string& path);  // -1 when there is no such file
std::vector<std::string> NamesIn(const std::string& folder);  // its entries' names, sorted

}  // namespace fixture
