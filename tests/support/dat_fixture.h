// DAT fixtures written from the bytes each rom stands for: a Logiqx DAT
// with a byte-order mark, a DOCTYPE, a comment and CRLF line ends, the
// SHA-1 in upper case, each rom with the sums it is to be matched by.
#pragma once

#include <string>
#include <vector>

#include "fixture.h"

namespace fixture {

// A rom of a DAT: the bytes whose sums it lists, which sums, its status.
struct Rom {
    Rom(std::string name, Bytes of, std::string status = "", std::string sums = "all");
    std::string Name;    // as the XML holds it (entities written out)
    Bytes Of;
    std::string Status;  // "" for none
    std::string Sums;    // "all", "md5" (and crc), "crc" alone
};

struct GameEntry {
    std::string Name;  // as the XML holds it
    std::vector<Rom> Roms;
};

// The DAT's text, its header named name.
std::string DatText(const std::string& name, const std::vector<GameEntry>& games);

}  // namespace fixture
