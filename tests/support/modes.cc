/*
 * Keeps one table of conversions and derives the rest from it: the pairs that undo each other, the
 * detours through a third layout, the modes by source layout and by word. A new row therefore
 * reaches these searches with no further change, while a new layout also needs a case in both
 * switches, which pick a file's bytes and its name.
 */
#include "modes.h"

#include <cctype>
#include <stdexcept>

namespace modes {

const std::vector<Mode>& All() {
    // Built on the first call and kept until the program ends, so the references that Named hands
    // out into it stay valid.
    static const std::vector<Mode> modes = {
        {"MS", "MGD2 to SMD", Layout::Mgd2, Layout::Smd, "Source is not a MGD2 file!", true, false},
        {"SM", "SMD to MGD2", Layout::Smd, Layout::Mgd2, "Source is not a SMD file!", false, true},
        {"SB", "SMD to BIN", Layout::Smd, Layout::Bin, "Source is not a SMD file!", false, false},
        {"BS", "Bin to SMD", Layout::Bin, Layout::Smd, "Source is not a BIN file!", true, false},
        {"BM", "BIN to MGD2", Layout::Bin, Layout::Mgd2, "Source is not a BIN file!", false, true},
        {"MB", "MGD2 to BIN", Layout::Mgd2, Layout::Bin, "Source is not a MGD2 file!", false, false},
    };
    return modes;
}

std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> trips;
    // Each pair comes out once from either end: MS then SM, and later SM then MS.
    for (const Mode& there : All())
        for (const Mode& back : All())
            if (back.From == there.To && back.To == there.From) trips.push_back({there.Word, back.Word});
    return trips;
}

std::vector<Road> Roads() {
    std::vector<Road> roads;
    // For MS as direct, first is MB, as MS itself already ends in SMD, and second is BS.
    for (const Mode& direct : All())
        for (const Mode& first : All())
            for (const Mode& second : All())
                if (first.From == direct.From && first.To != direct.To && second.From == first.To &&
                    second.To == direct.To)
                    roads.push_back({first.Word, second.Word, direct.Word});
    return roads;
}

std::vector<Mode> FromLayout(Layout from) {
    std::vector<Mode> found;
    for (const Mode& mode : All())
        if (mode.From == from) found.push_back(mode);
    return found;
}

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.Word; }

void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.There << " then " << trip.Back; }

void PrintTo(const Road& road, std::ostream* out) {
    *out << road.First << " then " << road.Second << " against " << road.Direct;
}

const Mode& Named(const std::string& word) {
    for (const Mode& mode : All())
        if (mode.Word == word) return mode;
    throw std::invalid_argument("no mode " + word);
}

std::string LowerCase(const std::string& word) {
    std::string lower = word;
    // tolower is undefined for a negative char other than EOF, hence the step through unsigned
    // char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

fixture::Bytes InLayout(Layout layout, const fixture::Bytes& image) {
    switch (layout) {
        case Layout::Bin: return image;
        case Layout::Mgd2: return fixture::ToMgd2(image);
        case Layout::Smd: return fixture::ToSmd(image);
    }
    // Reached only by a value outside the enumeration, as each named layout returns above.
    throw std::invalid_argument("layout");
}

std::string FileName(Layout layout) {
    switch (layout) {
        case Layout::Bin: return "game.bin";
        case Layout::Mgd2: return "game.mgd";
        case Layout::Smd: return "game.smd";
    }
    throw std::invalid_argument("layout");
}

}  // namespace modes
