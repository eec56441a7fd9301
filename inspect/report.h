// The file report of one image.
#pragma once

#include <cstdint>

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

// Image byte n (below 0x400) of the lanes ReadHeaderLanes read.
std::uint8_t HeaderByte(int n);
