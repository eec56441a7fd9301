// Archives written by another maker, Python's zipfile and gzip modules:
// the ZIP64 records and data descriptors they write, the comment, stored
// and deflated entries and gzip members come back through the reader; and
// zipfile reads and tests what the writer makes. POSIX only: the script
// runs python3.
#include <gtest/gtest.h>

#include <string>

#include "archive_kit.h"
#include "image/zip_writer.h"
#include "run.h"
#include "tools.h"

namespace {

// gtest makes a new fixture object for each test, so each has a folder of its own. Scripts name
// their files relative to it, and the tests find the same files through folder.Path.
class PythonMade : public testing::Test {
  protected:
    // Runs before the test's body, so the need for python3 is settled before a script is started.
    void SetUp() override { REQUIRE_TOOL("python3", "python3"); }

    // Runs script with python3 in the folder; fails the test unless it ends with 0.
    void Python(const std::string& script) {
        // An uncaught exception, a failed assert among them, makes python3 end with a status other
        // than 0 and write its traceback to standard error, which the message below shows.
        run::Result result = run::Program({"python3", "-c", script}, std::nullopt, folder.Path(""));
        ASSERT_EQ(result.Status, 0) << result.Errors;
    }

    zipkit::Folder folder;
};

// The bytes Python makes, as the script below makes them.
std::string Pattern(std::size_t count, int step) {
    std::string bytes(count, '\0');
    // For i = 1000 and step 3 this is 3000 + 1 = 3001, and its low byte is 185. Without the i /
    // 1000 term the bytes would repeat every 256, and a block put in the wrong place could go
    // unseen.
    for (std::size_t i = 0; i < count; i++) bytes[i] = static_cast<char>((i * step + i / 1000) & 0xff);
    return bytes;
}

// Must give the same bytes as Pattern above, since the tests compare the two; change both
// together. It ends with a newline so that a script's own lines can follow it directly.
const char* PatternFunction = "def pattern(count, step):\n"
                              "    return bytes((i * step + i // 1000) & 0xff for i in range(count))\n";

TEST_F(PythonMade, ZipArchivesReadBackEntryByEntry) {
    Python(std::string("import zipfile, io\n") + PatternFunction +
           "with zipfile.ZipFile('plain.zip', 'w') as z:\n"
           "    z.comment = b'made by zipfile'\n"
           "    z.writestr(zipfile.ZipInfo('stored.bin'), pattern(70000, 3), zipfile.ZIP_STORED)\n"
           "    z.writestr('deflated.md', pattern(300000, 7), zipfile.ZIP_DEFLATED, 9)\n"
           "    z.writestr('Spiel \\u00c4.smd', pattern(10, 1), zipfile.ZIP_DEFLATED)\n"
           "with zipfile.ZipFile('zip64.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    with z.open('big.bin', 'w', force_zip64=True) as f:\n"
           "        f.write(pattern(200000, 5))\n"
           "# More entries than the end record can count: the ZIP64 end record.\n"
           "with zipfile.ZipFile('many.zip', 'w', zipfile.ZIP_STORED) as z:\n"
           "    for i in range(65536): z.writestr('%05d.bin' % i, b'')\n"
           "    z.writestr('last.bin', pattern(1000, 3))\n"
           "# A stream that cannot seek: the lengths go into data descriptors.\n"
           "class Unseekable(io.RawIOBase):\n"
           "    def __init__(self, f): self.f = f\n"
           "    def writable(self): return True\n"
           "    def write(self, b): return self.f.write(b)\n"
           "with open('descriptors.zip', 'wb') as out:\n"
           "    with zipfile.ZipFile(Unseekable(out), 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "        z.writestr('one.bin', pattern(50000, 9))\n"
           "        with z.open('two.bin', 'w') as f:\n"
           "            f.write(pattern(60000, 11))\n");
    // Entries are listed in the order the script writes them, since they are compared by index.
    // many.zip is checked apart, after the loop.
    struct Expected {
        std::string Archive;
        std::vector<std::pair<std::string, std::string>> Entries;
        std::string Comment;
    } expected[] = {
        {"plain.zip",
         {{"stored.bin", Pattern(70000, 3)}, {"deflated.md", Pattern(300000, 7)}, {"Spiel \xc3\x84.smd", Pattern(10, 1)}},
         "made by zipfile"},
        {"zip64.zip", {{"big.bin", Pattern(200000, 5)}}, ""},
        {"descriptors.zip", {{"one.bin", Pattern(50000, 9)}, {"two.bin", Pattern(60000, 11)}}, ""},
    };
    for (const Expected& e : expected) {
        zipkit::ZipRead read = zipkit::ReadZip(folder.Path(e.Archive));
        ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << e.Archive << ": " << read.Reason;
        // Fatal on purpose of the loop below, which indexes the archive's entries by the expected
        // count and would run past the end of a shorter list.
        ASSERT_EQ(read.Archive.Entries.size(), e.Entries.size()) << e.Archive;
        EXPECT_EQ(read.Archive.Comment, e.Comment);
        for (std::size_t i = 0; i < e.Entries.size(); i++) {
            EXPECT_EQ(read.Archive.Entries[i].Name, e.Entries[i].first);
            EXPECT_EQ(read.Entries[i].State, StreamState::Ended) << read.Entries[i].Reason;
            EXPECT_TRUE(read.Entries[i].Bytes == e.Entries[i].second) << e.Archive << ": " << e.Entries[i].first;
        }
    }
    zipkit::ZipRead many = zipkit::ReadZip(folder.Path("many.zip"));
    ASSERT_EQ(many.Outcome, ArchiveOutcome::Read) << many.Reason;
    // 65536 empty entries and last.bin make 65537, above the 65535 that the end record's 16-bit
    // count can hold. Index 65535 is thus the last empty entry and index 65536 is last.bin.
    ASSERT_EQ(many.Archive.Entries.size(), 65537u);
    EXPECT_EQ(many.Archive.Entries[65535].Name, "65535.bin");
    EXPECT_TRUE(many.Entries[65536].Bytes == Pattern(1000, 3));
    // What the test takes Python to have written is what it wrote: the
    // descriptor flag, the ZIP64 extra field of the local header (right
    // after its name) and the ZIP64 end record.
    zipkit::ZipRead descriptors = zipkit::ReadZip(folder.Path("descriptors.zip"));
    // Bit 3 of the flags says that the CRC-32 and lengths follow the data in a descriptor. Entry 1
    // is two.bin, the one written through z.open.
    EXPECT_TRUE(descriptors.Archive.Entries[1].Flags & 0x0008);
    // A local header is 30 fixed bytes and then the name, 7 bytes for big.bin, so the extra field
    // starts at 37. Its first two bytes are the ZIP64 field's id, 1, low byte first.
    EXPECT_EQ(folder.Read("zip64.zip").substr(30 + 7, 2), std::string("\x01\x00", 2));
    EXPECT_NE(folder.Read("many.zip").find(std::string("PK\x06\x06", 4)), std::string::npos);
}

TEST_F(PythonMade, GzipMembersAreOneImage) {
    // Opening with 'ab' appends a second member to the file. Its pattern starts again from i = 0,
    // so the expected image is two patterns joined, not one of 130000 bytes.
    Python(std::string("import gzip\n") + PatternFunction +
           "with gzip.open('game.bin.gz', 'wb') as f: f.write(pattern(100000, 3))\n"
           "with gzip.open('game.bin.gz', 'ab') as f: f.write(pattern(30000, 13))\n");
    zipkit::GzipRead read = zipkit::ReadGzip(folder.Path("game.bin.gz"));
    EXPECT_EQ(read.Stream.State, StreamState::Ended) << read.Stream.Reason;
    EXPECT_TRUE(read.Stream.Bytes == Pattern(100000, 3) + Pattern(30000, 13));
    // Python's gzip module stores the file's name without its .gz.
    EXPECT_EQ(read.StoredName, "game.bin");
}

TEST_F(PythonMade, ZipfileReadsWhatTheWriterWrites) {
    std::string image = Pattern(400000, 7);
    std::string path = folder.Path("Game (USA).zip");
    RecordFile file;
    AssignPath(file, path.c_str());
    // The order matters: the file is created, the writer fills it, EndZip finishes the archive,
    // the writer goes out of scope, and ReplaceDestination comes before Python opens the archive
    // by its name.
    ASSERT_TRUE(CreateEmpty(file));
    {
        ZipWriter writer;
        BeginZip(writer, file, "Game (USA).md");
        AddToZip(writer, reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
        ASSERT_TRUE(EndZip(writer));
    }
    ASSERT_TRUE(ReplaceDestination(file));
    // testzip reads every entry and returns None if no CRC-32 is wrong. The date expected is the
    // earliest a ZIP entry can state, so it does not depend on when the test runs, and the empty
    // extra field means that no ZIP64 field was written for this small image.
    Python(std::string("import zipfile\n") + PatternFunction +
           "z = zipfile.ZipFile('Game (USA).zip')\n"
           "assert z.testzip() is None\n"
           "assert z.namelist() == ['Game (USA).md'], z.namelist()\n"
           "info = z.getinfo('Game (USA).md')\n"
           "assert info.date_time == (1980, 1, 1, 0, 0, 0), info.date_time\n"
           "assert info.extra == b'' and info.compress_type == zipfile.ZIP_DEFLATED\n"
           "assert z.read('Game (USA).md') == pattern(400000, 7)\n");
}

}  // namespace
