#include "modes.h"

#include <cctype>
#include <stdexcept>

namespace modes {

const std::vector<Mode>& All() {
    static const std::vector<Mode> modes = {
        {"MS", "MGD2 to SMD", Layout::Mgd2, Layout::Smd, false},
        {"SM", "SMD to MGD2", Layout::Smd, Layout::Mgd2, true},
        {"SB", "SMD to BIN", Layout::Smd, Layout::Bin, false},
        {"BS", "Bin to SMD", Layout::Bin, Layout::Smd, false},
        {"BM", "BIN to MGD2", Layout::Bin, Layout::Mgd2, true},
        {"MB", "MGD2 to BIN", Layout::Mgd2, Layout::Bin, false},
    };
    return modes;
}

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.Word; }

const Mode& Named(const std::string& word) {
    for (const Mode& mode : All())
        if (mode.Word == word) return mode;
    throw std::invalid_argument("no mode " + word);
}

std::string LowerCase(const std::string& word) {
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

fixture::Bytes InLayout(Layout layout, const fixture::Bytes& image) {
    switch (layout) {
        case Layout::Bin: return image;
        case Layout::Mgd2: return fixture::ToMgd2(image);
        case Layout::Smd: return fixture::ToSmd(image);
    }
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
