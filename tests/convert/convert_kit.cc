/*
 * Runs one conversion through the real program and gives tests the means to judge it. Convert
 * collects the run and the destination's bytes, which SameBytes compares. ReadCounter takes the
 * block counter out of the printed output, to be held against CountTo and QuietScreen.
 */
#include "convert_kit.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <stdexcept>

namespace convert {

Outcome Convert(const run::TempFolder& folder, const std::string& word, const Bytes& source,
                const std::optional<std::string>& input) {
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Mode& mode = modes::Named(upper);
    std::string from = modes::FileName(mode.From), to = "out" + modes::FileName(mode.To);
    fixture::WriteFile(folder / from, source);

    Outcome outcome;
    outcome.Run = run::Zelmorf({word, from, to}, input, folder.Path());
    // A negative size means no file; the flag tells a missing destination from an empty one, as
    // Dest is empty for both.
    outcome.DestExists = fixture::FileSize(folder / to) >= 0;
    if (outcome.DestExists) outcome.Dest = fixture::ReadFile(folder / to);
    return outcome;
}

testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    auto where = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure()
           << "the file has " << actual.size() << " bytes, " << expected.size()
           << " expected; first difference at byte " << (where.first - actual.begin());
}

// Replays the counter's redraws: a backspace for each digit shown, four blanks, four backspaces,
// the new digits. After 9, one backspace precedes the blanks and 10; after 10, two do. Without the
// label, Rest is the whole output.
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
        // Moves only past a complete redraw, so a broken one stays whole in Rest.
        at = next + digits;
    }
    counter.Rest = output.substr(at);
    return counter;
}

std::vector<long> CountTo(long last) {
    // A negative count cast to size_t would be huge, hence the clamp to an empty list.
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
