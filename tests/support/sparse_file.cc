/*
 * Builds large files from a length and a few pieces of data, and compares a file on disk with such
 * a description. Writing sets the length before the pieces; comparing checks the length before it
 * rebuilds the expected bytes chunk by chunk. Where pieces overlap, the later one wins in both.
 */
#include "sparse_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fixture {

SparseFile Dense(const Bytes& bytes) { return {static_cast<std::int64_t>(bytes.size()), {{0, bytes}}}; }

void WriteSparse(const std::string& path, const SparseFile& file) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot create " + path);
    }
    // The length first, a hole throughout; then the pieces into it.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(file.Size));
    // Opening with in as well as out keeps the file; out alone would truncate it and lose the
    // length just set.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [offset, bytes] : file.Pieces) {
        out.seekp(offset);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Closing flushes the buffer, so the check below also sees a write that fails this late.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Differs(const std::string& path, const SparseFile& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error) return path + " cannot be read: " + error.message();
    if (static_cast<std::int64_t>(size) != file.Size)
        return path + " has " + std::to_string(size) + " bytes, " + std::to_string(file.Size) + " expected";
    std::ifstream in(path, std::ios::binary);
    constexpr std::int64_t Chunk = 1 << 20;
    Bytes expected(Chunk), actual(Chunk);
    for (std::int64_t at = 0; at < file.Size; at += Chunk) {
        std::int64_t length = std::min(Chunk, file.Size - at);
        std::fill(expected.begin(), expected.end(), 0);
        for (const auto& [start, bytes] : file.Pieces) {
            // A piece of 10 bytes at 1048570 puts 6 into the chunk at 0 and 4 into the next; for
            // one outside the chunk, from is not below to and nothing is copied.
            std::int64_t from = std::max(start, at);
            std::int64_t to = std::min(start + static_cast<std::int64_t>(bytes.size()), at + length);
            for (std::int64_t n = from; n < to; n++) expected[n - at] = bytes[n - start];
        }
        in.read(reinterpret_cast<char*>(actual.data()), length);
        if (in.gcount() != length) return path + " cannot be read at byte " + std::to_string(at);
        auto where = std::mismatch(actual.begin(), actual.begin() + length, expected.begin());
        if (where.first != actual.begin() + length)
            return path + " differs first at byte " + std::to_string(at + (where.first - actual.begin()));
    }
    return "";
}

}  // namespace fixture
