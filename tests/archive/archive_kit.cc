// The archives' fixture: Build lays out the local headers with their data
// (and descriptors), then the directory, then the ZIP64 end record and its
// locator where asked, then the end record, each field the entry's own
// value unless the test stated another.
#include "archive_kit.h"

#include <zlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "image/gzip.h"
#include "io/record_file.h"

namespace zipkit {

namespace {

// Appends the low 16 bits, low byte first, and drops the rest. Add32 and Add64 build on it low
// half first, so the archive's numbers come out little-endian: 0x04034b50 becomes 50 4b 03 04.
void Add16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8 & 0xff);
}
void Add32(std::string& out, std::uint32_t value) {
    Add16(out, value & 0xffff);
    Add16(out, value >> 16);
}
void Add64(std::string& out, std::uint64_t value) {
    Add32(out, static_cast<std::uint32_t>(value));
    Add32(out, static_cast<std::uint32_t>(value >> 32));
}

// windowBits picks the wrapper: negative gives raw deflate without header or trailer, 16 added
// gives gzip. A header goes with the gzip form alone; zlib keeps the pointer, so it must live
// until this returns.
std::string Deflated(const std::string& bytes, int level, int windowBits, gz_header* header) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    if (header != nullptr) deflateSetHeader(&z, header);
    // Asked after the gzip header is set, because deflateBound then counts the stored name too.
    // With room for the worst case, one deflate call can finish.
    std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Z_OK would mean that output is still pending, so anything but Z_STREAM_END counts as a
    // failure.
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

constexpr std::uint32_t Max32 = 0xffffffff;

}  // namespace

std::string RawDeflate(const std::string& bytes, int level) { return Deflated(bytes, level, -MAX_WBITS, nullptr); }

std::string GzipMember(const std::string& bytes, const std::string& name) {
    gz_header header{};
    // gz_header takes a non-const pointer, hence a copy that outlives the call to Deflated. An
    // empty name becomes Z_NULL, which leaves the name field out of the header.
    std::string stored = name;
    header.name = name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(stored.data());
    // Stated here because zlib's own default depends on the platform, and the member's header
    // should not.
    header.os = 3;
    return Deflated(bytes, 6, 16 + MAX_WBITS, &header);
}

std::uint32_t Crc32(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The same count and seed give the same bytes on every platform, as the standard fixes mt19937's
// sequence. At i = 130, 130 % 7 is 4, so the byte is not random but 130 / 64 = 2.
std::string SomeBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    // Runs of a few repeated bytes among random ones: deflate shrinks them
    // some, as it does a game's code and graphics.
    for (std::size_t i = 0; i < count; i++)
        bytes[i] = static_cast<char>(i % 7 < 3 ? random() & 0xff : i / 64 & 0xff);
    return bytes;
}

// The offsets are out.size() at the moment a part begins, so the parts must be appended in file
// order. A stated Crc or Size goes into the descriptor and the directory as well as the local
// header, while the packed length is taken from the bytes written.
std::string Build(const Archive& archive, Layout* layout) {
    Layout where;
    std::string out;
    std::vector<std::string> packed;
    for (const Entry& entry : archive.Entries) {
        std::string bytes = entry.Packed ? *entry.Packed
                            : entry.Method == 8 ? RawDeflate(entry.Data)
                                                : entry.Data;
        std::uint32_t crc = entry.Crc ? *entry.Crc : Crc32(entry.Data);
        std::uint64_t size = entry.Size ? *entry.Size : entry.Data.size();
        std::uint16_t flags = static_cast<std::uint16_t>(entry.Flags | (entry.Descriptor ? 0x0008 : 0));
        std::string name = entry.LocalName ? *entry.LocalName : entry.Name;
        where.Local.push_back(out.size());
        Add32(out, 0x04034b50);
        Add16(out, entry.Zip64 ? 45 : 20);
        Add16(out, flags);
        Add16(out, entry.Method);
        Add16(out, 0x6000);
        Add16(out, 0x5821);
        std::uint32_t localCrc = entry.LocalCrc ? *entry.LocalCrc : crc;
        // With a descriptor, the CRC-32 and both lengths are 0 here and in the ZIP64 extra field,
        // and LocalCrc has no effect.
        Add32(out, entry.Descriptor ? 0 : localCrc);
        Add32(out, entry.Descriptor ? 0 : entry.Zip64 ? Max32 : static_cast<std::uint32_t>(bytes.size()));
        Add32(out, entry.Descriptor ? 0 : entry.Zip64 ? Max32 : static_cast<std::uint32_t>(size));
        Add16(out, static_cast<std::uint32_t>(name.size()));
        Add16(out, entry.Zip64 ? 20 : 0);
        out += name;
        if (entry.Zip64) {
            Add16(out, 1);
            Add16(out, 16);
            // The ZIP64 field holds the full length before the packed one, the reverse of the
            // header's order. These 16 bytes and the 4 of id and size make the 20 stated above.
            Add64(out, entry.Descriptor ? 0 : size);
            Add64(out, entry.Descriptor ? 0 : bytes.size());
        }
        where.Data.push_back(out.size());
        out += bytes;
        if (entry.Descriptor) {
            if (entry.DescriptorSignature) Add32(out, 0x08074b50);
            Add32(out, crc);
            if (entry.Zip64) {
                Add64(out, bytes.size());
                Add64(out, size);
            } else {
                Add32(out, static_cast<std::uint32_t>(bytes.size()));
                Add32(out, static_cast<std::uint32_t>(size));
            }
        }
        packed.push_back(bytes);
    }
    std::vector<std::size_t> order = archive.Order;
    // A test's Order may leave out or repeat entries: the directory then has order.size() headers,
    // and an entry left out keeps 0 in Central. Each index must be below Entries.size().
    if (order.empty())
        for (std::size_t i = 0; i < archive.Entries.size(); i++) order.push_back(i);
    where.Directory = out.size();
    where.Central.resize(archive.Entries.size());
    for (std::size_t i : order) {
        const Entry& entry = archive.Entries[i];
        std::uint32_t crc = entry.Crc ? *entry.Crc : Crc32(entry.Data);
        std::uint64_t size = entry.Size ? *entry.Size : entry.Data.size();
        std::uint64_t offset = entry.Offset ? *entry.Offset : where.Local[i];
        std::uint16_t flags = static_cast<std::uint16_t>(entry.Flags | (entry.Descriptor ? 0x0008 : 0));
        where.Central[i] = out.size();
        Add32(out, 0x02014b50);
        Add16(out, 0x031e);
        Add16(out, entry.Zip64 ? 45 : 20);
        Add16(out, flags);
        Add16(out, entry.Method);
        Add16(out, 0x6000);
        Add16(out, 0x5821);
        Add32(out, crc);
        Add32(out, entry.Zip64 ? Max32 : static_cast<std::uint32_t>(packed[i].size()));
        Add32(out, entry.Zip64 ? Max32 : static_cast<std::uint32_t>(size));
        Add16(out, static_cast<std::uint32_t>(entry.Name.size()));
        Add16(out, entry.Zip64 ? 28 : 0);
        Add16(out, 0);
        Add16(out, 0);
        Add16(out, 0);
        // The high half is a Unix file mode, octal 100644 for a regular file, which goes with the
        // 3 in the high byte of the version that made the entry.
        Add32(out, 0x81a40000);
        Add32(out, entry.Zip64 ? Max32 : static_cast<std::uint32_t>(offset));
        out += entry.Name;
        if (entry.Zip64) {
            Add16(out, 1);
            Add16(out, 24);
            Add64(out, size);
            Add64(out, packed[i].size());
            Add64(out, offset);
        }
    }
    // Measured before the end records are added. StatedOffset changes where the directory is said
    // to begin, not this length.
    std::uint64_t directorySize = out.size() - where.Directory;
    std::uint64_t count = archive.StatedEntries ? *archive.StatedEntries : order.size();
    std::uint64_t directory = archive.StatedOffset ? *archive.StatedOffset : where.Directory;
    if (archive.Zip64End) {
        std::uint64_t record = out.size();
        Add32(out, 0x06064b50);
        // The size leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44
        // bytes follow.
        Add64(out, 44);
        Add16(out, 45);
        Add16(out, 45);
        Add32(out, 0);
        Add32(out, 0);
        Add64(out, count);
        Add64(out, count);
        Add64(out, directorySize);
        Add64(out, directory);
        Add32(out, 0x07064b50);
        Add32(out, 0);
        Add64(out, record);
        Add32(out, 1);
    }
    where.End = out.size();
    Add32(out, 0x06054b50);
    Add16(out, 0);
    Add16(out, 0);
    // The largest values send a reader to the ZIP64 record. Without that record the count keeps
    // its low 16 bits, so 65537 entries are stated as 1.
    std::uint32_t shortCount = archive.Zip64End ? 0xffff : static_cast<std::uint32_t>(count & 0xffff);
    Add16(out, shortCount);
    Add16(out, shortCount);
    Add32(out, archive.Zip64End ? Max32 : static_cast<std::uint32_t>(directorySize));
    Add32(out, archive.Zip64End ? Max32 : static_cast<std::uint32_t>(directory));
    Add16(out, static_cast<std::uint32_t>(archive.Comment.size()));
    out += archive.Comment;
    if (layout != nullptr) *layout = where;
    return out;
}

// at() throws for a position past the end, so a wrong offset fails the test instead of writing
// outside the string.
void Put16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<char>(value & 0xff);
    bytes.at(at + 1) = static_cast<char>(value >> 8);
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, static_cast<std::uint16_t>(value & 0xffff));
    Put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

Folder::Folder() {
    std::random_device seed;
    std::ostringstream name;
    name << "zelmorf-archive-" << std::hex << seed() << seed();
    Root = std::filesystem::temp_directory_path() / name.str();
    std::filesystem::create_directories(Root);
}

Folder::~Folder() {
    // The overload with an error code reports a failed removal here instead of throwing from a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
}

std::string Folder::Path(const std::string& name) const { return (Root / name).string(); }

std::string Folder::Write(const std::string& name, const std::string& bytes) {
    std::ofstream file(Root / name, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + name);
    return Path(name);
}

std::string Folder::Read(const std::string& name) const {
    std::ifstream file(Root / name, std::ios::binary);
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// chunk must be above 0: a read of nothing would pass the check below and bring the stream no
// nearer its end. A stream that has already ended gives no bytes, just its state and reason.
Delivered ReadWhole(EntryStream& stream, std::size_t chunk) {
    Delivered delivered;
    std::vector<std::uint8_t> buffer(chunk);
    while (stream.State == StreamState::Going) {
        std::size_t got = ReadEntry(stream, buffer.data(), buffer.size());
        delivered.Bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
        // A stream still going has filled the buffer: anything less is its end.
        if (stream.State == StreamState::Going && got != buffer.size())
            throw std::logic_error("a going stream delivered less than asked");
    }
    delivered.State = stream.State;
    delivered.Reason = stream.Reason;
    return delivered;
}

ZipRead ReadZip(const std::string& path, std::size_t chunk) {
    ZipRead read;
    RecordFile file;
    AssignPath(file, path.c_str());
    if (OpenExisting(file) != 0) throw std::runtime_error("cannot open " + path);
    read.Outcome = ReadZipDirectory(file, read.Archive, read.Reason);
    if (read.Outcome == ArchiveOutcome::Read) {
        for (std::size_t i = 0; i < read.Archive.Entries.size(); i++) {
            // Added before the outcome is looked at, so that index i means the same entry in both
            // lists.
            read.Entries.emplace_back();
            if (read.Archive.Entries[i].Outcome != ArchiveOutcome::Read) continue;
            EntryStream stream;
            OpenZipEntry(read.Archive, i, stream);
            read.Entries.back() = ReadWhole(stream, chunk);
        }
    }
    CloseFile(file);
    // file ends with this call, so the archive handed back must not keep a pointer to it.
    read.Archive.File = nullptr;
    return read;
}

GzipRead ReadGzip(const std::string& path, std::size_t chunk) {
    GzipRead read;
    RecordFile file;
    AssignPath(file, path.c_str());
    if (OpenExisting(file) != 0) throw std::runtime_error("cannot open " + path);
    read.StoredName = GzipStoredName(file);
    {
        // The block ends the stream before the file it reads from is closed.
        EntryStream stream;
        OpenGzip(file, stream);
        read.Stream = ReadWhole(stream, chunk);
    }
    CloseFile(file);
    return read;
}

}  // namespace zipkit
