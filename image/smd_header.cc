// A fresh SMD header: the block count modulo 256 in byte 0, 0x03 in byte 1
// (the file type of a cartridge program, which emulators look for), the
// fixed bytes 0xAA, 0xBB, 0x06 in bytes 8 to 10, and zeros elsewhere. Nothing
// in this system reads a header byte other than the block count.
#include "image/smd_header.h"

#include <cstring>

#include "io/record_file.h"

void MakeSmdHeader(std::uint8_t* header, std::int64_t blocks) {
    std::memset(header, 0, RecordSize);
    header[SmdBlockCountByte] = static_cast<std::uint8_t>(blocks & 0xFF);
    header[1] = 0x03;
    header[8] = 0xAA;
    header[9] = 0xBB;
    header[10] = 0x06;
}
