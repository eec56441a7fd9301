// The ZIP reader on archives the tests assemble: what a well-made archive
// holds comes back byte for byte with its names and comment, and each rule
// that a damaged or hostile archive breaks gives its own reason, never
// bytes taken for the entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_kit.h"
#include "image/archive.h"
#include "image/zip.h"

using zipkit::Archive;
using zipkit::Entry;

namespace {

// One form of archive to assemble. Name becomes the test's suffix, so it must be unique in the
// suite and hold letters and digits alone.
struct ReadCase {
    const char* Name;
    std::uint16_t Method;
    bool Descriptor;
    // Given to the first entry alone; the second keeps the default of Entry, so the two entries of
    // one archive may end their data differently.
    bool DescriptorSignature;
    bool Zip64;
    bool Zip64End;
    // Length of the first entry's data. The second gets Size / 2 + 1 bytes: 300000 gives 150001,
    // and 0 gives 1, so the Empty case still has a byte to read behind its empty entry.
    std::size_t Size;
};

class WellMadeArchive : public testing::TestWithParam<ReadCase> {};

// Builds two entries of the same form, so that the second is found and read after whatever the
// first one leaves behind it: a descriptor, ZIP64 fields or nothing.
TEST_P(WellMadeArchive, GivesBackEveryEntryByteForByte) {
    const ReadCase& c = GetParam();
    Entry first{.Name = "game.bin", .Data = zipkit::SomeBytes(c.Size), .Method = c.Method};
    first.Descriptor = c.Descriptor;
    first.DescriptorSignature = c.DescriptorSignature;
    first.Zip64 = c.Zip64;
    // Other contents than the first entry's, so that bytes handed out under the wrong index would
    // not pass the comparison below.
    Entry second{.Name = "other.smd", .Data = zipkit::SomeBytes(c.Size / 2 + 1, 7), .Method = c.Method};
    second.Descriptor = c.Descriptor;
    second.Zip64 = c.Zip64;
    Archive archive{.Entries = {first, second}, .Zip64End = c.Zip64End};
    zipkit::Folder folder;
    // Pieces smaller than the input buffer and larger: the stream carries
    // on across both.
    for (std::size_t chunk : {std::size_t{1000}, std::size_t{200000}}) {
        // The second argument is how much is asked of a stream at a time. The result must not
        // depend on it, hence the same checks for both sizes.
        zipkit::ZipRead read = zipkit::ReadZip(folder.Write("a.zip", zipkit::Build(archive)), chunk);
        // An ASSERT here and on the next line, as the loop indexes both lists and must not run on
        // a directory that was not read.
        ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << read.Reason;
        ASSERT_EQ(read.Archive.Entries.size(), 2u);
        for (std::size_t i = 0; i < 2; i++) {
            // read.Archive.Entries holds what the directory states and read.Entries what the
            // streams gave; the same index means the same entry in both.
            const ZipEntry& entry = read.Archive.Entries[i];
            const Entry& made = archive.Entries[i];
            EXPECT_EQ(entry.Name, made.Name);
            EXPECT_EQ(entry.Method, c.Method);
            EXPECT_EQ(entry.Size, made.Data.size());
            EXPECT_EQ(entry.Crc, zipkit::Crc32(made.Data));
            EXPECT_EQ(read.Entries[i].State, StreamState::Ended) << read.Entries[i].Reason;
            // A plain comparison inside EXPECT_TRUE: EXPECT_EQ would print both strings when they
            // differ, up to 300000 bytes each.
            EXPECT_TRUE(read.Entries[i].Bytes == made.Data) << entry.Name << " differs";
        }
    }
}

// The columns follow the fields of ReadCase: method (8 deflated, 0 stored), descriptor, its
// signature, ZIP64 fields, ZIP64 end record, size. The lambda at the end names each test after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Forms, WellMadeArchive,
    testing::Values(ReadCase{"Deflated", 8, false, true, false, false, 300000},
                    ReadCase{"Stored", 0, false, true, false, false, 300000},
                    ReadCase{"Empty", 8, false, true, false, false, 0},
                    ReadCase{"OneByte", 0, false, true, false, false, 1},
                    ReadCase{"DataDescriptor", 8, true, true, false, false, 70000},
                    ReadCase{"DataDescriptorWithoutSignature", 8, true, false, false, false, 70000},
                    ReadCase{"StoredWithDataDescriptor", 0, true, true, false, false, 70000},
                    ReadCase{"Zip64Fields", 8, false, true, true, false, 70000},
                    ReadCase{"Zip64EndRecord", 8, false, true, false, true, 70000},
                    ReadCase{"Zip64Throughout", 0, true, true, true, true, 70000}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.Name); });

// The entries are made in one order and listed in the directory in the reverse one, so a reader
// that went by the place of the local headers would give them the wrong way round.
TEST(ZipReader, ListsTheEntriesInTheDirectorysOrderWithTheirNamesAndTheComment) {
    Archive archive;
    archive.Entries = {
        {.Name = "Spiel (\xc3\x84).md", .Data = "a", .Flags = 0x0800},  // flagged UTF-8
        {.Name = "\x8e\x81\xe1.bin", .Data = "b"},                      // code page 437
        {.Name = "bad \xff.bin", .Data = "c", .Flags = 0x0800},           // flagged, but no UTF-8
        {.Name = "../up.bin", .Data = "d"},
        {.Name = "/root.bin", .Data = "e"},
        {.Name = "C:\\games\\drive.bin", .Data = "f"},
        {.Name = "folder/", .Data = "", .Method = 0},
    };
    // Entry 6 is listed first and entry 0 last, so the entry at index i below is the one made at 6
    // - i: e[1] is number 5, the drive path.
    archive.Order = {6, 5, 4, 3, 2, 1, 0};
    // The space after the escape matters: a hex escape in C++ takes in every hex digit that
    // follows, so digits set directly behind it would become part of the character.
    archive.Comment = "Set \x9b 2027";
    zipkit::Folder folder;
    zipkit::ZipRead read = zipkit::ReadZip(folder.Write("a.zip", zipkit::Build(archive)));
    ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << read.Reason;
    ASSERT_EQ(read.Archive.Entries.size(), 7u);
    const std::vector<ZipEntry>& e = read.Archive.Entries;
    EXPECT_EQ(e[0].Name, "folder/");
    // The slash at the end of the name makes it a folder. The name at e[3] has a slash too, but in
    // the middle, and is a file.
    EXPECT_TRUE(e[0].IsFolder);
    // Names that look like paths come back as they are stored, with drive, leading slash and
    // parent steps in place. Whoever makes a path of a Name has to deal with those parts itself.
    EXPECT_EQ(e[1].Name, "C:\\games\\drive.bin");
    EXPECT_EQ(e[2].Name, "/root.bin");
    EXPECT_EQ(e[3].Name, "../up.bin");
    EXPECT_FALSE(e[3].IsFolder);
    // The byte 0xff occurs nowhere in UTF-8, so the flag on this name is not believed: NameIsUtf8
    // is false, and StoredName still gives the bytes of the archive.
    EXPECT_EQ(e[4].StoredName, "bad \xff.bin");
    EXPECT_FALSE(e[4].NameIsUtf8);
    EXPECT_EQ(e[5].Name, "\xc3\x84\xc3\xbc\xc3\x9f.bin");  // Ä ü ß
    EXPECT_EQ(e[5].StoredName, "\x8e\x81\xe1.bin");
    // True although the entry carries no UTF-8 flag: it speaks of the converted Name, not of the
    // flag in the header. StoredName keeps the three original bytes beside it.
    EXPECT_TRUE(e[5].NameIsUtf8);
    EXPECT_EQ(e[6].Name, "Spiel (\xc3\x84).md");
    // The comment is converted from code page 437 like an unflagged name: 0x9b is the cent sign,
    // which takes the two bytes c2 a2 in UTF-8.
    EXPECT_EQ(read.Archive.Comment, "Set \xc2\xa2 2027");
    // The streams keep the directory's order as well: index 6 is the entry made first, index 1 the
    // one made sixth.
    EXPECT_EQ(read.Entries[6].Bytes, "a");
    EXPECT_EQ(read.Entries[1].Bytes, "f");
}

// Checks chosen characters of one, two and three UTF-8 bytes exactly, then the whole upper half of
// the code page for being well formed.
TEST(ZipReader, CodePage437BecomesUtf8CharacterByCharacter) {
    struct Case {
        std::string Stored, Utf8;
    } cases[] = {
        {"plain ASCII ~", "plain ASCII ~"},
        {"\x80", "\xc3\x87"},             // Ç
        {"\x9e", "\xe2\x82\xa7"},         // ₧
        {"\xb0\xdb", "\xe2\x96\x91\xe2\x96\x88"},  // ░ █
        {"\xe3", "\xcf\x80"},             // π
        {"\xff", "\xc2\xa0"},             // no-break space
    };
    for (const Case& c : cases) EXPECT_EQ(Cp437ToUtf8(c.Stored), c.Utf8);
    // The counter is an int because an 8-bit one would wrap from 0xff to 0 and the loop would not
    // end. This pass shows that each byte becomes valid UTF-8, not that it becomes the right
    // character.
    for (int byte = 0x80; byte <= 0xff; byte++) EXPECT_TRUE(IsUtf8(Cp437ToUtf8(std::string(1, static_cast<char>(byte)))));
}

TEST(ZipReader, TellsUtf8FromWhatIsNot) {
    // Holds sequences of one, two, three and four bytes.
    EXPECT_TRUE(IsUtf8("Game (\xc3\x84) \xe2\x82\xac \xf0\x9f\x8e\xae"));
    // In order: a byte UTF-8 does not use, a lead byte with nothing after it, a slash written in
    // two bytes instead of one, a surrogate (U+D800), a three-byte sequence cut after two, a
    // continuation byte alone, and U+110000, one past the last code point.
    for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\x80", "\xf4\x90\x80\x80"})
        EXPECT_FALSE(IsUtf8(bad)) << bad;
}

// An entry is known by its index, not by its name. Were the entries kept by name, one of the two
// contents would be lost.
TEST(ZipReader, TwoEntriesOfOneNameAreTwoEntries) {
    Archive archive{.Entries = {{.Name = "game.bin", .Data = "first"}, {.Name = "game.bin", .Data = "second"}}};
    zipkit::Folder folder;
    zipkit::ZipRead read = zipkit::ReadZip(folder.Write("a.zip", zipkit::Build(archive)));
    ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << read.Reason;
    ASSERT_EQ(read.Entries.size(), 2u);
    EXPECT_EQ(read.Entries[0].Bytes, "first");
    EXPECT_EQ(read.Entries[1].Bytes, "second");
}

// The outer archive is read one level deep: the inner one comes back as plain bytes, and
// ArchiveKindOf recognises it from those bytes in memory, without a file.
TEST(ZipReader, AZipInsideAZipIsAnEntryWhoseBytesAreAnArchive) {
    Archive inner{.Entries = {{.Name = "game.bin", .Data = zipkit::SomeBytes(1000)}}};
    Archive outer{.Entries = {{.Name = "inner.zip", .Data = zipkit::Build(inner)}}};
    zipkit::Folder folder;
    zipkit::ZipRead read = zipkit::ReadZip(folder.Write("a.zip", zipkit::Build(outer)));
    ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << read.Reason;
    const std::string& bytes = read.Entries[0].Bytes;
    EXPECT_EQ(ArchiveKindOf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), ArchiveKind::Zip);
}

// No entries is a good archive, unlike the NoEndRecord case below: the end record is there and
// states none.
TEST(ZipReader, AnEmptyArchiveHoldsNoEntry) {
    zipkit::Folder folder;
    zipkit::ZipRead read = zipkit::ReadZip(folder.Write("a.zip", zipkit::Build(Archive{})));
    EXPECT_EQ(read.Outcome, ArchiveOutcome::Read) << read.Reason;
    EXPECT_TRUE(read.Archive.Entries.empty());
}

// Two streams of one entry read its two halves side by side, as the two
// lanes of an MGD2 entry are read.
TEST(ZipReader, TwoStreamsOfOneEntryReadItsHalvesSideBySide) {
    // 1048576 bytes, so each half is 524288, which is 64 pieces of 8192. The half must stay a
    // multiple of the piece, or the first stream would read past the middle and the comparison
    // with substr would fail.
    std::string data = zipkit::SomeBytes(1 << 20);
    Archive archive{.Entries = {{.Name = "game.mgd", .Data = data}}};
    zipkit::Folder folder;
    std::string path = folder.Write("a.zip", zipkit::Build(archive));
    // The order of calls matters: the path is assigned, the file opened, its directory read, and
    // only then can streams be opened on the archive's entries.
    RecordFile file;
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    ZipArchive zip;
    std::string reason;
    ASSERT_EQ(ReadZipDirectory(file, zip, reason), ArchiveOutcome::Read) << reason;
    // Both streams read from the one open file. Taking turns below shows that neither relies on
    // the file position the other left behind.
    EntryStream odd, even;
    OpenZipEntry(zip, 0, odd);
    OpenZipEntry(zip, 0, even);
    std::size_t half = data.size() / 2;
    // Brings the second stream to the middle before the first one has read anything, so from the
    // first round on the two stand far apart in the file.
    ASSERT_TRUE(SkipEntry(even, half));
    std::string first, second;
    // One buffer serves both streams, since append copies the bytes out before the next read
    // overwrites them.
    std::uint8_t piece[8192];
    // Each round takes one piece from either stream, so the two halves grow at the same pace and
    // are complete together.
    while (first.size() < half) {
        first.append(reinterpret_cast<char*>(piece), ReadEntry(odd, piece, sizeof piece));
        second.append(reinterpret_cast<char*>(piece), ReadEntry(even, piece, sizeof piece));
    }
    EXPECT_TRUE(first == data.substr(0, half));
    EXPECT_TRUE(second == data.substr(half));
    // Only this stream has come to the entry's end; the other stands in the middle, so its state
    // is not checked.
    EXPECT_EQ(even.State, StreamState::Ended) << even.Reason;
    // This one is closed with half its entry unread. Both streams are closed before the file they
    // read from.
    CloseEntry(odd);
    CloseEntry(even);
    CloseFile(file);
}

// An entry that the reader must list but not unpack. Reason is the whole text expected, entry name
// included, so a change of wording in the reader has to be made here too.
struct NotReadCase {
    const char* Name;
    Entry Made;
    const char* Reason;
};

class EntryNotRead : public testing::TestWithParam<NotReadCase> {};

// An entry of a method zlib has no code for, or an encrypted one, is named
// and left; the other entries are read as ever.
TEST_P(EntryNotRead, IsNamedAndTheOthersAreRead) {
    Archive archive{.Entries = {GetParam().Made, {.Name = "fine.bin", .Data = "fine"}}};
    zipkit::Folder folder;
    zipkit::ZipRead read = zipkit::ReadZip(folder.Write("a.zip", zipkit::Build(archive)));
    // The archive counts as read although one of its entries cannot be: NotRead is set on that
    // entry, and its neighbour is unaffected.
    ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << read.Reason;
    EXPECT_EQ(read.Archive.Entries[0].Outcome, ArchiveOutcome::NotRead);
    EXPECT_EQ(read.Archive.Entries[0].NotRead, GetParam().Reason);
    EXPECT_EQ(read.Archive.Entries[1].Outcome, ArchiveOutcome::Read);
    EXPECT_EQ(read.Entries[1].Bytes, "fine");
}

// The contents need not be real data of their method, since nothing unpacks them. Method 77 has no
// name to give, so its reason lacks the parentheses. Method 99 is reported as encryption, not as
// an unknown method, and so is method 8 with flag bit 0 set.
INSTANTIATE_TEST_SUITE_P(
    Methods, EntryNotRead,
    testing::Values(
        NotReadCase{"Zstd", {.Name = "game.md", .Data = "\x28\xb5\x2f\xfd packed", .Method = 93},
                    "ZIP entry game.md: compression method 93 (zstd) is not read"},
        NotReadCase{"Deflate64", {.Name = "game.bin", .Data = "packed", .Method = 9},
                    "ZIP entry game.bin: compression method 9 (deflate64) is not read"},
        NotReadCase{"Bzip2", {.Name = "game.bin", .Data = "BZh9", .Method = 12},
                    "ZIP entry game.bin: compression method 12 (bzip2) is not read"},
        NotReadCase{"Lzma", {.Name = "game.bin", .Data = "packed", .Method = 14},
                    "ZIP entry game.bin: compression method 14 (LZMA) is not read"},
        NotReadCase{"Xz", {.Name = "game.bin", .Data = "packed", .Method = 95},
                    "ZIP entry game.bin: compression method 95 (xz) is not read"},
        NotReadCase{"Unnamed", {.Name = "game.bin", .Data = "packed", .Method = 77},
                    "ZIP entry game.bin: compression method 77 is not read"},
        NotReadCase{"Encrypted", {.Name = "game.bin", .Data = "twelve bytes and more", .Method = 8, .Flags = 1,
                                  .Packed = std::string("twelve bytes and more")},
                    "ZIP entry game.bin: encryption is not read"},
        NotReadCase{"AesEncrypted", {.Name = "game.bin", .Data = "packed", .Method = 99, .Flags = 1},
                    "ZIP entry game.bin: encryption is not read"}),
    [](const testing::TestParamInfo<NotReadCase>& info) { return std::string(info.param.Name); });

// An archive in a form the reader does not handle is NotRead, not Damaged, and here that holds for
// the archive as a whole rather than for one entry.
TEST(ZipReader, AnArchiveOnSeveralDisksIsNotRead) {
    std::string bytes = zipkit::Build(Archive{.Entries = {{.Name = "game.bin", .Data = "x"}}});
    // The end record is 22 bytes long when the archive has no comment, so it starts 22 bytes
    // before the end; the disk number stands 4 bytes into it.
    zipkit::Put16(bytes, bytes.size() - 22 + 4, 1);  // this disk's number
    zipkit::Folder folder;
    zipkit::ZipRead read = zipkit::ReadZip(folder.Write("a.zip", bytes));
    EXPECT_EQ(read.Outcome, ArchiveOutcome::NotRead);
    EXPECT_EQ(read.Reason, "ZIP archive: spans several disks: not read");
}

// Each rule of the directory, broken alone.
struct DamageCase {
    const char* Name;
    // A plain function pointer, so the lambdas below may not capture anything. The bytes are made
    // when the test runs, not when the cases are listed.
    std::string (*Make)();
    std::string Reason;
};

class DamagedArchive : public testing::TestWithParam<DamageCase> {};

// The reason is compared in full, so a case fails too if its archive is refused by another rule
// than the one it is meant to break.
TEST_P(DamagedArchive, IsDamagedWithItsReason) {
    zipkit::Folder folder;
    zipkit::ZipRead read = zipkit::ReadZip(folder.Write("a.zip", GetParam().Make()));
    EXPECT_EQ(read.Outcome, ArchiveOutcome::Damaged);
    EXPECT_EQ(read.Reason, GetParam().Reason);
}

// A sound entry for the cases to spoil, 5000 bytes long; LocalLengthDisagrees relies on that
// number.
Entry Game(const std::string& name = "game.bin") { return {.Name = name, .Data = zipkit::SomeBytes(5000)}; }

// Overwrites one field of a good archive's end record, field being its offset within the record
// and wide choosing 32 bits over 16. The archive keeps its length, so nothing else moves. At
// offset 12 stands the directory's size, at 16 its position.
std::string WithEndChanged(std::size_t field, std::uint32_t value, bool wide) {
    zipkit::Layout layout;
    std::string bytes = zipkit::Build(Archive{.Entries = {Game()}}, &layout);
    if (wide) zipkit::Put32(bytes, layout.End + field, value);
    else zipkit::Put16(bytes, layout.End + field, static_cast<std::uint16_t>(value));
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DamagedArchive,
    testing::Values(
        DamageCase{"NoEndRecord",
                   [] {
                       std::string bytes = zipkit::Build(Archive{.Entries = {Game()}});
                       // Takes off exactly the end record, 22 bytes as there is no comment;
                       // entries and directory stay whole.
                       return bytes.substr(0, bytes.size() - 22);
                   },
                   "ZIP archive: no end record of its directory"},
        DamageCase{"BytesAfterTheEndRecord",
                   [] { return zipkit::Build(Archive{.Entries = {Game()}}) + "junk"; },
                   "ZIP archive: its end record's comment does not end where the file does"},
        DamageCase{"CommentCutOff",
                   [] {
                       std::string bytes = zipkit::Build(Archive{.Entries = {Game()}, .Comment = "a comment"});
                       // The comment has 9 bytes and the record still says so, but 6 are left.
                       return bytes.substr(0, bytes.size() - 3);
                   },
                   "ZIP archive: its end record's comment does not end where the file does"},
        DamageCase{"DirectoryPointingOutsideTheFile", [] { return WithEndChanged(16, 0x7fff0000, true); },
                   "ZIP archive: its directory does not end where its end record says"},
        DamageCase{"DirectoryLongerThanItsPlace", [] { return WithEndChanged(12, 0x10000, true); },
                   "ZIP archive: its directory does not end where its end record says"},
        DamageCase{"ImpossibleCount",
                   [] {
                       // 65,535 entries stated in a file of about a hundred bytes.
                       std::string bytes = zipkit::Build(Archive{.Entries = {{.Name = "a", .Data = "x"}}});
                       // The count stands twice, for this disk and for the whole archive, and both
                       // are changed so that they still agree. The directory's 47 bytes are one
                       // fixed header of 46 and the one-byte name.
                       zipkit::Put16(bytes, bytes.size() - 22 + 8, 0xffff);
                       zipkit::Put16(bytes, bytes.size() - 22 + 10, 0xffff);
                       return bytes;
                   },
                   "ZIP archive: states 65535 entries, more than its directory of 47 bytes can hold"},
        DamageCase{"FewerEntriesStatedThanHeld",
                   [] { return zipkit::Build(Archive{.Entries = {Game("a"), Game("b")}, .StatedEntries = 1}); },
                   "ZIP archive: its directory holds more than its 1 entries"},
        DamageCase{"MoreEntriesStatedThanHeld",
                   [] {
                       // Names long enough that three headers could hold four short ones.
                       return zipkit::Build(Archive{.Entries = {Game("the first of three entries.bin"),
                                                                Game("the second of three entries.bin"),
                                                                Game("the third of three entries.bin")},
                                                    .StatedEntries = 4});
                   },
                   "ZIP archive: its directory ends inside entry 4"},
        DamageCase{"DirectoryEntryWithoutSignature",
                   [] {
                       zipkit::Layout layout;
                       std::string bytes = zipkit::Build(Archive{.Entries = {Game("a"), Game("b")}}, &layout);
                       // Index 1 in the layout is the second entry, and the reason counts from
                       // one, hence entry 2 in its text.
                       zipkit::Put32(bytes, layout.Central[1], 0x12345678);
                       return bytes;
                   },
                   "ZIP archive: directory entry 2 has no signature"},
        DamageCase{"LocalHeaderOutsideTheArchive",
                   [] { return zipkit::Build(Archive{.Entries = {{.Name = "game.bin", .Data = "x", .Offset = 0x40000000}}}); },
                   "ZIP entry game.bin: its data lies outside the archive"},
        DamageCase{"LocalHeaderInsideTheDirectory",
                   [] {
                       zipkit::Layout layout;
                       // Built once just for the layout. Changing the offset alters a field's
                       // value but not its width, so the directory lies at the same place in the
                       // second archive.
                       zipkit::Build(Archive{.Entries = {Game()}}, &layout);
                       Entry entry = Game();
                       entry.Offset = layout.Directory;
                       return zipkit::Build(Archive{.Entries = {entry}});
                   },
                   "ZIP entry game.bin: its data lies outside the archive"},
        DamageCase{"DataRunningIntoTheDirectory",
                   [] {
                       // Packed bytes said to be longer than the place before the
                       // directory, in both headers alike.
                       zipkit::Layout layout;
                       std::string bytes = zipkit::Build(Archive{.Entries = {Game()}}, &layout);
                       // The room from the start of the data to the directory, plus one: the
                       // smallest length that runs over.
                       std::uint32_t longer = static_cast<std::uint32_t>(layout.Directory - layout.Data[0] + 1);
                       zipkit::Put32(bytes, layout.Local[0] + 18, longer);
                       zipkit::Put32(bytes, layout.Central[0] + 20, longer);
                       return bytes;
                   },
                   "ZIP entry game.bin: its data lies outside the archive"},
        DamageCase{"NoLocalHeaderWhereTheDirectorySays",
                   [] {
                       Entry entry = Game();
                       // One byte into the real header at 0: inside the archive, but no signature
                       // begins there.
                       entry.Offset = 1;
                       return zipkit::Build(Archive{.Entries = {entry}});
                   },
                   "ZIP entry game.bin: no local header where the directory says"},
        DamageCase{"OverlappingEntries",
                   [] {
                       // Two directory entries of one local header: the data counted twice.
                       zipkit::Layout layout;
                       std::string bytes = zipkit::Build(Archive{.Entries = {Game(), Game()}}, &layout);
                       // The local header's position stands 42 bytes into a directory entry; 0
                       // leads to the first entry's header. Both entries are alike, so that header
                       // agrees with either and the overlap is what remains to be found.
                       zipkit::Put32(bytes, layout.Central[1] + 42, 0);
                       return bytes;
                   },
                   "ZIP archive: entries game.bin and game.bin overlap"},
        DamageCase{"AnEntryInsideAnothersData",
                   [] {
                       // The second local header and its data stand inside the
                       // first entry's stored data.
                       Archive inner{.Entries = {{.Name = "b.bin", .Data = zipkit::SomeBytes(300), .Method = 0}}};
                       // Stored without compression, this whole archive stands as it is in the
                       // outer entry's data, and its first bytes are a real local header for
                       // b.bin.
                       std::string held = zipkit::Build(inner);
                       Entry outer{.Name = "a.bin", .Data = held, .Method = 0};
                       // Has the name, contents and method of the inner entry, so its directory
                       // entry agrees with the header found inside a.bin.
                       Entry second{.Name = "b.bin", .Data = zipkit::SomeBytes(300), .Method = 0};
                       zipkit::Layout layout;
                       zipkit::Build(Archive{.Entries = {outer}}, &layout);
                       // The outer entry comes first, so its data begins at the same place once
                       // the second entry is added, and the position from the first build still
                       // holds.
                       second.Offset = layout.Data[0];
                       Archive archive{.Entries = {outer, second}};
                       // The second entry's own local header is left unused.
                       return zipkit::Build(archive);
                   },
                   "ZIP archive: entries a.bin and b.bin overlap"},
        DamageCase{"LocalNameDisagrees",
                   [] {
                       Entry entry = Game();
                       entry.LocalName = "other.bin";
                       return zipkit::Build(Archive{.Entries = {entry}});
                   },
                   "ZIP entry game.bin: its local header disagrees with the directory"},
        DamageCase{"LocalCrcDisagrees",
                   [] {
                       Entry entry = Game();
                       entry.LocalCrc = 1234;
                       return zipkit::Build(Archive{.Entries = {entry}});
                   },
                   "ZIP entry game.bin: its local header disagrees with the directory"},
        DamageCase{"LocalMethodDisagrees",
                   [] {
                       zipkit::Layout layout;
                       std::string bytes = zipkit::Build(Archive{.Entries = {Game()}}, &layout);
                       // Offset 8 of a local header is its method; the directory goes on stating
                       // the other one.
                       zipkit::Put16(bytes, layout.Local[0] + 8, 0);
                       return bytes;
                   },
                   "ZIP entry game.bin: its local header disagrees with the directory"},
        DamageCase{"LocalLengthDisagrees",
                   [] {
                       zipkit::Layout layout;
                       std::string bytes = zipkit::Build(Archive{.Entries = {Game()}}, &layout);
                       // Offset 22 is the unpacked length: 4999 against the 5000 in the directory.
                       zipkit::Put32(bytes, layout.Local[0] + 22, 4999);
                       return bytes;
                   },
                   "ZIP entry game.bin: its local header disagrees with the directory"},
        DamageCase{"DataDescriptorDisagrees",
                   [] {
                       Entry entry = Game();
                       entry.Descriptor = true;
                       zipkit::Layout layout;
                       std::string bytes = zipkit::Build(Archive{.Entries = {entry}}, &layout);
                       zipkit::Put32(bytes, layout.Central[0] + 16, 99);  // the directory's CRC-32
                       return bytes;
                   },
                   "ZIP entry game.bin: its data descriptor disagrees with the directory"},
        DamageCase{"Zip64SizesMissing",
                   [] {
                       zipkit::Layout layout;
                       std::string bytes = zipkit::Build(Archive{.Entries = {Game()}}, &layout);
                       // Offset 24 is the unpacked length. All bits set means that the real value
                       // is in a ZIP64 extra field, which this entry does not have.
                       zipkit::Put32(bytes, layout.Central[0] + 24, 0xffffffff);
                       return bytes;
                   },
                   "ZIP entry game.bin: its ZIP64 sizes are missing"},
        DamageCase{"MoreThanDeflateCanMake",
                   [] {
                       // 2 GiB stated for 5 packed bytes: an allocation the reader never makes.
                       Entry entry{.Name = "bomb.bin", .Data = "", .Size = 0x80000000};
                       entry.Crc = 0;
                       return zipkit::Build(Archive{.Entries = {entry}});
                   },
                   "ZIP entry bomb.bin: states 2147483648 bytes, more than its 2 packed bytes can hold"},
        DamageCase{"StoredWithTwoLengths",
                   [] {
                       // Six bytes are stored but seven stated; without compression the two
                       // lengths have to be equal.
                       Entry entry{.Name = "game.bin", .Data = "abcdef", .Method = 0, .Size = 7};
                       return zipkit::Build(Archive{.Entries = {entry}});
                   },
                   "ZIP entry game.bin: stored, but its two lengths differ"},
        DamageCase{"Zip64EndRecordMissing",
                   [] {
                       zipkit::Layout layout;
                       std::string bytes = zipkit::Build(Archive{.Entries = {Game()}, .Zip64End = true}, &layout);
                       // The ZIP64 end record takes 56 bytes and its locator 20, and both stand
                       // directly before the ordinary end record, hence the two steps back.
                       zipkit::Put32(bytes, layout.End - 56 - 20, 0);  // its signature
                       return bytes;
                   },
                   "ZIP archive: no ZIP64 end record where its locator says"},
        DamageCase{"Zip64EndRecordOutside",
                   [] {
                       zipkit::Layout layout;
                       std::string bytes = zipkit::Build(Archive{.Entries = {Game()}, .Zip64End = true}, &layout);
                       // Offset 8 of the locator is the position of the ZIP64 end record. It is 64
                       // bits wide, and the low half alone is changed.
                       zipkit::Put32(bytes, layout.End - 20 + 8, 0x7fffffff);
                       return bytes;
                   },
                   "ZIP archive: its ZIP64 end record lies outside the archive"},
        DamageCase{"Zip64EndRecordOfAnotherLength",
                   [] {
                       zipkit::Layout layout;
                       std::string bytes = zipkit::Build(Archive{.Entries = {Game()}, .Zip64End = true}, &layout);
                       // The length at offset 4 leaves out the 12 bytes of the signature and the
                       // field itself, so 44 is right for a record of 56. With 40 the record would
                       // end at 52, four bytes before the locator.
                       zipkit::Put32(bytes, layout.End - 56 - 20 + 4, 40);
                       return bytes;
                   },
                   "ZIP archive: its ZIP64 end record does not end where its locator begins"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.Name); });

// ninja's habit: a good archive cut at every length. Every cut loses the
// end record, or part of it, and nothing is taken for an entry.
TEST(ZipReader, AnArchiveCutAtAnyLengthIsDamaged) {
    // One entry is compressed and one stored, so the cuts fall into both kinds of data as well as
    // into headers, directory and end record.
    Archive archive{.Entries = {{.Name = "a.bin", .Data = zipkit::SomeBytes(600)},
                                {.Name = "b.bin", .Data = zipkit::SomeBytes(300, 3), .Method = 0}},
                    .Comment = "c"};
    std::string whole = zipkit::Build(archive);
    zipkit::Folder folder;
    // The shortest cut keeps just the first signature of 4 bytes. The longest loses one byte, the
    // comment, and leaves an end record that promises a comment the file no longer has.
    for (std::size_t length = 4; length < whole.size(); length++) {
        zipkit::ZipRead read = zipkit::ReadZip(folder.Write("cut.zip", whole.substr(0, length)));
        EXPECT_EQ(read.Outcome, ArchiveOutcome::Damaged) << "cut at " << length;
    }
}

// Each way an entry's data betrays its header, found as it is inflated.
struct StreamCase {
    const char* Name;
    Entry Made;
    std::string Reason;
};

class DamagedEntry : public testing::TestWithParam<StreamCase> {};

TEST_P(DamagedEntry, EndsItsStreamWithItsReason) {
    Archive archive{.Entries = {GetParam().Made, {.Name = "fine.bin", .Data = "fine"}}};
    zipkit::Folder folder;
    // One byte at a time, an odd size, and more than the 40000 bytes of data at once: the same
    // reason must come out wherever the pieces happen to end.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{777}, std::size_t{1 << 20}}) {
        zipkit::ZipRead read = zipkit::ReadZip(folder.Write("a.zip", zipkit::Build(archive)), chunk);
        ASSERT_EQ(read.Outcome, ArchiveOutcome::Read) << read.Reason;
        EXPECT_EQ(read.Entries[0].State, StreamState::Damaged);
        EXPECT_EQ(read.Entries[0].Reason, GetParam().Reason) << "in pieces of " << chunk;
        // Bytes handed out before the damage was found stay within the stated length.
        // LongerThanStated holds 40000 bytes and states 39999, and no more than those may come
        // out.
        EXPECT_LE(read.Entries[0].Bytes.size(), read.Archive.Entries[0].Size);
        // The damage is the entry's own: the next one reads.
        EXPECT_EQ(read.Entries[1].State, StreamState::Ended);
        EXPECT_EQ(read.Entries[1].Bytes, "fine");
    }
}

// Called anew for contents and packed form, so it has to give the same bytes each time; otherwise
// a case would fail its CRC-32 instead of breaking the rule it is named for.
std::string Data() { return zipkit::SomeBytes(40000, 9); }
// Used on deflated bytes: the packed size then matches what is there, and the loss is noticed when
// the input runs out before the deflated data ends.
std::string FirstHalf(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }

// Crc and Size replace the true values in the headers, one byte to either side of 40000 for the
// lengths. Packed replaces the deflated bytes. A first byte of 0xff asks for block type 3, which
// deflate does not define; the words in parentheses are zlib's own message.
INSTANTIATE_TEST_SUITE_P(
    Data, DamagedEntry,
    testing::Values(
        StreamCase{"WrongCrcDeflated", {.Name = "game.bin", .Data = Data(), .Crc = 0xdeadbeef},
                   "ZIP entry game.bin: CRC-32 does not match"},
        StreamCase{"WrongCrcStored", {.Name = "game.bin", .Data = Data(), .Method = 0, .Crc = 0xdeadbeef},
                   "ZIP entry game.bin: CRC-32 does not match"},
        StreamCase{"CutShort",
                   {.Name = "game.bin", .Data = Data(), .Packed = FirstHalf(zipkit::RawDeflate(Data()))},
                   "ZIP entry game.bin: its data is cut off"},
        StreamCase{"LongerThanStated", {.Name = "game.bin", .Data = Data(), .Size = 39999},
                   "ZIP entry game.bin: holds more bytes than its header states"},
        StreamCase{"ShorterThanStated", {.Name = "game.bin", .Data = Data(), .Size = 40001},
                   "ZIP entry game.bin: holds fewer bytes than its header states"},
        StreamCase{"PackedBytesAfterTheDeflatedData",
                   {.Name = "game.bin", .Data = Data(), .Packed = zipkit::RawDeflate(Data()) + "tail"},
                   "ZIP entry game.bin: its deflated data ends before its packed size"},
        StreamCase{"NoDeflatedData",
                   {.Name = "game.bin", .Data = Data(), .Packed = std::string(2000, '\xff')},
                   "ZIP entry game.bin: its data is damaged (invalid block type)"}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.Name); });

}  // namespace
