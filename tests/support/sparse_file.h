// Files of many megabytes that hold data only in a few places: a large
// image whose header and first blocks are all that a run reads, the rest a
// hole. Written with standard C++ file operations only, so that every
// platform's tests can make them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace fixture {

// Size bytes: each piece's bytes at its offset, zeros everywhere else.
struct SparseFile {
    std::int64_t Size = 0;
    std::vector<std::pair<std::int64_t, Bytes>> Pieces;
};

// A file that is bytes and nothing else.
SparseFile Dense(const Bytes& bytes);

// Writes file to path, replacing what was there; throws when it cannot.
void WriteSparse(const std::string& path, const SparseFile& file);

// "" when the file at path holds exactly file's bytes, else where it first
// differs (or that its length differs). Reads a MiB at a time.
std::string Differs(const std::string& path, const SparseFile& file);

}  // namespace fixture
