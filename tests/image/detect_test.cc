// DetectFormat on real files: the record count chooses between the even
// layouts (MGD2, BIN) and SMD and which record is probed; the probe decides
// by the "SE" pair of a raw header and the lane markers E/A (odd lane) and
// S/G (even lane).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/program_state.h"
#include "child.h"
#include "fixture.h"
#include "image/detect.h"
#include "image/units.h"
#include "io/record_file.h"
#include "run.h"

namespace {

using fixture::Bytes;

constexpr std::uint8_t Filler = 0x20;  // none of the bytes the probe looks for

struct Mark {
    int Offset;
    char Byte;
};

// A file of records whole records of Filler (and tail bytes more), with the
// marks written into record at.
Bytes MarkedFile(int records, int at, const std::vector<Mark>& marks, int tail = 0) {
    Bytes file(static_cast<std::size_t>(records) * fixture::Record + tail, Filler);
    for (const Mark& mark : marks)
        file[static_cast<std::size_t>(at) * fixture::Record + mark.Offset] =
            static_cast<std::uint8_t>(mark.Byte);
    return file;
}

// Opens path as SourceFile and classifies it in this process.
void DetectFile(const std::string& path) {
    AssignPath(State.SourceFile, path.c_str());
    ASSERT_EQ(OpenExisting(State.SourceFile), 0) << path;
    State.Format = Unrecognised;
    State.FileRecords = -7;
    DetectFormat();
}

// Runs DetectFormat on path in a child process, whose stops end only the
// child; gives what the child wrote and its exit status.
child::Outcome DetectInChild(const std::string& path) {
    return child::Run([&] {
        AssignPath(State.SourceFile, path.c_str());
        if (OpenExisting(State.SourceFile) != 0) _exit(120);
        DetectFormat();
    });
}

class DetectFormatTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (IsOpen(State.SourceFile)) CloseFile(State.SourceFile);
    }

    // Writes bytes, classifies them, and checks what detection leaves behind
    // besides the format: the record count, the probe record in InBlock and
    // the file standing at record 0.
    ImageFormat Classify(const Bytes& bytes) {
        fixture::WriteFile(path_, bytes);
        DetectFile(path_);
        if (!IsOpen(State.SourceFile)) return Unrecognised;
        std::int64_t records = static_cast<std::int64_t>(bytes.size() / fixture::Record);
        EXPECT_EQ(State.FileRecords, records);
        std::size_t probe = records % 2 == 0 ? 0 : fixture::Record;
        EXPECT_TRUE(std::equal(bytes.begin() + probe, bytes.begin() + probe + fixture::Record,
                               State.InBlock))
            << "InBlock must hold the probe record";
        ExpectAtRecordZero(bytes);
        return State.Format;
    }

    // The file's own position, not only the remembered one, is at record 0:
    // the next read delivers record 0.
    void ExpectAtRecordZero(const Bytes& bytes) {
        EXPECT_EQ(State.SourceFile.Position, 0);
        EXPECT_EQ(lseek(State.SourceFile.Handle, 0, SEEK_CUR), 0);
        RecordBuffer record;
        ReadRecords(State.SourceFile, record, 1);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + fixture::Record, record));
    }

    run::TempFolder folder_;
    std::string path_ = folder_ / "image";
};

struct DetectCase {
    const char* Name;
    int Records;
    int MarkedRecord;
    std::vector<Mark> Marks;
    ImageFormat Expected;
    int Tail = 0;  // bytes of a final partial record
};

const DetectCase DetectCases[] = {
    // Even count: the probe is record 0; the "SE" pair makes BIN whatever the markers.
    {"EvenSeAt100", 2, 0, {{0x100, 'S'}, {0x101, 'E'}}, Bin},
    {"EvenSeAt101", 2, 0, {{0x101, 'S'}, {0x102, 'E'}}, Bin},
    {"EvenSeAt100BeatsOddMarkers", 2, 0, {{0x100, 'S'}, {0x101, 'E'}, {0x80, 'E'}, {0x81, 'A'}}, Bin},
    {"EvenSeAt101BeatsEvenMarkers", 2, 0, {{0x101, 'S'}, {0x102, 'E'}, {0x80, 'S'}, {0x81, 'G'}}, Bin},
    {"EvenSeWithPartialRecord", 2, 0, {{0x100, 'S'}, {0x101, 'E'}}, Bin, 511},
    {"EvenMarkerEAt80", 2, 0, {{0x80, 'E'}}, Mgd2},
    {"EvenMarkerAAt81", 2, 0, {{0x81, 'A'}}, Mgd2},
    {"EvenMarkerSAt80", 2, 0, {{0x80, 'S'}}, Mgd2},
    {"EvenMarkerGAt81", 2, 0, {{0x81, 'G'}}, Mgd2},
    {"EvenOddLaneMarkers", 4, 0, {{0x80, 'E'}, {0x81, 'A'}}, Mgd2},
    {"EvenEvenLaneMarkers", 64, 0, {{0x80, 'S'}, {0x81, 'G'}}, Mgd2},
    {"EvenNothing", 2, 0, {}, Unrecognised},
    {"EvenSAndENotAdjacent", 2, 0, {{0x100, 'S'}, {0x102, 'E'}}, Unrecognised},
    {"EvenEsReversed", 2, 0, {{0x100, 'E'}, {0x101, 'S'}}, Unrecognised},
    {"EvenSeLowerCase", 2, 0, {{0x100, 's'}, {0x101, 'e'}}, Unrecognised},
    {"EvenSeAt102", 2, 0, {{0x102, 'S'}, {0x103, 'E'}}, Unrecognised},
    {"EvenSeAtFF", 2, 0, {{0xFF, 'S'}, {0x100, 'E'}}, Unrecognised},
    {"EvenMarkersSwapped", 2, 0, {{0x80, 'A'}, {0x81, 'E'}}, Unrecognised},
    {"EvenMarkersOneOff", 2, 0, {{0x7F, 'E'}, {0x82, 'A'}}, Unrecognised},
    {"EvenMarksOnlyInRecordOne", 2, 1, {{0x100, 'S'}, {0x101, 'E'}, {0x80, 'E'}, {0x81, 'A'}},
     Unrecognised},
    // Odd count: the probe is record 1, and there is no BIN.
    {"OddMarkerEAt80", 3, 1, {{0x80, 'E'}}, Smd},
    {"OddMarkerAAt81", 3, 1, {{0x81, 'A'}}, Smd},
    {"OddMarkerSAt80", 3, 1, {{0x80, 'S'}}, Smd},
    {"OddMarkerGAt81", 3, 1, {{0x81, 'G'}}, Smd},
    {"OddSeAndMarker", 33, 1, {{0x100, 'S'}, {0x101, 'E'}, {0x80, 'E'}}, Smd},
    {"OddSeWithoutMarker", 3, 1, {{0x100, 'S'}, {0x101, 'E'}}, Unrecognised},
    {"OddSeAt101WithoutMarker", 3, 1, {{0x101, 'S'}, {0x102, 'E'}}, Unrecognised},
    {"OddNothing", 3, 1, {}, Unrecognised},
    {"OddMarksOnlyInRecordZero", 3, 0, {{0x100, 'S'}, {0x101, 'E'}, {0x80, 'E'}, {0x81, 'A'}},
     Unrecognised},
    {"OddMarkerWithPartialRecord", 3, 1, {{0x81, 'A'}}, Smd, 1},
};

void PrintTo(const DetectCase& c, std::ostream* out) { *out << c.Name; }

class DetectFormatTable : public DetectFormatTest,
                          public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectFormatTable, Classifies) {
    const DetectCase& c = GetParam();
    Bytes bytes = MarkedFile(c.Records, c.MarkedRecord, c.Marks, c.Tail);
    EXPECT_EQ(Classify(bytes), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DetectFormatTable, ::testing::ValuesIn(DetectCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Images laid out from a cartridge image by the layouts' definitions.
TEST_F(DetectFormatTest, ClassifiesImagesInEachLayout) {
    Bytes image = fixture::MakeImage(2 * fixture::Mbit);
    EXPECT_EQ(Classify(image), Bin);
    EXPECT_EQ(Classify(fixture::ToMgd2(image)), Mgd2);
    EXPECT_EQ(Classify(fixture::ToSmd(image)), Smd);
}

TEST_F(DetectFormatTest, BinHeaderTextOneByteLate) {
    fixture::Cartridge cartridge;
    cartridge.Machine = " SEGA GENESIS";
    EXPECT_EQ(Classify(fixture::MakeImage(fixture::Mbit, cartridge)), Bin);
}

// An MGD2 file whose odd lane holds S, E at lane offsets 0x100 and 0x101
// (image bytes 0x201 and 0x203) passes the BIN test, which comes first.
TEST_F(DetectFormatTest, Mgd2WithSeInItsOddLaneIsBin) {
    Bytes image = fixture::MakeImage(fixture::Mbit);
    image[0x201] = 'S';
    image[0x203] = 'E';
    EXPECT_EQ(Classify(fixture::ToMgd2(image)), Bin);
}

// A file that starts with the even lane shows S, G at lane offsets 0x80, 0x81.
TEST_F(DetectFormatTest, EvenLaneFirstIsMgd2) {
    Bytes image = fixture::MakeImage(fixture::Mbit);
    Bytes mgd2 = fixture::ToMgd2(image);
    Bytes swapped(mgd2.begin() + mgd2.size() / 2, mgd2.end());
    swapped.insert(swapped.end(), mgd2.begin(), mgd2.begin() + mgd2.size() / 2);
    ASSERT_EQ(swapped[0x80], 'S');
    ASSERT_EQ(swapped[0x81], 'G');
    EXPECT_EQ(Classify(swapped), Mgd2);
}

// An SMD image with its header's junk: record 0 is never looked at.
TEST_F(DetectFormatTest, SmdHeaderRecordIsIgnored) {
    Bytes smd = fixture::ToSmd(fixture::MakeImage(fixture::Block));
    for (std::size_t k = 0; k < fixture::Record; k++) smd[k] = k % 2 == 0 ? 'S' : 'E';
    EXPECT_EQ(Classify(smd), Smd);
}

// Record counts beyond 16 bits are counted whole; the files are sparse.
TEST_F(DetectFormatTest, CountsRecordsOfLargeFiles) {
    for (std::int64_t records : {32768, 40000, 65536, 65537, 131071}) {
        SCOPED_TRACE(records);
        Bytes first = MarkedFile(2, records % 2, {{0x80, 'E'}, {0x81, 'A'}});
        fixture::WriteFile(path_, first);
        std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(records) * fixture::Record);
        DetectFile(path_);
        EXPECT_EQ(State.FileRecords, records);
        EXPECT_EQ(State.Format, records % 2 == 0 ? Mgd2 : Smd);
        ExpectAtRecordZero(first);
        CloseFile(State.SourceFile);
    }
}

// A file without the record to probe stops the program with code 100 at
// the read of that record: record 0 for an even count, record 1 for an odd one.
TEST_F(DetectFormatTest, TooShortToProbeStops) {
    struct Short {
        int Size;
        const char* Message;
    };
    for (Short s : {Short{0, "Runtime error 100 at 0004:0000.\n"},
                    Short{511, "Runtime error 100 at 0004:0000.\n"},
                    Short{512, "Runtime error 100 at 0004:0001.\n"},
                    Short{1023, "Runtime error 100 at 0004:0001.\n"}}) {
        SCOPED_TRACE(s.Size);
        fixture::WriteFile(path_, Bytes(static_cast<std::size_t>(s.Size), 'E'));
        child::Outcome result = DetectInChild(path_);
        EXPECT_EQ(result.Status, 100);
        EXPECT_EQ(result.Output, s.Message);
    }
}

TEST_F(DetectFormatTest, TwoRecordsAreEnough) {
    EXPECT_EQ(Classify(MarkedFile(2, 0, {{0x81, 'A'}})), Mgd2);
    child::Outcome result = DetectInChild(path_);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, "");
}

}  // namespace
