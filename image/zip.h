// The ZIP archive's directory: the end record found at the file's end (and
// the ZIP64 end record it points to), the central directory it names, and
// each entry's local header, read and held to each other before any entry
// is read. Every stated offset, size and count is checked against the bytes
// the file holds: an archive that does not add up is damaged, with the
// reason, and no memory is taken by what a field states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/archive.h"
#include "io/record_file.h"

// Deflate makes at most about 1,032 bytes of each packed byte: an entry
// that states more than that is damaged.
constexpr std::uint64_t MostDeflateRatio = 1032;

// One entry as the directory lists it, checked against its local header.
struct ZipEntry {
    std::string StoredName;        // the name's bytes as stored
    std::string Name;              // as UTF-8: the stored bytes under flag bit 11, else code page 437 converted
    bool NameIsUtf8 = true;        // Name is valid UTF-8 (false only for a flagged name that is not)
    std::uint16_t Flags = 0;       // the general-purpose flags
    std::uint16_t Method = 0;      // 0 stored, 8 deflated, others not read
    std::uint32_t Crc = 0;         // the stated CRC-32 of its bytes
    std::uint64_t PackedSize = 0;  // its stored length
    std::uint64_t Size = 0;        // its length inflated
    std::uint64_t HeaderOffset = 0;  // its local header
    std::uint64_t DataOffset = 0;    // its packed bytes
    std::uint64_t End = 0;           // after its packed bytes and data descriptor
    bool IsFolder = false;           // a name that ends in '/': no file
    ArchiveOutcome Outcome = ArchiveOutcome::Read;  // NotRead for a method or an encryption not read
    std::string NotRead;             // then why: "ZIP entry NAME: ... is not read"
};

struct ZipArchive {
    RecordFile* File = nullptr;
    std::int64_t Length = 0;        // the file's length when its directory was read
    std::vector<ZipEntry> Entries;  // in the directory's order
    std::string Comment;            // the archive's comment as UTF-8 (code page 437 converted)
};

// Reads the directory of the ZIP archive in file (open) into archive. Read,
// with every entry's offsets checked (they lie inside the archive, overlap
// none other, and agree with their local headers); NotRead when the archive
// spans several disks; Damaged otherwise, each with reason.
ArchiveOutcome ReadZipDirectory(RecordFile& file, ZipArchive& archive, std::string& reason);

// Opens stream on entry index of archive (one ReadZipDirectory read, whose
// entry has Outcome Read). A second stream of the same entry is independent
// of the first.
void OpenZipEntry(const ZipArchive& archive, std::size_t index, EntryStream& stream);

// The same, read through file: another handle of the archive's file, so
// that streams of its entries are read side by side, each on its own.
void OpenZipEntry(const ZipArchive& archive, std::size_t index, RecordFile& file, EntryStream& stream);

// The UTF-8 form of text in code page 437, the ZIP format's code page for
// names not flagged as UTF-8.
std::string Cp437ToUtf8(const std::string& text);

// True when text is well-formed UTF-8.
bool IsUtf8(const std::string& text);

// The name of ZIP compression method, as a reason names it ("zstd"), or
// nullptr for one without a known name.
const char* ZipMethodName(std::uint16_t method);
