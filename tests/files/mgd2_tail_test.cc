// MGD2 images that are not a whole number of blocks. Such an image still
// holds its whole odd lane in the first half of the file and its whole even
// lane in the second, so block i's even-lane piece lies at half the file plus
// 8 KiB times (i - 1), not right after the last whole block's odd pieces.
// The expected results are built here from that layout alone.
#include <gtest/gtest.h>

#include "convert_kit.h"
#include "fixture.h"
#include "run.h"

namespace {

using fixture::Bytes;

constexpr std::size_t LaneHalf = fixture::Block / 2;

// Block k's (from 0) odd-lane and even-lane pieces of an MGD2 file.
Bytes OddPiece(const Bytes& file, std::size_t k) {
    auto from = file.begin() + static_cast<long>(k * LaneHalf);
    return Bytes(from, from + LaneHalf);
}
Bytes EvenPiece(const Bytes& file, std::size_t k) {
    auto from = file.begin() + static_cast<long>(file.size() / 2 + k * LaneHalf);
    return Bytes(from, from + LaneHalf);
}

// SMD: a fresh header, then each block's odd piece and even piece.
Bytes WholeBlocksAsSmd(const Bytes& file, std::size_t blocks) {
    Bytes smd = fixture::SmdHeader(blocks);
    for (std::size_t k = 0; k < blocks; k++) {
        Bytes odd = OddPiece(file, k), even = EvenPiece(file, k);
        smd.insert(smd.end(), odd.begin(), odd.end());
        smd.insert(smd.end(), even.begin(), even.end());
    }
    return smd;
}

// BIN: the two pieces of each block merged byte by byte, even lane first.
Bytes WholeBlocksAsBin(const Bytes& file, std::size_t blocks) {
    Bytes bin;
    for (std::size_t k = 0; k < blocks; k++) {
        Bytes odd = OddPiece(file, k), even = EvenPiece(file, k);
        for (std::size_t m = 0; m < LaneHalf; m++) {
            bin.push_back(even[m]);
            bin.push_back(odd[m]);
        }
    }
    return bin;
}

struct OddSize {
    std::size_t Bytes;
    std::size_t Blocks;  // whole blocks
};

const OddSize OddSizes[] = {
    {17408, 1},  // a block and two records
    {24576, 1},  // a block and a half
    {33792, 2},  // two blocks and two records: the second block's pieces too
};

TEST(Mgd2WithATail, MsAndMbConvertTheWholeBlocksAndNameTheBytesLeftOut) {
    for (const OddSize& size : OddSizes) {
        for (const char* mode : {"MS", "MB"}) {
            SCOPED_TRACE(std::to_string(size.Bytes) + " bytes in mode " + mode);
            // A game smaller than 1 Mbit states 0 Mbit, as its SMD result is: no trim is offered.
            fixture::Cartridge cartridge;
            cartridge.End = 0x0000FFFF;
            Bytes image = fixture::MakeImage(size.Bytes, cartridge);
            Bytes file = fixture::ToMgd2(image);
            bool toSmd = std::string(mode) == "MS";
            Bytes expected = toSmd ? WholeBlocksAsSmd(file, size.Blocks) : WholeBlocksAsBin(file, size.Blocks);
            // The layout read two ways agrees: the whole blocks are the image's first bytes.
            Bytes head(image.begin(), image.begin() + static_cast<long>(size.Blocks * fixture::Block));
            ASSERT_EQ(expected, toSmd ? fixture::ToSmd(head) : head);

            run::TempFolder folder;
            convert::Outcome outcome = convert::Convert(folder, mode, file);
            EXPECT_EQ(outcome.Run.Status, 0);
            EXPECT_TRUE(convert::SameBytes(outcome.Dest, expected));
            std::size_t left = size.Bytes - size.Blocks * fixture::Block;
            EXPECT_EQ(run::Screen(outcome.Run.Output),
                      run::Banner + (toSmd ? "MGD2 to SMD\n" : "MGD2 to BIN\n") +
                          "Size in Mbit  : 0\n"
                          "Size in blocks: " + std::to_string(size.Blocks) + "\n"
                          "Current block : " + std::to_string(size.Blocks) + "   \n"
                          "Warning: the last " + std::to_string(left) +
                          " bytes of the image, at the end of each half of the source, do not fill a "
                          "whole block and were not converted!\n");
        }
    }
}

}  // namespace
