// The dump databases: Logiqx XML DAT files read and checked, and a fix DAT
// of what a collection lacks written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A rom's status as its DAT gives it.
enum class RomStatus { Good, Verified, BadDump, NoDump };   // Good where the DAT gives no status

// One rom of a game.
struct DatRom {
    std::string Name;
    std::int64_t Size = 0;
    std::string Crc32, Md5, Sha1;   // lower-case hexadecimal; "" where the DAT gives none
    RomStatus Status = RomStatus::Good;
    std::string Serial;
    std::vector<std::pair<std::string, std::string>> Attributes;  // every attribute as the DAT gave it, in order, entities decoded
};

// One game (or machine) of a DAT.
struct DatGame {
    std::string Name;
    std::vector<DatRom> Roms;
    std::vector<std::pair<std::string, std::string>> Attributes;  // the game's (or machine's) own, in order
    std::string Description;  // its <description> text, "" where none
};

// One DAT as read.
struct Dat {
    std::string Path;                          // as given on the command line
    std::string Name, Description, Version;    // the header's
    std::vector<DatGame> Games;                // in the file's order
};

// Reads the DAT at path whole and checks it; false with error set to "line N: what is wrong" (the
// caller writes "Zelmorf: PATH: " before it), where N is the line the fault lies on (1 for a file that
// cannot be read at all, with the system's reason).
bool ReadDat(const std::string& path, Dat& dat, std::string& error);

// The same for text already in memory (the fuzz target and tests use it).
bool ParseDat(std::string text, Dat& dat, std::string& error);

// A game some of whose roms no image matched, for a fix DAT.
struct MissingGame { const Dat* From; const DatGame* Game; std::vector<std::size_t> MissingRoms; };

// The text of a Logiqx DAT holding the missing games with only their missing roms, each rom and game
// with every attribute its DAT gave (escaped as XML requires), and a header whose name and description
// name the DAT or DATs they came from.
std::string FixDatText(const std::vector<MissingGame>& games);
