// A stretch of a file's bytes, for building the expected state of a file
// that a run cut, left unfinished or wrote in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fixture {

// The bytes from first up to, not including, last (first <= last <= size).
inline std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t first,
                                       std::size_t last) {
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(last));
}

}  // namespace fixture
