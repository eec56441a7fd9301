// Writes a game that fills MIB MiB in the three layouts, FILE.bin, FILE.mgd
// and FILE.smd, for timing the conversions. Its header states 128 Mbit or
// its true size, whichever is less.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: make_bench_image MIB FILE\n");
        return 2;
    }
    std::size_t mbit = 8 * static_cast<std::size_t>(std::atoi(argv[1]));
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(mbit < 128 ? mbit : 128);
    fixture::Bytes image = fixture::MakeImage(mbit * fixture::Mbit, cartridge);
    std::string file = argv[2];
    fixture::WriteFile(file + ".bin", image);
    fixture::WriteFile(file + ".mgd", fixture::ToMgd2(image));
    fixture::WriteFile(file + ".smd", fixture::ToSmd(image));
    return 0;
}
