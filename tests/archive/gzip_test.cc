// The gzip reader: one member or several are one image, the stored name
// names it, and a member whose CRC-32 or length does not match, a file cut
// off, or bytes after the last member that are no member end its stream
// as damaged, each with its reason.
#include <gtest/gtest.h>

#include <string>

#include "archive_kit.h"
#include "image/gzip.h"

namespace {

// The comparisons of Bytes use EXPECT_TRUE with ==, here and below, because EXPECT_EQ would print
// both strings when they differ, 200000 bytes each in this test.
TEST(GzipReader, OneMemberGivesItsBytesAndStoredName) {
    std::string data = zipkit::SomeBytes(200000);
    zipkit::Folder folder;
    zipkit::GzipRead read = zipkit::ReadGzip(folder.Write("a.gz", zipkit::GzipMember(data, "Game (\xe9).bin")));
    EXPECT_EQ(read.Stream.State, StreamState::Ended) << read.Stream.Reason;
    EXPECT_TRUE(read.Stream.Bytes == data);
    EXPECT_EQ(read.StoredName, "Game (\xc3\xa9).bin");  // ISO 8859-1 made UTF-8
}

TEST(GzipReader, SeveralMembersAreOneImage) {
    std::string a = zipkit::SomeBytes(70000, 1), b = zipkit::SomeBytes(5, 2), c = zipkit::SomeBytes(90000, 3);
    zipkit::Folder folder;
    // Four members, of which the second has no name and the third no data: the empty one must add
    // nothing and not end the stream, and the later "third.bin" must not replace the first name.
    std::string path = folder.Write("a.gz", zipkit::GzipMember(a, "first.bin") + zipkit::GzipMember(b) +
                                                zipkit::GzipMember("") + zipkit::GzipMember(c, "third.bin"));
    // The image is 70000 + 5 + 90000 = 160005 bytes, so a chunk of 1000 is far below it and one of
    // 1048576 above it; bytes, state and name must come out the same for both.
    for (std::size_t chunk : {std::size_t{1000}, std::size_t{1 << 20}}) {
        zipkit::GzipRead read = zipkit::ReadGzip(path, chunk);
        EXPECT_EQ(read.Stream.State, StreamState::Ended) << read.Stream.Reason;
        EXPECT_TRUE(read.Stream.Bytes == a + b + c);
        EXPECT_EQ(read.StoredName, "first.bin");
    }
}

TEST(GzipReader, MeasuresItsLengthByReadingItThrough) {
    zipkit::Folder folder;
    // A gzip trailer states only its own member's length, so the last four bytes of this file say
    // 3. The right answer, 300000 + 3, needs both members to be read.
    std::string path = folder.Write("a.gz", zipkit::GzipMember(std::string(300000, 'x')) + zipkit::GzipMember("abc"));
    RecordFile file;
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    std::uint64_t length = 0;
    {
        // The stream is opened on file, so this block ends the stream's life before CloseFile is
        // called.
        EntryStream stream;
        OpenGzip(file, stream);
        EXPECT_TRUE(MeasureEntry(stream, length));
    }
    EXPECT_EQ(length, 300003u);
    CloseFile(file);
}

TEST(GzipReader, NamesTheImageByTheStoredNameElseTheFilesName) {
    // A stored name wins over the file's. Without one, a last .gz, .gzip or .z is dropped, but not
    // one in the middle of the name (game.gz.bin), nor one that is the whole name (.gz), which
    // would leave nothing.
    struct Case {
        std::string Stored, File, Name;
    } cases[] = {
        {"inside.bin", "outside.bin.gz", "inside.bin"},
        {"", "Game (USA).md.gz", "Game (USA).md"},
        {"", "game.smd.gzip", "game.smd"},
        {"", "game.bin.z", "game.bin"},
        {"", "game.gz.bin", "game.gz.bin"},
        {"", ".gz", ".gz"},
    };
    for (const Case& c : cases) EXPECT_EQ(GzipImageName(c.Stored, c.File), c.Name) << c.File;
}

TEST(GzipReader, AHeaderWithExtraFieldStillGivesTheName) {
    // The fixed header is ten bytes and the name follows it, so the extra field goes in at offset
    // 10: its length 04 00, low byte first, then four bytes. The literal is split because \x00abcd
    // would be read as one hex escape, and the count 6 keeps its zero byte.
    std::string member = zipkit::GzipMember("data", "named.bin");
    // FEXTRA set and a four-byte extra field put before the name.
    std::string withExtra = member.substr(0, 10) + std::string("\x04\x00" "abcd", 6) + member.substr(10);
    // Byte 3 holds the header's flags; OR sets the extra field's bit and leaves the name's bit as
    // it was, so a reader has to step over the field to reach the name.
    withExtra[3] = static_cast<char>(withExtra[3] | 0x04);
    zipkit::Folder folder;
    zipkit::GzipRead read = zipkit::ReadGzip(folder.Write("a.gz", withExtra));
    EXPECT_EQ(read.StoredName, "named.bin");
    EXPECT_EQ(read.Stream.State, StreamState::Ended) << read.Stream.Reason;
    EXPECT_EQ(read.Stream.Bytes, "data");
}

// Name becomes the end of the test's name, so it may hold letters, digits and underscores alone.
// Reason is compared whole, not searched for.
struct DamageCase {
    const char* Name;
    // A plain function pointer, so the lambdas given for it can capture nothing. It is called in
    // the test's body, not when the cases are registered.
    std::string (*Make)();
    std::string Reason;
};

class DamagedGzip : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedGzip, EndsItsStreamWithItsReason) {
    zipkit::Folder folder;
    zipkit::GzipRead read = zipkit::ReadGzip(folder.Write("a.gz", GetParam().Make()));
    EXPECT_EQ(read.Stream.State, StreamState::Damaged);
    EXPECT_EQ(read.Stream.Reason, GetParam().Reason);
}

std::string Member() { return zipkit::GzipMember(zipkit::SomeBytes(30000), "game.bin"); }

// The trailer's CRC-32 (its first four bytes) or length changed.
std::string WithTrailer(std::string member, std::size_t at) {
    // Flipping one bit makes the stored value differ from the right one whatever it was. With at =
    // 4 the length 30000, stored as 30 75 00 00, becomes 31 75 00 00, which is 30001.
    member[member.size() - 8 + at] = static_cast<char>(member[member.size() - 8 + at] ^ 1);
    return member;
}

// Members are counted from 1 in the reasons. Bytes that begin no member are told with the number
// of the member before them, hence member 1 for "junk" and for a lone 1f, which is only half of a
// gzip signature.
INSTANTIATE_TEST_SUITE_P(
    Members, DamagedGzip,
    testing::Values(DamageCase{"WrongCrc", [] { return WithTrailer(Member(), 0); },
                               "gzip member 1: CRC-32 does not match"},
                    DamageCase{"WrongLengthInTheSecondMember",
                               [] { return Member() + WithTrailer(Member(), 4); },
                               "gzip member 2: length does not match"},
                    DamageCase{"CutOff",
                               [] {
                                   std::string member = Member();
                                   return member.substr(0, member.size() / 2);
                               },
                               "gzip member 1: cut off"},
                    DamageCase{"BytesAfterTheLastMember", [] { return Member() + "junk"; },
                               "gzip member 1: the bytes after it are no gzip member"},
                    DamageCase{"OneByteAfterTheLastMember", [] { return Member() + std::string(1, '\x1f'); },
                               "gzip member 1: the bytes after it are no gzip member"},
                    DamageCase{"NoDeflateMethod",
                               [] {
                                   std::string member = Member();
                                   // Byte 2 is the compression method, 8 for deflate. The two
                                   // signature bytes before it stay, so this is still taken for a
                                   // member and fails for its method.
                                   member[2] = 7;
                                   return member;
                               },
                               "gzip member 1: its data is damaged (unknown compression method)"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.Name); });

// A member cut at any length never reads as whole.
TEST(GzipReader, AMemberCutAtAnyLengthIsDamaged) {
    std::string member = zipkit::GzipMember(zipkit::SomeBytes(3000), "game.bin");
    zipkit::Folder folder;
    // Starts at 2, where the signature is just whole, and stops one byte short of the full member,
    // so the cuts fall in the header, the name, the data and the trailer.
    for (std::size_t length = 2; length < member.size(); length++) {
        zipkit::GzipRead read = zipkit::ReadGzip(folder.Write("cut.gz", member.substr(0, length)));
        EXPECT_EQ(read.Stream.State, StreamState::Damaged) << "cut at " << length;
    }
}

}  // namespace
