// The block counter of every mode, read from the raw output: its values in
// the order they are drawn, in place, for images around the edges of a
// batch of blocks, with the screen each leaves and the result exact.
#include <gtest/gtest.h>

#include "convert_kit.h"
#include "image/units.h"

namespace {

using convert::Layout;
using convert::Mode;

constexpr long Batch = BatchBlocks;

// The counter values in the order they are drawn. The one-pass modes count
// the blocks; SM and BM count each block twice, half a block a step, as
// though they went through the source once per lane.
struct CounterCase {
    std::string Word;
    long Blocks;
    std::vector<long> Values;
};

std::vector<CounterCase> CounterCases() {
    std::vector<CounterCase> cases;
    for (const modes::Mode& mode : modes::All()) {
        if (mode.TwoPasses) continue;
        for (long blocks : {1L, 2L, 5L, 8L, Batch - 1, Batch, Batch + 1, 2 * Batch + 1})
            cases.push_back({mode.Word, blocks, convert::CountTo(blocks)});
    }
    // Around the edges of the batches the count goes on as above:
    // half a block a step, the second lane from half the blocks.
    auto twoPasses = [](long blocks) {
        std::vector<long> values;
        for (long pass = 0; pass < 2; pass++)
            for (long i = 1; i <= blocks; i++) values.push_back(pass * (blocks / 2) + i / 2);
        return values;
    };
    for (const modes::Mode& mode : modes::All()) {
        if (!mode.TwoPasses) continue;
        const std::string& word = mode.Word;
        for (long blocks : {Batch - 1, Batch, Batch + 1, 2 * Batch + 1}) cases.push_back({word, blocks, twoPasses(blocks)});
        cases.push_back({word, 1, {0, 0}});
        cases.push_back({word, 2, {0, 1, 1, 2}});
        cases.push_back({word, 5, {0, 1, 1, 2, 2, 2, 3, 3, 4, 4}});
        cases.push_back({word, 8, {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8}});
    }
    return cases;
}

void PrintTo(const CounterCase& test, std::ostream* out) { *out << test.Word << ", " << test.Blocks << " blocks"; }

class CounterValues : public testing::TestWithParam<CounterCase> {};

TEST_P(CounterValues, AreDrawnInOrderInPlace) {
    const CounterCase& test = GetParam();
    const Mode& mode = modes::Named(test.Word);
    fixture::Bytes image = fixture::Game(static_cast<std::size_t>(test.Blocks));
    run::TempFolder folder;
    convert::Outcome outcome = convert::Convert(folder, test.Word, modes::InLayout(mode.From, image));
    EXPECT_EQ(outcome.Run.Status, 0);

    convert::Counter counter = convert::ReadCounter(outcome.Run.Output);
    EXPECT_EQ(counter.Values, test.Values);
    EXPECT_EQ(counter.Rest, "\n");

    std::string last = std::to_string(test.Values.back());
    EXPECT_EQ(run::Screen(outcome.Run.Output),
              convert::QuietScreen(mode, test.Blocks, last + std::string(4 - last.size(), ' ')));
    EXPECT_TRUE(convert::SameBytes(outcome.Dest, modes::InLayout(mode.To, image)));
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndSizes, CounterValues, testing::ValuesIn(CounterCases()),
    [](const testing::TestParamInfo<CounterCase>& info) {
        return info.param.Word + "_" + std::to_string(info.param.Blocks) + "Blocks";
    });

}  // namespace
