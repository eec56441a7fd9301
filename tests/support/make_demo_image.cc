// Writes the demo image: a 5 Mbit game saved in an 8 Mbit SMD file, the
// way an MGD2 copier leaves it after conversion, with 3 Mbit of garbage.
#include <cstdio>

#include "fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_image FILE\n");
        return 2;
    }
    fixture::Cartridge cartridge;
    cartridge.Name1 = "ZELMORF DEMO GAME";
    cartridge.Name2 = "ZELMORF DEMO GAME";
    cartridge.Serial = "GM 00001234-00";
    cartridge.End = fixture::EndOf(5);
    fixture::WriteFile(argv[1], fixture::ToSmd(fixture::MakeImage(8 * fixture::Mbit, cartridge)));
    return 0;
}
