// The CRC-32, MD5 and SHA-1 of bytes as other programs compute them (zlib,
// md5sum and sha1sum), for what the check and the databases must agree on.
#pragma once

#include <string>

#include "fixture.h"

namespace fixture {

struct KnownSums {
    std::string Crc32, Md5, Sha1;  // lower-case hexadecimal
};

KnownSums SumsOf(const Bytes& bytes);

}  // namespace fixture
