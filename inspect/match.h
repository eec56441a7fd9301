// An image named by the dump databases: its candidates (the BIN form whole,
// the game image, the BIN form cut to the header's stated end) looked up by
// length and sum among the roms of every DAT of the run, and the matches
// put in the order that chooses the one shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inspect/dat.h"
#include "inspect/sums.h"

// Which candidate matched, in the order of preference.
enum class Candidate { Whole, GameImage, StatedEnd };

// The name of a candidate as the output gives it: "whole", "game image",
// "stated end".
const char* CandidateName(Candidate candidate);

// A rom of the run's DATs, by its places.
struct RomPlace {
    std::size_t Dat = 0, Game = 0, Rom = 0;
    bool operator<(const RomPlace& other) const;
    bool operator==(const RomPlace& other) const = default;
};

struct RomMatch {
    Candidate By = Candidate::Whole;
    RomPlace Place;
};

// Takes the DATs of a run (they must stay in place while it lasts) and
// indexes their roms by length and by the sum each is matched by: its
// SHA-1, else its MD5, else its CRC-32; a nodump rom matches nothing.
void BeginMatching(const std::vector<Dat>* dats);

// True while the run has DATs to match against (from BeginMatching until
// EndMatching).
bool Matching();

// Forgets the DATs.
void EndMatching();

// True when some rom the run can match has length bytes.
bool SomeRomHasLength(std::int64_t length);

// The roms that the candidates' sums match, the one to show first: the
// whole BIN form before the game image before the stated end, a verified
// or good rom before a bad dump, the DAT given first, the game first in
// its DAT. A rom matched by two candidates is listed once, by the first.
std::vector<RomMatch> MatchesOf(const std::vector<std::pair<Candidate, ImageSums>>& candidates);

const Dat& DatAt(const RomPlace& place);
const DatGame& GameAt(const RomPlace& place);
const DatRom& RomAt(const RomPlace& place);

// The verdict a rom of status gives: "verified", "good" or "bad".
const char* VerdictOf(RomStatus status);
