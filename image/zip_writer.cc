// The one-image ZIP writer. The local header cannot know the CRC-32 and the
// lengths before the image has gone by, so it states them as zero with flag
// bit 3, and the data descriptor after the data states them, as does the
// directory: the file is written in one pass, never sought back in.
#include "image/zip_writer.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::uint16_t Version = 20;  // 2.0: deflate; also the "made by" of MS-DOS, the plainest system
constexpr std::uint16_t DescriptorFlag = 0x0008;
constexpr std::uint16_t MaximumFlag = 0x0002;  // deflated at the highest level
constexpr std::uint16_t Utf8Flag = 0x0800;
constexpr std::uint16_t Deflated = 8;
constexpr int Level = 9;
constexpr int MemoryLevel = 8;  // zlib's default; fixed, since it shapes the output

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}
void PutName(std::vector<std::uint8_t>& out, const std::string& name) { out.insert(out.end(), name.begin(), name.end()); }

std::uint16_t FlagsOf(const std::string& name) {
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return static_cast<std::uint16_t>(DescriptorFlag | MaximumFlag | (ascii ? 0 : Utf8Flag));
}

void Write(ZipWriter& writer, const std::vector<std::uint8_t>& bytes) {
    WriteBytes(*writer.File, bytes.data(), bytes.size());
}

// Runs deflate with flush over what it holds and writes what it gives out;
// true once the deflated stream has ended (Z_FINISH).
bool Deflate(ZipWriter& writer, int flush) {
    z_stream& z = writer.Deflater;
    int result;
    do {
        z.next_out = writer.Output;
        z.avail_out = sizeof writer.Output;
        result = deflate(&z, flush);
        std::size_t made = sizeof writer.Output - z.avail_out;
        WriteBytes(*writer.File, writer.Output, made);
        writer.Packed += made;
    } while (z.avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
    return result == Z_STREAM_END;
}

}  // namespace

ZipWriter::~ZipWriter() {
    if (Deflating) deflateEnd(&Deflater);
}

void BeginZip(ZipWriter& writer, RecordFile& file, const std::string& name) {
    writer.File = &file;
    writer.Name = name;
    writer.Crc = 0;
    writer.Size = 0;
    writer.Packed = 0;
    writer.Start = static_cast<std::uint64_t>(file.Position);
    if (writer.Deflating) deflateEnd(&writer.Deflater);
    writer.Deflater = z_stream{};
    deflateInit2(&writer.Deflater, Level, Z_DEFLATED, -MAX_WBITS, MemoryLevel, Z_DEFAULT_STRATEGY);
    writer.Deflating = true;

    std::vector<std::uint8_t> header;
    Put32(header, 0x04034b50);
    Put16(header, Version);
    Put16(header, FlagsOf(name));
    Put16(header, Deflated);
    Put16(header, ZipFixedTime);
    Put16(header, ZipFixedDate);
    Put32(header, 0);  // the CRC-32 and both lengths: in the data descriptor
    Put32(header, 0);
    Put32(header, 0);
    Put16(header, static_cast<std::uint32_t>(name.size()));
    Put16(header, 0);
    PutName(header, name);
    Write(writer, header);
}

void AddToZip(ZipWriter& writer, const std::uint8_t* bytes, std::size_t size) {
    writer.Crc = static_cast<std::uint32_t>(crc32_z(writer.Crc, bytes, size));
    writer.Size += size;
    z_stream& z = writer.Deflater;
    while (size > 0) {
        std::size_t part = std::min<std::size_t>(size, std::size_t{1} << 30);
        z.next_in = const_cast<std::uint8_t*>(bytes);
        z.avail_in = static_cast<uInt>(part);
        Deflate(writer, Z_NO_FLUSH);
        bytes += part;
        size -= part;
    }
}

bool EndZip(ZipWriter& writer) {
    if (writer.Size > MostZipWriterSize) return false;
    writer.Deflater.next_in = nullptr;
    writer.Deflater.avail_in = 0;
    Deflate(writer, Z_FINISH);
    if (writer.Packed > MostZipWriterSize) return false;
    auto crc = writer.Crc;
    auto packed = static_cast<std::uint32_t>(writer.Packed);
    auto size = static_cast<std::uint32_t>(writer.Size);

    std::vector<std::uint8_t> tail;
    Put32(tail, 0x08074b50);
    Put32(tail, crc);
    Put32(tail, packed);
    Put32(tail, size);
    std::uint64_t directory = static_cast<std::uint64_t>(writer.File->Position) + tail.size() - writer.Start;
    std::size_t directoryStart = tail.size();
    Put32(tail, 0x02014b50);
    Put16(tail, Version);
    Put16(tail, Version);
    Put16(tail, FlagsOf(writer.Name));
    Put16(tail, Deflated);
    Put16(tail, ZipFixedTime);
    Put16(tail, ZipFixedDate);
    Put32(tail, crc);
    Put32(tail, packed);
    Put32(tail, size);
    Put16(tail, static_cast<std::uint32_t>(writer.Name.size()));
    Put16(tail, 0);  // no extra field
    Put16(tail, 0);  // no comment
    Put16(tail, 0);  // disk 0
    Put16(tail, 0);  // no attributes
    Put32(tail, 0);
    Put32(tail, 0);  // the local header at the archive's start
    PutName(tail, writer.Name);
    std::size_t directorySize = tail.size() - directoryStart;
    Put32(tail, 0x06054b50);
    Put16(tail, 0);
    Put16(tail, 0);
    Put16(tail, 1);
    Put16(tail, 1);
    Put32(tail, static_cast<std::uint32_t>(directorySize));
    Put32(tail, static_cast<std::uint32_t>(directory));
    Put16(tail, 0);
    Write(writer, tail);
    deflateEnd(&writer.Deflater);
    writer.Deflating = false;
    return true;
}
