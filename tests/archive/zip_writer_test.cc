// The one-image ZIP writer: what it writes reads back through the reader
// with its name, bytes, CRC-32 and method, and the same image gives the
// same archive bytes however its bytes are handed to it.
#include <gtest/gtest.h>

#include <string>

#include "archive_kit.h"
#include "image/zip.h"
#include "image/zip_writer.h"

namespace {

// Writes image as name into the file at path, handed over in pieces of piece bytes.
void WriteZipOf(const std::string& path, const std::string& name, const std::string& image, std::size_t piece) {
    RecordFile file;
    AssignPath(file, path.c_str());
    ASSERT_TRUE(CreateEmpty(file));
    {
        ZipWriter writer;
        BeginZip(writer, file, name);
        for (std::size_t at = 0; at < image.size(); at += piece)
            AddToZip(writer, reinterpret_cast<const std::uint8_t*>(image.data()) + at,
                     std::min(piece, image.size() - at));
        ASSERT_TRUE(EndZip(writer));
    }
    ASSERT_TRUE(ReplaceDestination(file));
}

std::uint16_t U16At(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

TEST(ZipWriter, WritesAnArchiveTheReaderReadsBack) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{512 * 1024 + 3}}) {
        std::string image = zipkit::SomeBytes(size, 5);
        zipkit::Folder folder;
        WriteZipOf(folder.Path("Game (USA).zip"), "Game (USA).md", image, 65536);
        zipkit::ZipRead read = zipkit::ReadZip(folder.Path("Game (USA).zip"));
        ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << read.Reason;
        ASSERT_EQ(read.Archive.Entries.size(), 1u);
        const ZipEntry& entry = read.Archive.Entries[0];
        EXPECT_EQ(entry.Name, "Game (USA).md");
        EXPECT_EQ(entry.Method, 8);
        EXPECT_EQ(entry.Size, size);
        EXPECT_EQ(entry.Crc, zipkit::Crc32(image));
        EXPECT_EQ(read.Entries[0].State, StreamState::Ended) << read.Entries[0].Reason;
        EXPECT_TRUE(read.Entries[0].Bytes == image);
        EXPECT_TRUE(read.Archive.Comment.empty());
    }
}

TEST(ZipWriter, GivesTheSameBytesOnEveryRunHoweverTheImageComes) {
    std::string image = zipkit::SomeBytes(700000, 11);
    zipkit::Folder folder;
    WriteZipOf(folder.Path("one.zip"), "game.bin", image, 1 << 20);
    WriteZipOf(folder.Path("two.zip"), "game.bin", image, 16384);
    WriteZipOf(folder.Path("three.zip"), "game.bin", image, 999);
    std::string one = folder.Read("one.zip");
    EXPECT_TRUE(one == folder.Read("two.zip"));
    EXPECT_TRUE(one == folder.Read("three.zip"));
    // Level 9: no larger than zlib's own deflate of the image at that level,
    // with the headers, the descriptor and the directory around it.
    std::string deflated = zipkit::RawDeflate(image, 9);
    EXPECT_EQ(one.size(), deflated.size() + 30 + 8 + 16 + 46 + 8 + 22);
    EXPECT_NE(one.find(deflated), std::string::npos);
}

TEST(ZipWriter, FixesTheTimeAndLeavesOutExtraFields) {
    zipkit::Folder folder;
    WriteZipOf(folder.Path("a.zip"), "Spiel (\xc3\x84).bin", "image bytes", 100);
    std::string bytes = folder.Read("a.zip");
    zipkit::ZipRead read = zipkit::ReadZip(folder.Path("a.zip"));
    ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << read.Reason;
    EXPECT_EQ(read.Archive.Entries[0].Name, "Spiel (\xc3\x84).bin");
    EXPECT_TRUE(read.Archive.Entries[0].Flags & 0x0800);  // flagged UTF-8
    std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    EXPECT_EQ(U16At(bytes, 10), ZipFixedTime);
    EXPECT_EQ(U16At(bytes, 12), ZipFixedDate);
    EXPECT_EQ(U16At(bytes, 28), 0);  // the local header's extra field
    EXPECT_EQ(U16At(bytes, central + 12), ZipFixedTime);
    EXPECT_EQ(U16At(bytes, central + 14), ZipFixedDate);
    EXPECT_EQ(U16At(bytes, central + 30), 0);  // the directory's extra field
    EXPECT_EQ(U16At(bytes, central + 32), 0);  // and comment
}

}  // namespace
