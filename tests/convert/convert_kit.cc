#include "convert_kit.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <stdexcept>

namespace convert {

const std::vector<Mode>& Modes() {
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

const Mode& ModeNamed(const std::string& word) {
    for (const Mode& mode : Modes())
        if (mode.Word == word) return mode;
    throw std::invalid_argument("no mode " + word);
}

Bytes InLayout(Layout layout, const Bytes& image) {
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

Outcome Convert(const run::TempFolder& folder, const std::string& word, const Bytes& source,
                const std::optional<std::string>& input) {
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Mode& mode = ModeNamed(upper);
    std::string from = FileName(mode.From), to = "out" + FileName(mode.To);
    fixture::WriteFile(folder / from, source);

    Outcome outcome;
    outcome.Run = run::Zelmorf({word, from, to}, input, folder.Path());
    outcome.DestExists = fixture::FileSize(folder / to) >= 0;
    if (outcome.DestExists) outcome.Dest = fixture::ReadFile(folder / to);
    return outcome;
}

Bytes Game(std::size_t blocks) {
    // An SMD file of n blocks is n div 8 Mbit. Image byte 0x1A5 (bits 16 to
    // 23 of the end address) is 2m - 1 for a game of m Mbit, and 0 gives 0.
    std::size_t mbit = blocks / 8;
    if (mbit > 128) throw std::invalid_argument("the header states at most 128 Mbit");
    fixture::Cartridge cartridge;
    cartridge.End = mbit == 0 ? 0x0000FFFF : fixture::EndOf(mbit);
    return fixture::MakeImage(blocks * fixture::Block, cartridge);
}

Bytes WithTail(Bytes bytes, std::size_t count) {
    // Taken from far beyond any image the tests build, so that a tail read
    // by mistake shows up as bytes that belong nowhere.
    for (std::size_t k = 0; k < count; k++) bytes.push_back(fixture::PatternByte(0x40000000 + k));
    return bytes;
}

testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    auto where = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure()
           << "the file has " << actual.size() << " bytes, " << expected.size()
           << " expected; first difference at byte " << (where.first - actual.begin());
}

Counter ReadCounter(const std::string& output) {
    const std::string label = "Current block : ";
    std::size_t at = output.find(label);
    if (at == std::string::npos) return {{}, output};
    at += label.size();

    Counter counter;
    std::size_t drawn = 0;  // digits of the value on the screen
    const std::string blanks = "    \b\b\b\b";
    for (;;) {
        std::size_t next = at;
        if (output.compare(next, drawn, std::string(drawn, '\b')) != 0) break;
        next += drawn;
        if (output.compare(next, blanks.size(), blanks) != 0) break;
        next += blanks.size();
        std::size_t digits = 0;
        while (next + digits < output.size() && std::isdigit(static_cast<unsigned char>(output[next + digits])))
            digits++;
        if (digits == 0) break;
        counter.Values.push_back(std::stol(output.substr(next, digits)));
        drawn = digits;
        at = next + digits;
    }
    counter.Rest = output.substr(at);
    return counter;
}

std::vector<long> CountTo(long last) {
    std::vector<long> values(static_cast<std::size_t>(std::max(last, 0L)));
    std::iota(values.begin(), values.end(), 1L);
    return values;
}

std::string QuietScreen(const Mode& mode, long blocks, const std::string& shown) {
    return run::Banner + mode.Title + "\n" +
           "Size in Mbit  : " + std::to_string(blocks / 8) + "\n" +
           "Size in blocks: " + std::to_string(blocks) + "\n" +
           "Current block : " + shown + "\n";
}

}  // namespace convert
