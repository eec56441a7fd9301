// The gzip reader on any bytes: the input is the gzip file itself. Every run
// is checked for: no crash and no sanitizer report; a stored name that is
// UTF-8; a stream that ends as whole only where zlib's own file reader
// (gzread, which reads members one after another too) gives the same bytes,
// and a damaged one that names its member.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "image/archive.h"
#include "image/gzip.h"
#include "image/zip.h"

namespace {

// The file's bytes as gzread gives them, and whether it read to the end
// without an error.
bool ReadByGzread(const std::string& path, std::uint64_t& length, std::uint32_t& crc) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<std::uint8_t> buffer(65536);
    length = 0;
    crc = 0;
    int got;
    while ((got = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        length += static_cast<std::uint64_t>(got);
        crc = static_cast<std::uint32_t>(crc32_z(crc, buffer.data(), static_cast<std::size_t>(got)));
    }
    int error = Z_OK;
    gzerror(file, &error);
    gzclose(file);
    return got == 0 && error == Z_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::PathIn("image.bin.gz");
    fixture::WriteFile(path, fuzz::Bytes(data, data + size));
    RecordFile gzip;
    AssignPath(gzip, path.c_str());
    fuzz::Require(OpenExisting(gzip) == 0, "the file does not open");
    fuzz::Require(IsUtf8(GzipStoredName(gzip)), "a stored name that is no UTF-8");
    std::size_t step = size > 0 ? std::size_t{1} << (data[size - 1] % 17) : 1;
    std::vector<std::uint8_t> piece(step);
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
    {
        EntryStream stream;
        OpenGzip(gzip, stream);
        while (stream.State == StreamState::Going) {
            std::size_t got = ReadEntry(stream, piece.data(), step);
            length += got;
            crc = static_cast<std::uint32_t>(crc32_z(crc, piece.data(), got));
        }
        if (stream.State == StreamState::Ended) {
            std::uint64_t theirLength = 0;
            std::uint32_t theirCrc = 0;
            fuzz::Require(ReadByGzread(path, theirLength, theirCrc), "whole, but gzread finds it damaged");
            fuzz::Require(theirLength == length && theirCrc == crc, "whole, but not the bytes gzread gives");
        } else {
            fuzz::Require(stream.Reason.rfind("gzip member ", 0) == 0, "damage without its member");
        }
    }
    CloseFile(gzip);
    return 0;
}
