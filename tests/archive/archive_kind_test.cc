// Which archive a file's first bytes name, and the words for those that
// are known but not read.
#include <gtest/gtest.h>

#include <string>

#include "image/archive.h"

namespace {

ArchiveKind KindOf(const std::string& bytes) {
    return ArchiveKindOf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(ArchiveKind, IsKnownByTheFirstBytes) {
    struct Case {
        std::string First;
        ArchiveKind Kind;
    } cases[] = {
        {std::string("PK\x03\x04\x14\x00\x00\x00", 8), ArchiveKind::Zip},
        {std::string("PK\x05\x06\x00\x00\x00\x00", 8), ArchiveKind::Zip},  // an empty archive
        {std::string("PK\x07\x08PK\x03\x04", 8), ArchiveKind::Zip},        // a split archive's marker
        {std::string("PK\x07\x08\x00\x00\x00\x00", 8), ArchiveKind::None},
        {std::string("PK\x01\x02\x00\x00\x00\x00", 8), ArchiveKind::None},
        {std::string("\x1f\x8b\x08\x00", 4), ArchiveKind::Gzip},
        {std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8), ArchiveKind::SevenZip},
        {std::string("Rar!\x1a\x07\x00", 7), ArchiveKind::Rar},
        {std::string("Rar!\x1a\x07\x01\x00", 8), ArchiveKind::Rar},
        {std::string("\xfd" "7zXZ\x00\x00\x04", 8), ArchiveKind::Xz},
        {std::string("\x28\xb5\x2f\xfd\x24\x00", 6), ArchiveKind::Zstd},
        // A game image's first bytes: the stack pointer and the start.
        {std::string("\x00\xff\xfe\x00\x00\x00\x02\x00", 8), ArchiveKind::None},
        {std::string("SEGA MEG", 8), ArchiveKind::None},
        {std::string("PK\x03", 3), ArchiveKind::None},  // too short to be one
        {std::string("\x1f", 1), ArchiveKind::None},
        {std::string(), ArchiveKind::None},
    };
    for (const Case& c : cases) EXPECT_EQ(KindOf(c.First), c.Kind) << testing::PrintToString(c.First);
}

TEST(ArchiveKind, NamesWhatIsKnownButNotRead) {
    EXPECT_STREQ(NotReadReason(ArchiveKind::SevenZip), "7z archive: not read");
    EXPECT_STREQ(NotReadReason(ArchiveKind::Rar), "RAR archive: not read");
    EXPECT_STREQ(NotReadReason(ArchiveKind::Xz), "xz file: not read");
    EXPECT_STREQ(NotReadReason(ArchiveKind::Zstd), "zstd file: not read");
    EXPECT_EQ(NotReadReason(ArchiveKind::Zip), nullptr);
    EXPECT_EQ(NotReadReason(ArchiveKind::Gzip), nullptr);
    EXPECT_EQ(NotReadReason(ArchiveKind::None), nullptr);
}

}  // namespace
