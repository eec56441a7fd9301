// Format detection: which of the three layouts a source file has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/units.h"
#include "io/record_file.h"

// The record that holds the first 512 bytes of the odd lane in an image of
// format: record 0 in MGD2 (the odd lane comes first), record 1 in SMD (the
// first block's odd-lane half, after the header). In BIN record 0 holds the
// image's first bytes, both lanes in turn.
std::int64_t ProbeRecord(ImageFormat format);

// The layout's name as the check and the conversions of a collection show
// it: "MGD2", "SMD" or "BIN"; nullptr for Unrecognised.
const char* LayoutName(ImageFormat format);

// The layout of a file of records whole records whose probe record (at
// ProbeRecord of the layout its record count gives) holds probe.
ImageFormat FormatOfProbe(std::int64_t records, const std::uint8_t* probe);

// The layout of file (open, of records whole records, at least 2): reads
// its probe record into probe (one record) and leaves the file at record 0.
ImageFormat DetectFormat(RecordFile& file, std::int64_t records, std::uint8_t* probe);

// A file's first two records, or all of a shorter file: what a collection
// form tells an image's layout by, and an archive by its signature.
struct FirstBytes {
    std::uint8_t Bytes[2 * RecordSize];
    std::size_t Size = 0;
};

// The layout of a file of a collection (open, of bytes bytes), as
// DetectFormat tells it where the file has the records for it and it tells
// one; otherwise BIN where record 0 holds the cartridge header where a BIN
// keeps it ("SEGA" at byte 0x100), whatever the file's length. Reads the
// file's first bytes into first in one read, which leaves the position as
// it was and fails as ReadRecords does where the file is shorter than it
// was measured, and copies the probe record into probe (one record);
// Unrecognised for a file shorter than a record.
ImageFormat DetectCollectionFormat(RecordFile& file, std::int64_t bytes, std::uint8_t* probe, FirstBytes& first);

// True when record, an image's first, holds the cartridge header where a
// BIN keeps it ("SEGA" at byte 0x100).
bool HoldsBinHeader(const std::uint8_t* record);

// Classifies SourceFile (open): sets FileRecords and Format, overwrites the
// first record of InBlock with the probe record, and leaves the file at
// record 0. Stops with code 100 when the file is too short to probe.
void DetectFormat();
