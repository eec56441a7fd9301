// The gzip file's stream and its name. The name is read from the first
// member's header here, a field at a time, bounded by the header's own
// rules; the members themselves are zlib's to read (inflateInit2 with its
// gzip window), one after another.
#include "image/gzip.h"

#include <cstdint>

namespace {

constexpr std::size_t FixedHeaderSize = 10;
constexpr std::size_t MostNameSize = 4096;  // a longer stored name is taken as none
constexpr std::uint8_t ExtraFlag = 0x04;
constexpr std::uint8_t NameFlag = 0x08;
constexpr int GzipWindowBits = 16 + MAX_WBITS;

std::string Latin1ToUtf8(const std::string& text) {
    std::string utf8;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | byte >> 6);
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string GzipStoredName(RecordFile& file) {
    std::uint8_t header[FixedHeaderSize];
    if (ReadBytesUpTo(file, 0, header, sizeof header) != sizeof header) return "";
    std::uint8_t flags = header[3];
    if (!(flags & NameFlag)) return "";
    std::int64_t at = FixedHeaderSize;
    if (flags & ExtraFlag) {
        std::uint8_t length[2];
        if (ReadBytesUpTo(file, at, length, sizeof length) != sizeof length) return "";
        at += 2 + (length[0] | length[1] << 8);
    }
    std::uint8_t name[MostNameSize + 1];
    std::size_t got = ReadBytesUpTo(file, at, name, sizeof name);
    for (std::size_t i = 0; i < got; i++)
        if (name[i] == 0) return Latin1ToUtf8(std::string(reinterpret_cast<const char*>(name), i));
    return "";
}

std::string GzipImageName(const std::string& storedName, const std::string& fileName) {
    if (!storedName.empty()) return storedName;
    for (const char* end : {".gz", ".GZ", ".Gz", ".gzip", ".z", ".Z"})
        if (EndsWith(fileName, end)) return fileName.substr(0, fileName.size() - std::string(end).size());
    return fileName;
}

void OpenGzip(RecordFile& file, EntryStream& stream) {
    StartStream(stream, file, 0, ByteLength(file), "gzip file");
    stream.Gzip = true;
    StartInflating(stream, GzipWindowBits);
}
