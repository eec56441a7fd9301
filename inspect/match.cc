// The index is one table from a rom's length and sum (the kind of sum in
// the key, so an MD5 never meets a CRC-32) to the roms that carry them, so
// a candidate costs three look-ups whatever the DATs' size.
#include "inspect/match.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

namespace {

// Borrowed from the caller, never freed here; null outside a run, when DatAt, GameAt and RomAt
// must not be called.
const std::vector<Dat>* Dats = nullptr;
// Each key holds a list because several games or DATs may carry the same dump.
std::unordered_map<std::string, std::vector<RomPlace>> RomsBySum;
std::set<std::int64_t> Lengths;

// The colon keeps the length's digits apart from the sum's: 'c', 1024 and "0a1b2c3d" give
// "c1024:0a1b2c3d". Keys compare as text, so a candidate's sum must be lower-case hexadecimal like
// the DAT's.
std::string KeyOf(char kind, std::int64_t length, const std::string& sum) {
    return std::string(1, kind) + std::to_string(length) + ":" + sum;
}

// The rank of a rom's status in the choice: bad dumps last.
int StatusRank(RomStatus status) { return status == RomStatus::BadDump ? 1 : 0; }

}  // namespace

const char* CandidateName(Candidate candidate) {
    switch (candidate) {
        case Candidate::Whole: return "whole";
        case Candidate::GameImage: return "game image";
        default: return "stated end";
    }
}

// Compares DAT, then game, then rom, so {0, 5, 2} precedes {1, 0, 0}; both the set of seen places
// and the final sort rely on it.
bool RomPlace::operator<(const RomPlace& other) const {
    return std::tie(Dat, Game, Rom) < std::tie(other.Dat, other.Game, other.Rom);
}

void BeginMatching(const std::vector<Dat>* dats) {
    Dats = dats;
    RomsBySum.clear();
    Lengths.clear();
    for (std::size_t d = 0; d < dats->size(); d++) {
        const std::vector<DatGame>& games = (*dats)[d].Games;
        for (std::size_t g = 0; g < games.size(); g++) {
            for (std::size_t r = 0; r < games[g].Roms.size(); r++) {
                const DatRom& rom = games[g].Roms[r];
                if (rom.Status == RomStatus::NoDump) continue;
                // Only the strongest sum given is indexed: a rom with a SHA-1 is not found by a
                // CRC-32 that agrees.
                std::string key = !rom.Sha1.empty()  ? KeyOf('s', rom.Size, rom.Sha1)
                                  : !rom.Md5.empty() ? KeyOf('m', rom.Size, rom.Md5)
                                  : !rom.Crc32.empty() ? KeyOf('c', rom.Size, rom.Crc32)
                                                       : "";
                // A rom without sums is left out before its length is noted, so Lengths covers
                // indexed roms only.
                if (key.empty()) continue;
                RomsBySum[key].push_back({d, g, r});
                Lengths.insert(rom.Size);
            }
        }
    }
}

bool Matching() { return Dats != nullptr; }

void EndMatching() {
    Dats = nullptr;
    RomsBySum.clear();
    Lengths.clear();
}

bool SomeRomHasLength(std::int64_t length) { return Lengths.count(length) > 0; }

std::vector<RomMatch> MatchesOf(const std::vector<std::pair<Candidate, ImageSums>>& candidates) {
    std::vector<RomMatch> matches;
    // The first candidate to reach a rom keeps it, and the sort leaves By alone, so candidates
    // should come in order of preference.
    std::set<RomPlace> seen;
    for (const auto& [by, sums] : candidates) {
        if (!SomeRomHasLength(sums.Length)) continue;
        for (const std::string& key : {KeyOf('s', sums.Length, sums.Sha1), KeyOf('m', sums.Length, sums.Md5),
                                       KeyOf('c', sums.Length, sums.Crc32)}) {
            auto found = RomsBySum.find(key);
            if (found == RomsBySum.end()) continue;
            for (const RomPlace& place : found->second)
                if (seen.insert(place).second) matches.push_back({by, place});
        }
    }
    // By outweighs status: a bad dump matched whole precedes a good rom matched by its game image.
    std::stable_sort(matches.begin(), matches.end(), [](const RomMatch& one, const RomMatch& other) {
        return std::make_tuple(static_cast<int>(one.By), StatusRank(RomAt(one.Place).Status), one.Place) <
               std::make_tuple(static_cast<int>(other.By), StatusRank(RomAt(other.Place).Status), other.Place);
    });
    return matches;
}

// Indexes are unchecked, so a place must come from the current run's DATs.
const Dat& DatAt(const RomPlace& place) { return (*Dats)[place.Dat]; }
const DatGame& GameAt(const RomPlace& place) { return DatAt(place).Games[place.Game]; }
const DatRom& RomAt(const RomPlace& place) { return GameAt(place).Roms[place.Rom]; }

const char* VerdictOf(RomStatus status) {
    switch (status) {
        case RomStatus::Verified: return "verified";
        case RomStatus::BadDump: return "bad";
        default: return "good";
    }
}
