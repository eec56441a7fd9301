// Detection's rule on the bytes alone: the record count chooses between the
// even layouts (MGD2, BIN) and SMD, and the probe record decides by the "SE"
// of a raw header and the lane markers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/detect.h"

namespace {

struct ProbeCase {
    std::string What;
    std::int64_t Records;
    std::vector<std::pair<int, char>> Marks;  // offsets in the probe record and their bytes
    ImageFormat Expected;
};

class FormatOfProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(FormatOfProbeTest, IsTheLayoutTheBytesShow) {
    std::array<std::uint8_t, 512> probe;
    probe.fill(0x20);
    for (const auto& [offset, byte] : GetParam().Marks) probe[offset] = static_cast<std::uint8_t>(byte);
    EXPECT_EQ(FormatOfProbe(GetParam().Records, probe.data()), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatOfProbeTest,
    testing::Values(ProbeCase{"RawHeader", 4, {{0x100, 'S'}, {0x101, 'E'}}, Bin},
                    ProbeCase{"RawHeaderOneOn", 4, {{0x101, 'S'}, {0x102, 'E'}}, Bin},
                    ProbeCase{"RawHeaderBeatsALaneMarker", 4, {{0x80, 'E'}, {0x100, 'S'}, {0x101, 'E'}}, Bin},
                    ProbeCase{"RawHeaderInAnOddCountIsNoBin", 5, {{0x100, 'S'}, {0x101, 'E'}}, Unrecognised},
                    ProbeCase{"OddLaneMarkerEvenCount", 4, {{0x80, 'E'}}, Mgd2},
                    ProbeCase{"OddLaneMarkerOddCount", 5, {{0x81, 'A'}}, Smd},
                    ProbeCase{"EvenLaneMarker", 5, {{0x80, 'S'}}, Smd},
                    ProbeCase{"EvenLaneMarkerSecondByte", 2, {{0x81, 'G'}}, Mgd2},
                    ProbeCase{"HalfARawHeader", 4, {{0x100, 'S'}}, Unrecognised},
                    ProbeCase{"NothingToGoBy", 4, {}, Unrecognised},
                    ProbeCase{"MarkersOneOff", 5, {{0x7F, 'E'}, {0x82, 'A'}}, Unrecognised}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.What; });

}  // namespace
