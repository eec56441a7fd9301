// What a user sees while an image is converted: the title, the two size
// lines and the block counter redrawn in place, whole screens compared as a
// terminal shows them, and the counter's values read from the raw output.
#include <gtest/gtest.h>

#include "convert_kit.h"

namespace {

using modes::Layout;
using modes::Mode;

// The whole screen of each mode for a 5 Mbit game of 40 blocks. The counter
// is drawn over four blanks, so a two-digit value leaves two of them.
struct Golden {
    std::string Word;
    std::string Screen;
};

void PrintTo(const Golden& golden, std::ostream* out) { *out << golden.Word; }

class WholeScreen : public testing::TestWithParam<Golden> {};

TEST_P(WholeScreen, ShowsTitleSizesAndTheLastCounterValue) {
    const Golden& golden = GetParam();
    const Mode& mode = modes::Named(golden.Word);
    fixture::Bytes image = fixture::Game(40);
    run::TempFolder folder;
    convert::Outcome outcome = convert::Convert(folder, golden.Word, modes::InLayout(mode.From, image));
    EXPECT_EQ(outcome.Run.Status, 0);
    EXPECT_EQ(run::Screen(outcome.Run.Output), golden.Screen);
    EXPECT_TRUE(convert::SameBytes(outcome.Dest, modes::InLayout(mode.To, image)));
}

INSTANTIATE_TEST_SUITE_P(
    EachMode, WholeScreen,
    testing::Values(
        Golden{"MS", "\nSega Mega Drive Zelmorf V1.1a\n\nMGD2 to SMD\nSize in Mbit  : 5\n"
                     "Size in blocks: 40\nCurrent block : 40  \n"},
        Golden{"SM", "\nSega Mega Drive Zelmorf V1.1a\n\nSMD to MGD2\nSize in Mbit  : 5\n"
                     "Size in blocks: 40\nCurrent block : 40  \n"},
        Golden{"SB", "\nSega Mega Drive Zelmorf V1.1a\n\nSMD to BIN\nSize in Mbit  : 5\n"
                     "Size in blocks: 40\nCurrent block : 40  \n"},
        Golden{"BS", "\nSega Mega Drive Zelmorf V1.1a\n\nBin to SMD\nSize in Mbit  : 5\n"
                     "Size in blocks: 40\nCurrent block : 40  \n"},
        Golden{"BM", "\nSega Mega Drive Zelmorf V1.1a\n\nBIN to MGD2\nSize in Mbit  : 5\n"
                     "Size in blocks: 40\nCurrent block : 40  \n"},
        Golden{"MB", "\nSega Mega Drive Zelmorf V1.1a\n\nMGD2 to BIN\nSize in Mbit  : 5\n"
                     "Size in blocks: 40\nCurrent block : 40  \n"}),
    [](const testing::TestParamInfo<Golden>& info) { return info.param.Word; });

// A lower-case mode word does exactly what the upper-case one does.
class LowerCaseWord : public testing::TestWithParam<Mode> {};

TEST_P(LowerCaseWord, ConvertsAsTheUpperCaseWord) {
    const Mode& mode = GetParam();
    std::string lower = mode.Word;
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    fixture::Bytes image = fixture::Game(12);
    run::TempFolder upperFolder, lowerFolder;
    convert::Outcome upper = convert::Convert(upperFolder, mode.Word, modes::InLayout(mode.From, image));
    convert::Outcome outcome = convert::Convert(lowerFolder, lower, modes::InLayout(mode.From, image));
    EXPECT_EQ(outcome.Run.Status, 0);
    EXPECT_EQ(outcome.Run.Output, upper.Run.Output);
    EXPECT_EQ(run::Screen(outcome.Run.Output), convert::QuietScreen(mode, 12, "12  "));
    EXPECT_TRUE(convert::SameBytes(outcome.Dest, modes::InLayout(mode.To, image)));
}

INSTANTIATE_TEST_SUITE_P(EachMode, LowerCaseWord, testing::ValuesIn(modes::All()),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.Word; });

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
    for (const char* word : {"MS", "SB", "BS", "MB"})
        for (long blocks : {1L, 2L, 5L, 8L, 15L, 16L, 17L, 33L})
            cases.push_back({word, blocks, convert::CountTo(blocks)});
    // Around the edges of the 16-block batches the count goes on as above:
    // half a block a step, the second lane from half the blocks.
    auto twoPasses = [](long blocks) {
        std::vector<long> values;
        for (long pass = 0; pass < 2; pass++)
            for (long i = 1; i <= blocks; i++) values.push_back(pass * (blocks / 2) + i / 2);
        return values;
    };
    for (const char* word : {"SM", "BM"}) {
        for (long blocks : {15L, 16L, 17L, 33L}) cases.push_back({word, blocks, twoPasses(blocks)});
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

// A source smaller than one block: no step runs and no value is drawn. The
// SMD source is a header and two records, the others two records.
class NoWholeBlock : public testing::TestWithParam<Mode> {};

fixture::Bytes SourceOfTwoRecords(Layout layout) {
    fixture::Bytes image = fixture::MakeImage(2 * fixture::Record);
    if (layout != Layout::Smd) return modes::InLayout(layout, image);
    fixture::Bytes smd = fixture::ToSmd(fixture::MakeImage(fixture::Block));
    smd.resize(3 * fixture::Record);
    return smd;
}

TEST_P(NoWholeBlock, ConvertsNothing) {
    const Mode& mode = GetParam();
    run::TempFolder folder;
    convert::Outcome outcome = convert::Convert(folder, mode.Word, SourceOfTwoRecords(mode.From));
    std::string start = run::Banner + mode.Title +
                        "\nSize in Mbit  : 0\nSize in blocks: 0\nCurrent block : ";
    ASSERT_TRUE(outcome.DestExists);
    if (mode.To == Layout::Smd) {
        // The result is its header alone, and the size check finds no
        // record 1 to read.
        EXPECT_EQ(outcome.Run.Status, 100);
        EXPECT_EQ(outcome.Run.Output, start + "Runtime error 100 at 0004:0001.\n");
        EXPECT_EQ(outcome.Dest, fixture::SmdHeader(0));
    } else {
        EXPECT_EQ(outcome.Run.Status, 0);
        std::string where = mode.From == Layout::Mgd2
                                ? "of the image, at the end of each half of the source,"
                                : "of the source";
        EXPECT_EQ(outcome.Run.Output, start + "\nWarning: the last 1024 bytes " + where +
                                          " do not fill a whole block and were not converted!\n");
        EXPECT_TRUE(outcome.Dest.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(EachMode, NoWholeBlock, testing::ValuesIn(modes::All()),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.Word; });

// A 5 Mbit game in an 8 Mbit file: MS and BS offer to cut their result to
// the size that its header states.
struct TrimCase {
    std::string Word;
    std::string Reply;
    std::string Screen;
    bool Trimmed;
};

void PrintTo(const TrimCase& test, std::ostream* out) { *out << test.Word << ", reply " << test.Reply; }

class TrimAfterConversion : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimAfterConversion, AsksAndCutsOnYes) {
    const TrimCase& test = GetParam();
    const Mode& mode = modes::Named(test.Word);
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(5);
    fixture::Bytes image = fixture::MakeImage(8 * fixture::Mbit, cartridge);
    run::TempFolder folder;
    convert::Outcome outcome =
        convert::Convert(folder, test.Word, modes::InLayout(mode.From, image), test.Reply + "\n");
    EXPECT_EQ(outcome.Run.Status, 0);
    EXPECT_EQ(run::Screen(outcome.Run.Output), test.Screen);
    EXPECT_EQ(convert::ReadCounter(outcome.Run.Output).Values, convert::CountTo(64));

    // Cut to the header and 40 blocks, whose count the header now states.
    fixture::Bytes game = image;
    if (test.Trimmed) game.resize(5 * fixture::Mbit);
    EXPECT_TRUE(convert::SameBytes(outcome.Dest, fixture::ToSmd(game)));
}

const std::string TrimStart = "Size in Mbit  : 8\nSize in blocks: 64\nCurrent block : 64  \n"
                              "Actual Size   : 5 Mbit\n\n"
                              "File Size and Actual Size differs by 3 Mbit.\n"
                              "Do you want me to remove garbage (Yes/No) ? ";

INSTANTIATE_TEST_SUITE_P(
    MsAndBs, TrimAfterConversion,
    testing::Values(
        TrimCase{"MS", "yes", run::Banner + "MGD2 to SMD\n" + TrimStart + "yes\n\nRemoving 3 Mbit of garbage!\n\n",
                 true},
        TrimCase{"MS", "no", run::Banner + "MGD2 to SMD\n" + TrimStart + "no\n\n", false},
        TrimCase{"BS", "yes", run::Banner + "Bin to SMD\n" + TrimStart + "yes\n\nRemoving 3 Mbit of garbage!\n\n",
                 true},
        TrimCase{"BS", "no", run::Banner + "Bin to SMD\n" + TrimStart + "no\n\n", false}),
    [](const testing::TestParamInfo<TrimCase>& info) { return info.param.Word + "_" + info.param.Reply; });

}  // namespace
