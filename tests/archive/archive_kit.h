// Archives made by the tests: a ZIP archive assembled field by field from
// a description of its entries, each of whose stated values a test may set
// apart from what the entry holds, so that every rule of the reader can be
// broken one at a time; gzip members made by zlib; and the reader run over
// a whole archive. Nothing here calls the system but through the standard
// library, so the same tests run in the Windows build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/archive.h"
#include "image/zip.h"

namespace zipkit {

// The bytes deflated raw (as a ZIP entry holds them) at level.
std::string RawDeflate(const std::string& bytes, int level = 6);

// One gzip member of bytes, its header storing name where it is not empty.
std::string GzipMember(const std::string& bytes, const std::string& name = "");

std::uint32_t Crc32(const std::string& bytes);

// count bytes that deflate only a little: a game's code, more or less.
std::string SomeBytes(std::size_t count, std::uint32_t seed = 1);

struct Entry {
    std::string Name{};
    std::string Data{};                    // the entry's bytes
    std::uint16_t Method = 8;            // 0 stored, 8 deflated; any other: Data packed as it is
    std::uint16_t Flags = 0;             // besides bit 3, which Descriptor sets
    bool Descriptor = false;             // the CRC-32 and lengths in a data descriptor after the data
    bool DescriptorSignature = true;     // the descriptor starts with its signature
    bool Zip64 = false;                  // lengths and offset in ZIP64 extra fields
    std::optional<std::string> Packed{};   // the packed bytes, in place of Data deflated or stored
    std::optional<std::uint32_t> Crc{};    // the stated CRC-32, in place of Data's
    std::optional<std::uint64_t> Size{};   // the stated length, in place of Data's
    std::optional<std::uint32_t> LocalCrc{};  // the local header's alone, where it differs
    std::optional<std::string> LocalName{};   // the local header's name, where it differs
    std::optional<std::uint64_t> Offset{};    // the directory's offset of its local header
};

struct Archive {
    std::vector<Entry> Entries{};
    std::string Comment{};
    bool Zip64End = false;                     // a ZIP64 end record and locator, the end record's fields at their largest
    std::vector<std::size_t> Order{};            // the directory's order of the entries (their order when empty)
    std::optional<std::uint64_t> StatedEntries{};  // the count the end record states
    std::optional<std::uint64_t> StatedOffset{};   // where it says the directory begins
};

// Where Build put the parts.
struct Layout {
    std::vector<std::uint64_t> Local;     // each entry's local header
    std::vector<std::uint64_t> Data;      // each entry's packed bytes
    std::vector<std::uint64_t> Central;   // each entry's directory header
    std::uint64_t Directory = 0;          // the directory's start
    std::uint64_t End = 0;                // the end record's start
};

std::string Build(const Archive& archive, Layout* layout = nullptr);

// Little-endian values written over bytes at at.
void Put16(std::string& bytes, std::size_t at, std::uint16_t value);
void Put32(std::string& bytes, std::size_t at, std::uint32_t value);

// A folder of the test's own, removed with what it holds when it goes.
class Folder {
  public:
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // Writes bytes to a file named name in the folder; its path.
    std::string Write(const std::string& name, const std::string& bytes);
    std::string Read(const std::string& name) const;
    std::string Path(const std::string& name) const;

  private:
    std::filesystem::path Root;
};

// What one entry's stream delivered and how it ended.
struct Delivered {
    std::string Bytes;
    StreamState State = StreamState::Going;
    std::string Reason;
};

// Reads the stream to its end in pieces of chunk bytes.
Delivered ReadWhole(EntryStream& stream, std::size_t chunk = 4096);

// The ZIP archive at path read: the directory's outcome and reason, and
// the entries, each entry that is Read read through by its own stream.
struct ZipRead {
    ArchiveOutcome Outcome = ArchiveOutcome::Damaged;
    std::string Reason;
    ZipArchive Archive;
    std::vector<Delivered> Entries;  // one for each entry, empty for an entry not read
};
ZipRead ReadZip(const std::string& path, std::size_t chunk = 4096);

// The gzip file at path read through: its stored name and what it delivered.
struct GzipRead {
    std::string StoredName;
    Delivered Stream;
};
GzipRead ReadGzip(const std::string& path, std::size_t chunk = 4096);

}  // namespace zipkit
