// The files a conversion writes, byte for byte, against the layouts built
// by the test kit from their definition: each mode on its own, there and
// back again, the same file by different roads, MGD2 files of lengths that
// are no multiple of 1,024, and an image of more than 1,024 blocks. (Other
// sources that hold more than whole blocks and SMD headers with another
// block count are transcripts.)
#include <gtest/gtest.h>

#include "convert_kit.h"
#include "image/units.h"
#include "slice.h"

namespace {

using modes::InLayout;
using modes::Layout;
using modes::Mode;
using fixture::Bytes;

// Runs word on the file at from in folder, writing to; the run must succeed.
Bytes Step(const run::TempFolder& folder, const std::string& word, const std::string& from,
           const std::string& to) {
    run::Result result = run::Zelmorf({word, from, to}, "no\n", folder.Path());
    EXPECT_EQ(result.Status, 0) << word << " " << from << ":\n" << result.Output;
    return fixture::ReadFile(folder / to);
}

struct SizeCase {
    std::string Word;
    std::size_t Blocks;
};

void PrintTo(const SizeCase& test, std::ostream* out) { *out << test.Word << ", " << test.Blocks << " blocks"; }

class EachModeResult : public testing::TestWithParam<SizeCase> {};

TEST_P(EachModeResult, IsTheImageInTheDestinationLayout) {
    const Mode& mode = modes::Named(GetParam().Word);
    Bytes image = fixture::Game(GetParam().Blocks);
    run::TempFolder folder;
    convert::Outcome outcome = convert::Convert(folder, mode.Word, InLayout(mode.From, image));
    EXPECT_EQ(outcome.Run.Status, 0);
    EXPECT_TRUE(convert::SameBytes(outcome.Dest, InLayout(mode.To, image)));
}

std::vector<SizeCase> SizeCases() {
    std::vector<SizeCase> cases;
    for (const Mode& mode : modes::All())
        for (int blocks : {1, 3, BatchBlocks - 1, BatchBlocks, BatchBlocks + 1, 2 * BatchBlocks + 1,
                           2 * BatchBlocks + BatchBlocks / 2})
            cases.push_back({mode.Word, static_cast<std::size_t>(blocks)});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ModesAndSizes, EachModeResult, testing::ValuesIn(SizeCases()),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             return info.param.Word + "_" + std::to_string(info.param.Blocks) + "Blocks";
                         });

// An MGD2 file of L bytes holds its odd lane in its first L div 2 bytes and
// its even lane in the next L div 2, whatever L is; the last byte of a file
// of odd length belongs to neither lane. MS and MB move every whole block
// exactly, and the warning counts every byte after the last one.
struct Mgd2Length {
    std::size_t FileBytes;
    const char* What;
};

const Mgd2Length Mgd2Lengths[] = {
    {66'760, "130 records and 200 bytes"},
    {66'761, "an odd length: 130 records and 201 bytes"},
    {540'972, "two batches: 1,056 records and 300 bytes"},
    {82'945, "an odd length whose even lane starts a record"},
};

TEST(Mgd2OfAnyLength, ConvertsEveryWholeBlockFromBothLanes) {
    for (const Mgd2Length& length : Mgd2Lengths) {
        std::size_t imageBytes = length.FileBytes / 2 * 2;
        std::size_t blocks = imageBytes / fixture::Block;
        fixture::Cartridge cartridge;
        cartridge.End = blocks < 8 ? 0x0000FFFF : fixture::EndOf(blocks / 8);
        Bytes image = fixture::MakeImage(imageBytes, cartridge);
        Bytes file = fixture::WithTail(fixture::ToMgd2(image), length.FileBytes - imageBytes);
        Bytes whole = fixture::Slice(image, 0, blocks * fixture::Block);
        std::string counter = std::to_string(blocks);
        counter.resize(4, ' ');  // the blanks of the counter's last redraw
        std::string warning = "Warning: the last " + std::to_string(length.FileBytes - whole.size()) +
                              " bytes of the image, at the end of each half of the source, do not "
                              "fill a whole block and were not converted!\n";
        for (const Mode& mode : modes::FromLayout(Layout::Mgd2)) {
            SCOPED_TRACE(mode.Word + ", " + length.What);
            run::TempFolder folder;
            convert::Outcome outcome = convert::Convert(folder, mode.Word, file);
            EXPECT_EQ(outcome.Run.Status, 0);
            EXPECT_EQ(run::Screen(outcome.Run.Output),
                      convert::QuietScreen(mode, static_cast<long>(blocks), counter) + warning);
            EXPECT_TRUE(convert::SameBytes(outcome.Dest, InLayout(mode.To, whole)));
        }
    }
}

// A BIN block whose byte k is k mod 256 becomes an SMD block of the odd
// bytes 1, 3, ... 255, 1, ... followed by the even bytes 0, 2, ... 254, 0, ...
TEST(SmdBlock, HoldsTheOddBytesThenTheEvenBytes) {
    Bytes image = fixture::Game(1);
    for (std::size_t k = 0; k < image.size(); k++)
        if (k < 0x100 || k >= 0x200) image[k] = static_cast<std::uint8_t>(k);
    run::TempFolder folder;
    convert::Outcome outcome = convert::Convert(folder, "BS", image);
    ASSERT_EQ(outcome.Dest.size(), fixture::Record + fixture::Block);
    for (std::size_t j = 0; j < fixture::Block / 2; j++) {
        if (j >= 0x80 && j < 0x100) continue;  // the cartridge header
        ASSERT_EQ(outcome.Dest[fixture::Record + j], (2 * j + 1) % 256) << j;
        ASSERT_EQ(outcome.Dest[fixture::Record + fixture::Block / 2 + j], (2 * j) % 256) << j;
    }
}

// There and back again. An SMD source comes back behind a fresh header: its
// own header, with another block count and an old tool's bytes, is dropped.
using modes::RoundTrip;

class ThereAndBack : public testing::TestWithParam<RoundTrip> {};

Bytes WithOldHeader(Bytes smd) {
    smd[0] = 0x99;
    smd[1] = 0x00;
    for (std::size_t k = 11; k < fixture::Record; k++) smd[k] = static_cast<std::uint8_t>(k);
    return smd;
}

TEST_P(ThereAndBack, GivesBackTheSource) {
    const Mode& there = modes::Named(GetParam().There);
    const Mode& back = modes::Named(GetParam().Back);
    ASSERT_EQ(there.To, back.From);
    ASSERT_EQ(there.From, back.To);

    Bytes image = fixture::Game(24);
    Bytes source = InLayout(there.From, image);
    if (there.From == Layout::Smd) source = WithOldHeader(source);
    run::TempFolder folder;
    fixture::WriteFile(folder / "source", source);
    Step(folder, there.Word, "source", "middle");
    Bytes result = Step(folder, back.Word, "middle", "result");
    EXPECT_TRUE(convert::SameBytes(result, InLayout(there.From, image)));
}

INSTANTIATE_TEST_SUITE_P(Pairs, ThereAndBack,
                         testing::ValuesIn(modes::RoundTrips()),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                             return info.param.There + "_" + info.param.Back;
                         });

// Two conversions in a row give the same file as the one direct conversion.
using modes::Road;

class DifferentRoads : public testing::TestWithParam<Road> {};

TEST_P(DifferentRoads, LeadToTheSameFile) {
    const Road& road = GetParam();
    const Mode& direct = modes::Named(road.Direct);
    ASSERT_EQ(modes::Named(road.First).From, direct.From);
    ASSERT_EQ(modes::Named(road.Second).To, direct.To);

    Bytes image = fixture::Game(24);
    run::TempFolder folder;
    fixture::WriteFile(folder / "source", InLayout(direct.From, image));
    Step(folder, road.First, "source", "middle");
    Bytes twoSteps = Step(folder, road.Second, "middle", "by-two-steps");
    Bytes oneStep = Step(folder, road.Direct, "source", "by-one-step");
    EXPECT_TRUE(convert::SameBytes(twoSteps, oneStep));
    EXPECT_TRUE(convert::SameBytes(oneStep, InLayout(direct.To, image)));
}

INSTANTIATE_TEST_SUITE_P(Roads, DifferentRoads,
                         testing::ValuesIn(modes::Roads()),
                         [](const testing::TestParamInfo<Road>& info) {
                             return info.param.First + "_" + info.param.Second + "_" + info.param.Direct;
                         });

// 17 MiB, 1,088 blocks: record numbers beyond 32,767 and a header that
// can state no more than 128 Mbit, so MS and BS offer a cut of 8 Mbit.
class LargeImage : public testing::TestWithParam<Mode> {
  protected:
    static void SetUpTestSuite() {
        fixture::Cartridge cartridge;
        cartridge.End = fixture::EndOf(128);
        image_ = new Bytes(fixture::MakeImage(1088 * fixture::Block, cartridge));
    }
    static void TearDownTestSuite() {
        delete image_;
        image_ = nullptr;
    }
    static Bytes* image_;
};

Bytes* LargeImage::image_ = nullptr;

TEST_P(LargeImage, ConvertsWhole) {
    const Mode& mode = GetParam();
    run::TempFolder folder;
    convert::Outcome outcome = convert::Convert(folder, mode.Word, InLayout(mode.From, *image_), "no\n");
    EXPECT_EQ(outcome.Run.Status, 0);
    EXPECT_TRUE(convert::SameBytes(outcome.Dest, InLayout(mode.To, *image_)));

    convert::Counter counter = convert::ReadCounter(outcome.Run.Output);
    ASSERT_EQ(counter.Values.size(), mode.TwoPasses ? 2176u : 1088u);
    EXPECT_EQ(counter.Values.back(), 1088);
    std::string screen = run::Screen(outcome.Run.Output);
    std::string start = run::Banner + mode.Title + "\nSize in Mbit  : 136\nSize in blocks: 1088\n" +
                        "Current block : 1088\n";
    if (mode.To == Layout::Smd) {
        EXPECT_EQ(screen, start + "Actual Size   : 128 Mbit\n\n"
                                  "File Size and Actual Size differs by 8 Mbit.\n"
                                  "Do you want me to remove garbage (Yes/No) ? no\n\n");
    } else {
        EXPECT_EQ(screen, start);
    }
}

INSTANTIATE_TEST_SUITE_P(EachMode, LargeImage, testing::ValuesIn(modes::All()),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.Word; });

}  // namespace
