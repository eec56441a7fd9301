/*
 * Computes the CRC-32 in process with zlib, and gets the other two sums by feeding the bytes to
 * md5sum and sha1sum through run::Program.
 */
#include "known_sums.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

#include "run.h"

namespace fixture {

namespace {

// The first word of a summing program's output for bytes on its standard input.
std::string SummedBy(const char* program, const Bytes& bytes) {
    run::Result result = run::Program({program}, std::string(bytes.begin(), bytes.end()));
    if (result.Status != 0) throw std::runtime_error(std::string(program) + " failed");
    return result.Output.substr(0, result.Output.find(' '));
}

}  // namespace

KnownSums SumsOf(const Bytes& bytes) {
    uLong crc = crc32(0, Z_NULL, 0);
    for (std::size_t at = 0; at < bytes.size();) {
        // zlib takes a uInt length, so the bytes go in parts of at most 1 GiB, each continuing the
        // sum so far. Empty input gives 00000000.
        std::size_t part = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        crc = crc32(crc, bytes.data() + at, static_cast<uInt>(part));
        at += part;
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc));
    return {hex, SummedBy("md5sum", bytes), SummedBy("sha1sum", bytes)};
}

}  // namespace fixture
