// The DAT reader alone, for bench/dat.sh: "read_dat FILE" reads FILE as the
// check reads a DAT and ends, 0 when it was read, 2 with the fault when
// not; "read_dat --make GAMES FILE" first writes a DAT of GAMES games of the
// published form (every tenth of two roms) to FILE.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "dat_text.h"
#include "inspect/dat.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--make") {
        std::ofstream(argv[3], std::ios::binary) << dat_text::ManyGames(std::atoi(argv[2]));
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_dat FILE | read_dat --make GAMES FILE\n");
        return 2;
    }
    Dat dat;
    std::string error;
    if (!ReadDat(argv[1], dat, error)) {
        std::fprintf(stderr, "read_dat: %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    std::size_t roms = 0;
    for (const DatGame& game : dat.Games) roms += game.Roms.size();
    std::printf("%zu games, %zu roms\n", dat.Games.size(), roms);
    return 0;
}
