// The file report of one image.
#pragma once

#include <cstdint>

#include "image/units.h"
#include "io/record_file.h"

// Prints the report of SourceFile (open): format, sizes, the cartridge
// header's fields, the memory range and the start address; then offers to
// trim an SMD image whose sizes differ. Leaves SourceFile open.
void ReportFile();

// Writes high * 256 + low as four uppercase hexadecimal digits; a value
// outside 0 to 0xFFFF shows its low 16 bits.
void WriteHexWord(std::int32_t high, std::int32_t low);

// Reads the first 512 bytes of the odd lane and of the even lane of
// SourceFile (of Format, not Unrecognised), wherever the layout keeps them,
// into OddLaneBuffer and EvenLaneBuffer; sets OddLaneRecord, EvenLaneRecord
// and ReportKind. An SMD file needs 18 records, the others one.
void ReadHeaderLanes();

// The first 512 bytes of each lane of an image, in buffers of the caller's.
struct HeaderLanes {
    std::uint8_t* Odd;         // one record: the odd lane's first bytes
    std::uint8_t* Even;        // one record: the even lane's first bytes
    std::uint8_t* Raw;         // one record: a BIN image's record 0 while it is split
    std::int64_t OddRecord = 0;   // the record read into Odd
    std::int64_t EvenRecord = 0;  // the record read into Even, where Kind is 1
    int Kind = 0;              // 1: lanes in two records, 2: one BIN record split
};

// Reads the first 512 bytes of each lane of file (open, of layout format,
// not Unrecognised) into lanes, as ReadHeaderLanes() does for SourceFile.
void ReadHeaderLanes(RecordFile& file, ImageFormat format, HeaderLanes& lanes);

// Image byte n (below 0x400) of lanes.
std::uint8_t HeaderByteOf(const HeaderLanes& lanes, int n);

// Image byte n (below 0x400) of the lanes ReadHeaderLanes read.
std::uint8_t HeaderByte(int n);
