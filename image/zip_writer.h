// A ZIP archive of one image, written as a stream: the local header, the
// image deflated by zlib at level 9 as its bytes come, a data descriptor
// with its CRC-32 and lengths, then the directory and its end record. Every
// field that could differ between runs is fixed (one time for every entry,
// no extra fields, no comment, the same system and version), so one image
// gives the same archive bytes on every run with the same zlib.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/record_file.h"

// The time every entry states: 1980-01-01 00:00, the first the format knows.
constexpr std::uint16_t ZipFixedDate = (0 << 9) | (1 << 5) | 1;
constexpr std::uint16_t ZipFixedTime = 0;

// The most an entry without ZIP64 fields holds; an image is far smaller.
constexpr std::uint64_t MostZipWriterSize = 0xfffffffe;

struct ZipWriter {
    ZipWriter() = default;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter();

    RecordFile* File = nullptr;
    std::string Name;              // the entry's name, UTF-8
    std::uint32_t Crc = 0;         // of the bytes added
    std::uint64_t Size = 0;        // bytes added
    std::uint64_t Packed = 0;      // deflated bytes written
    std::uint64_t Start = 0;       // the file's position at the local header
    bool Deflating = false;        // Deflater is initialised
    z_stream Deflater{};
    std::uint8_t Output[65536];
};

// Starts the archive in file (open for writing, at its position) with one
// entry named name: writes its local header.
void BeginZip(ZipWriter& writer, RecordFile& file, const std::string& name);

// Deflates size bytes of the entry and writes what zlib gives out.
void AddToZip(ZipWriter& writer, const std::uint8_t* bytes, std::size_t size);

// Ends the entry and the archive: the rest of the deflated data, the data
// descriptor, the directory and its end record. False, with nothing more
// written, when the entry holds more than MostZipWriterSize bytes.
bool EndZip(ZipWriter& writer);
