// The record layer at its edges: lengths that are not whole records, reads
// that come up short, positions beyond the end, truncation both ways, and
// every way of opening that fails. Operations that stop the program are run
// in a child process, and their message and exit status are checked exactly.
#include "io/record_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "fixture.h"
#include "run.h"
#include "slice.h"

namespace {

using fixture::Bytes;

// size bytes of a pattern in which a record read from the wrong place shows.
Bytes Pattern(std::size_t size) {
    // Byte n depends on n alone, so a shorter pattern is the beginning of a longer one:
    // Pattern(RecordSize) equals record 0 of a file made with Pattern(4 * RecordSize).
    Bytes bytes(size);
    for (std::size_t n = 0; n < size; n++) bytes[n] = fixture::PatternByte(n);
    return bytes;
}

// GoogleTest builds a new object for each test, so a test starts with an empty folder, a file
// without a path and a fresh buffer. What a child process does to file or buffer stays in that
// child; the results come back through its output, exit status and notes, and through the files on
// disk.
class RecordFileTest : public ::testing::Test {
  protected:
    // A file of size pattern bytes in the test's folder.
    std::string Make(const std::string& name, std::size_t size) {
        // Loops call this again with the same name and count on the earlier content being replaced
        // whole.
        std::string path = folder / name;
        fixture::WriteFile(path, Pattern(size));
        return path;
    }

    // Lets another user reach the folder and read the file at path.
    void OpenToOthers(const std::string& path, mode_t mode) {
        // Another user needs search permission on the folder before the mode of the file itself
        // matters. The ASSERT macros return from the function they stand in, which is why this one
        // is void.
        ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    run::TempFolder folder;
    RecordFile file;
    // 32 records is the largest single transfer made here. The pieces test also fits: three pieces
    // of 2 records, 4 records apart, end at record 10.
    Bytes buffer = Bytes(32 * RecordSize);
};

TEST_F(RecordFileTest, RecordCountLeavesOutAFinalPartialRecord) {
    struct Case {
        std::size_t Bytes;
        std::int64_t Records;
    };
    // A record is 512 bytes, and the count is rounded down: 1000 bytes are one record and 488
    // bytes over, 16896 are exactly 33 records.
    for (Case c : std::vector<Case>{{0, 0}, {511, 0}, {512, 1}, {1000, 1}, {1024, 2}, {16896, 33}}) {
        SCOPED_TRACE(c.Bytes);
        std::string path = Make("sized.bin", c.Bytes);
        AssignPath(file, path.c_str());
        ASSERT_EQ(OpenExisting(file), 0);
        EXPECT_EQ(RecordCount(file), c.Records);
        CloseFile(file);
    }
}

// Had counting moved the position, the read after it would bring a record other than 2, or stop at
// the end of the file.
TEST_F(RecordFileTest, RecordCountLeavesThePositionWhereItWas) {
    std::string path = Make("image.bin", 4 * RecordSize);
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    SeekRecord(file, 2);
    EXPECT_EQ(RecordCount(file), 4);
    ReadRecords(file, buffer.data(), 1);
    EXPECT_EQ(fixture::Slice(buffer, 0, RecordSize), fixture::Slice(Pattern(4 * RecordSize), 2 * RecordSize, 3 * RecordSize));
    CloseFile(file);
}

TEST_F(RecordFileTest, ReadsOfAThousandByteFile) {
    std::string path = Make("short.bin", 1000);
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    ReadRecords(file, buffer.data(), 1);
    EXPECT_EQ(fixture::Slice(buffer, 0, RecordSize), fixture::Slice(Pattern(1000), 0, RecordSize));

    // Only 488 bytes stand at record 1: the read stops the program.
    child::Outcome outcome = child::Run([&] {
        // Seeking to the partial record is accepted. The notes show which call was the last to
        // return, so the stop is pinned on the read and not on the seek.
        SeekRecord(file, 1);
        child::Note("seek returned");
        ReadRecords(file, buffer.data(), 1);
        child::Note("read returned");
    });
    // The location has two halves in hexadecimal: the operation, 0004 for a read, and the record
    // it concerns, here 1. The exit status repeats the error code.
    EXPECT_EQ(outcome.Output, "Runtime error 100 at 0004:0001.\n");
    EXPECT_EQ(outcome.Status, 100);
    EXPECT_EQ(outcome.Notes, std::vector<std::string>{"seek returned"});
}

TEST_F(RecordFileTest, AReadShortOfWholeRecordsStops) {
    struct Case {
        std::size_t FileBytes;
        std::int64_t Record;
        int Count;
        const char* Message;
    };
    // The second half of the location is the starting record plus the whole records that arrived.
    // From record 2 of 33, 31 arrive and record 33 (0x21) is missing. 16895 bytes hold 32 whole
    // records, so from record 1 there are 31 and record 32 (0x20) is missing.
    const std::vector<Case> cases = {
        {0, 0, 1, "Runtime error 100 at 0004:0000.\n"},
        {511, 0, 1, "Runtime error 100 at 0004:0000.\n"},
        // The location names the first record that did not arrive whole.
        {16896, 2, 32, "Runtime error 100 at 0004:0021.\n"},   // 31 records and no more
        {16895, 1, 32, "Runtime error 100 at 0004:0020.\n"},   // one byte short of 32
        {512, 0x12345, 1, "Runtime error 100 at 0004:2345.\n"},  // low 16 bits of the record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        std::string path = Make("short.bin", c.FileBytes);
        child::Outcome outcome = child::Run([&] {
            AssignPath(file, path.c_str());
            // A failed opening ends the child quietly, and the empty output then fails the
            // comparison with the message.
            if (OpenExisting(file) != 0) return;
            SeekRecord(file, c.Record);
            ReadRecords(file, buffer.data(), c.Count);
        });
        EXPECT_EQ(outcome.Output, c.Message);
        EXPECT_EQ(outcome.Status, 100);
    }
}

// The counterpart of the short reads above: 33 records less the one skipped leave exactly 32, so
// the transfer ends on the last byte of the file and must not count as short.
TEST_F(RecordFileTest, AWholeTransferOfThirtyTwoRecordsSucceeds) {
    Bytes content = Pattern(16896);
    std::string path = Make("image.smd", content.size());
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    SeekRecord(file, 1);
    ReadRecords(file, buffer.data(), 32);
    EXPECT_EQ(buffer, fixture::Slice(content, RecordSize, 33 * RecordSize));
    CloseFile(file);
}

TEST_F(RecordFileTest, SeekFarBeyondTheEndIsAcceptedAndOnlyTheNextTransferShowsIt) {
    std::string path = Make("image.bin", 1000);
    // The location keeps the low 16 bits of a record number, so this one is reported as 4240.
    constexpr std::int64_t Far = 1000000;  // 0xF4240

    child::Outcome read = child::Run([&] {
        AssignPath(file, path.c_str());
        if (OpenExisting(file) != 0) return;
        SeekRecord(file, Far);
        // Still one whole record in 1000 bytes: a position beyond the end does not count towards
        // the length.
        child::Note(std::to_string(RecordCount(file)));
        ReadRecords(file, buffer.data(), 1);
    });
    EXPECT_EQ(read.Notes, std::vector<std::string>{"1"});
    EXPECT_EQ(read.Output, "Runtime error 100 at 0004:4240.\n");
    EXPECT_EQ(read.Status, 100);
    // Neither the seek nor the failed read lengthened the file.
    EXPECT_EQ(fixture::FileSize(path), 1000);

    // A write there lengthens the file to the end of the record written.
    Bytes record = Pattern(RecordSize);
    // The child assigned the path and opened the file in its own process, so both are done again
    // here.
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    // OpenExisting opens for reading only, so the write below depends on this step.
    ASSERT_TRUE(OpenForWriting(file));
    SeekRecord(file, Far);
    WriteRecords(file, record.data(), 1);
    EXPECT_EQ(RecordCount(file), Far + 1);
    SeekRecord(file, Far);
    ReadRecords(file, buffer.data(), 1);
    EXPECT_EQ(fixture::Slice(buffer, 0, RecordSize), record);
    CloseFile(file);
    // The length runs from byte 0 to the end of the record written, 1000001 records of 512 bytes,
    // although nothing was written in between.
    EXPECT_EQ(fixture::FileSize(path), (Far + 1) * RecordSize);
}

TEST_F(RecordFileTest, TruncateHereSetsTheLengthToThePosition) {
    struct Case {
        std::int64_t Record;
        const char* What;
    };
    const Bytes before = Pattern(10 * RecordSize);
    // The file begins with 10 records, so the rows lie below, above and at its length, and at
    // zero. TruncateHere takes its length from the position alone, which is why the seek comes
    // first.
    for (Case c : std::vector<Case>{{4, "shortens"}, {20, "lengthens"}, {10, "keeps"}, {0, "empties"}}) {
        SCOPED_TRACE(c.What);
        std::string path = Make("image.bin", before.size());
        AssignPath(file, path.c_str());
        ASSERT_EQ(OpenExisting(file), 0);
        ASSERT_TRUE(OpenForWriting(file));
        SeekRecord(file, c.Record);
        TruncateHere(file);
        EXPECT_EQ(RecordCount(file), c.Record);
        CloseFile(file);

        Bytes after = fixture::ReadFile(path);
        // The size has to be right before the slices below are taken, so a mismatch ends the test
        // here.
        ASSERT_EQ(after.size(), static_cast<std::size_t>(c.Record) * RecordSize);
        // Only the part that both versions have is compared: 4 records after shortening, the 10
        // old ones after lengthening to 20, and none after emptying.
        std::size_t kept = std::min(after.size(), before.size());
        EXPECT_EQ(fixture::Slice(after, 0, kept), fixture::Slice(before, 0, kept));
    }
}

// Reads and writes move the position by the records they transfer, and truncation cuts there
// without a seek. Three records read leave it at 3; a seek to 1 and 16 records written leave it at
// 17, past the 3 records the file had by then.
TEST_F(RecordFileTest, TruncateHereFollowsThePositionThatTransfersLeave) {
    std::string path = Make("image.bin", 10 * RecordSize);
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    ASSERT_TRUE(OpenForWriting(file));
    ReadRecords(file, buffer.data(), 3);
    TruncateHere(file);
    EXPECT_EQ(RecordCount(file), 3);
    SeekRecord(file, 1);
    WriteRecords(file, buffer.data(), 16);
    TruncateHere(file);
    CloseFile(file);
    EXPECT_EQ(fixture::FileSize(path), 17 * RecordSize);
}

TEST_F(RecordFileTest, WrittenRecordsStayInTheFileWhenTheProgramStops) {
    std::string path = Make("image.smd", 4 * RecordSize);
    Bytes records = Pattern(2 * RecordSize);
    child::Outcome outcome = child::Run([&] {
        AssignPath(file, path.c_str());
        if (OpenExisting(file) != 0 || !OpenForWriting(file)) return;
        WriteRecords(file, records.data(), 2);
        // The file has records 0 to 3, so position 4 is exactly its end: the seek is accepted and
        // the read that follows finds nothing.
        SeekRecord(file, 4);
        ReadRecords(file, buffer.data(), 1);  // at the end: stops
    });
    EXPECT_EQ(outcome.Output, "Runtime error 100 at 0004:0004.\n");
    EXPECT_EQ(outcome.Status, 100);
    Bytes expected = records;
    Bytes rest = fixture::Slice(Pattern(4 * RecordSize), 2 * RecordSize, 4 * RecordSize);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(fixture::ReadFile(path), expected);
}

// A new file takes the destination's name only when it is replaced; until
// then the name keeps what it held, and a run that stops leaves nothing else.
TEST_F(RecordFileTest, ARunThatStopsBeforeTheReplacementLeavesTheOldFileAndNothingElse) {
    std::string path = Make("dest.smd", 3 * RecordSize);
    Bytes records = Pattern(2 * RecordSize);
    child::Outcome outcome = child::Run([&] {
        AssignPath(file, path.c_str());
        CreateEmpty(file);
        WriteRecords(file, records.data(), 2);
        // Counted while the new file is still open, so the folder holds the old destination and
        // the new file next to it.
        child::Note(std::to_string(fixture::NamesIn(folder.Path()).size()));
        // The two records written leave the position at 2, the end of the new file, hence 0002 in
        // the message. The stop comes before any call to ReplaceDestination.
        ReadRecords(file, buffer.data(), 1);  // at the end: stops
    });
    EXPECT_EQ(outcome.Output, "Runtime error 100 at 0004:0002.\n");
    EXPECT_EQ(outcome.Status, 100);
    EXPECT_EQ(outcome.Notes, std::vector<std::string>{"2"});  // the new file beside it
    EXPECT_EQ(fixture::ReadFile(path), Pattern(3 * RecordSize));
    EXPECT_EQ(fixture::NamesIn(folder.Path()), std::vector<std::string>{"dest.smd"});
}

TEST_F(RecordFileTest, CreateEmptyGivesAnEmptyFileThatTakesTheNameWhenReplaced) {
    std::string path = Make("dest.smd", 10 * RecordSize);
    // An unusual mode, so that the check at the end can tell a mode taken over from the old file
    // from one that a new file gets by default.
    chmod(path.c_str(), 0640);
    AssignPath(file, path.c_str());
    ASSERT_TRUE(CreateEmpty(file));
    EXPECT_TRUE(IsOpen(file));
    EXPECT_EQ(RecordCount(file), 0);
    // The open file counts 0 records while the name still leads to the old 10: until the
    // replacement, file and path stand for two different files.
    EXPECT_EQ(fixture::FileSize(path), 10 * RecordSize);

    // Open for reading and writing, at byte 0.
    Bytes record = Pattern(RecordSize);
    WriteRecords(file, record.data(), 1);
    SeekRecord(file, 0);
    ReadRecords(file, buffer.data(), 1);
    EXPECT_EQ(fixture::Slice(buffer, 0, RecordSize), record);
    EXPECT_TRUE(ReplaceDestination(file));
    // A successful replacement also closes the file, so no CloseFile may follow it: closing a
    // closed file stops the program with 103.
    EXPECT_FALSE(IsOpen(file));
    EXPECT_EQ(fixture::ReadFile(path), record);
    EXPECT_EQ(fixture::NamesIn(folder.Path()), std::vector<std::string>{"dest.smd"});
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits with the set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(RecordFileTest, CreateEmptyMakesANewFileOnlyWhenReplaced) {
    std::string path = folder / "new.smd";
    AssignPath(file, path.c_str());
    ASSERT_TRUE(CreateEmpty(file));
    // Closing instead of calling ReplaceDestination is how a new file is given up.
    CloseFile(file);  // never replaced: nothing is kept
    EXPECT_TRUE(fixture::NamesIn(folder.Path()).empty());

    // The path stays assigned after a close, so the same RecordFile can be created again without
    // AssignPath.
    ASSERT_TRUE(CreateEmpty(file));
    // A size of -1 means that there is no file of this name, as distinct from the 0 of the empty
    // file below.
    EXPECT_EQ(fixture::FileSize(path), -1);
    EXPECT_TRUE(ReplaceDestination(file));
    EXPECT_EQ(fixture::FileSize(path), 0);
}

// The name is given only while it holds what it held when the new file was
// made: a file that another program has put there, or changed, is left alone.
TEST_F(RecordFileTest, ReplaceDestinationLeavesAFilePutOrChangedThereAlone) {
    std::string path = folder / "dest.smd";
    Bytes record = Pattern(RecordSize);
    AssignPath(file, path.c_str());
    ASSERT_TRUE(CreateEmpty(file));  // a name that holds nothing yet
    WriteRecords(file, record.data(), 1);
    std::string other = Make("other.smd", 2 * RecordSize);
    // The rename puts a different file under the name in one step and takes other.smd out of the
    // folder, so the listing below must show dest.smd alone.
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    // Refusal is reported by the return value and does not stop the program. The listing
    // afterwards shows that the refused new file has been removed as well.
    EXPECT_FALSE(ReplaceDestination(file));
    EXPECT_EQ(fixture::ReadFile(path), Pattern(2 * RecordSize));
    EXPECT_EQ(fixture::NamesIn(folder.Path()), std::vector<std::string>{"dest.smd"});

    ASSERT_TRUE(CreateEmpty(file));  // now over that file, which then changes
    WriteRecords(file, record.data(), 1);
    // The extra byte changes the length, so the change can be seen even if the clock is too coarse
    // to give the file a new modification time.
    fixture::WriteFile(path, Pattern(2 * RecordSize + 1));
    EXPECT_FALSE(ReplaceDestination(file));
    EXPECT_EQ(fixture::ReadFile(path), Pattern(2 * RecordSize + 1));
    EXPECT_EQ(fixture::NamesIn(folder.Path()), std::vector<std::string>{"dest.smd"});
}

// A link to a file stays a link: the file it leads to gets the result.
TEST_F(RecordFileTest, ADestinationThatIsALinkStaysALink) {
    ASSERT_EQ(mkdir((folder / "real").c_str(), 0755), 0);
    std::string target = Make("real/game.smd", 3 * RecordSize);
    std::string link = folder / "game.smd";
    // A relative link is resolved from the folder it stands in, not from the working directory, so
    // it leads to the file made in real.
    ASSERT_EQ(symlink("real/game.smd", link.c_str()), 0);
    Bytes record = Pattern(RecordSize);
    AssignPath(file, link.c_str());
    ASSERT_TRUE(CreateEmpty(file));
    WriteRecords(file, record.data(), 1);
    ASSERT_TRUE(ReplaceDestination(file));
    struct stat info;
    // lstat describes the link itself; stat would follow it and report a regular file whether or
    // not the link had survived.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(fixture::ReadFile(target), record);
    // The replacement leaves nothing extra in the folder of the file the link leads to.
    EXPECT_EQ(fixture::NamesIn(folder / "real"), std::vector<std::string>{"game.smd"});
}

TEST_F(RecordFileTest, CreateEmptyThatFailsStopsWithTheCode) {
    std::string folderPath = folder.Path();
    std::string plain = Make("plain.bin", 10);
    struct Case {
        std::string Path;  // empty: no path assigned
        const char* Message;
        int Status;
    };
    // An opening that fails here stops the program itself, unlike OpenExisting, which returns its
    // code. The operation is 0001 and the record 0000, as no position exists yet. 102 for a
    // missing path belongs to the record layer and does not come from ErrorCode.
    const std::vector<Case> cases = {
        {folder / "missing/dest.smd", "Runtime error 003 at 0001:0000.\n", 3},
        {plain + "/dest.smd", "Runtime error 003 at 0001:0000.\n", 3},  // a file used as a folder
        {folderPath, "Runtime error 005 at 0001:0000.\n", 5},             // a folder
        {"", "Runtime error 102 at 0001:0000.\n", 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        child::Outcome outcome = child::Run([&] {
            // A new RecordFile, so the row with the empty path really has none assigned.
            RecordFile fresh;
            if (!c.Path.empty()) AssignPath(fresh, c.Path.c_str());
            CreateEmpty(fresh);
        });
        EXPECT_EQ(outcome.Output, c.Message);
        EXPECT_EQ(outcome.Status, c.Status);
    }
    // A failed creation neither makes the missing folder nor touches the plain file that was used
    // as one.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    EXPECT_EQ(fixture::FileSize(plain), 10);
}

TEST_F(RecordFileTest, CreateEmptyOfAFileThatMayNotBeWrittenStopsWithAccessDenied) {
    std::string path = Make("locked.smd", 10 * RecordSize);
    OpenToOthers(path, 0444);
    child::Outcome outcome = child::Run([&] {
        // Permission bits do not hold root back, so the child takes on another user's identity
        // first. That happens in a child because the rest of the tests need the original one.
        child::BecomeNobody();
        AssignPath(file, path.c_str());
        CreateEmpty(file);
    });
    EXPECT_EQ(outcome.Output, "Runtime error 005 at 0001:0000.\n");
    EXPECT_EQ(outcome.Status, 5);
    EXPECT_EQ(fixture::FileSize(path), 10 * RecordSize);
}

// Each failed opening returns its code, leaves the file closed, and so the
// checked operation that follows stops with 103.
TEST_F(RecordFileTest, OpenExistingThatFailsReturnsTheCodeAndLeavesTheFileClosed) {
    std::string plain = Make("plain.bin", 10);
    struct Case {
        std::string Path;  // empty: no path assigned
        int Code;
        const char* What;
    };
    // A name of 300 characters is longer than the 255 that common file systems allow, so it fails
    // with ENAMETOOLONG, which maps to 3 like a missing folder.
    const std::vector<Case> cases = {
        {folder / "missing.smd", 2, "missing file"},
        {folder / "missing/image.smd", 3, "missing folder"},
        {plain + "/image.smd", 3, "a file used as a folder"},
        {folder / std::string(300, 'x'), 3, "a name too long"},
        {folder.Path(), 5, "a folder"},
        {"", 102, "no path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        child::Outcome outcome = child::Run([&] {
            if (!c.Path.empty()) AssignPath(file, c.Path.c_str());
            child::Note(std::to_string(OpenExisting(file)));
            child::Note(IsOpen(file) ? "open" : "closed");
            // Whatever code the opening returned, the file is closed, so this call stops with 103
            // and the child's exit status is the same for each row.
            RecordCount(file);
        });
        // The two notes are read by index below, so their number has to be certain first.
        ASSERT_EQ(outcome.Notes.size(), 2u);
        EXPECT_EQ(outcome.Notes[0], std::to_string(c.Code));
        EXPECT_EQ(outcome.Notes[1], "closed");
        EXPECT_EQ(outcome.Output, "Runtime error 103 at 0002:0000.\n");
        EXPECT_EQ(outcome.Status, 103);
    }
}

TEST_F(RecordFileTest, OpenExistingOfAFileThatMayNotBeReadIsRefused) {
    std::string path = Make("secret.smd", 2 * RecordSize);
    // Mode 0200 lets the owner write and gives other users nothing, so the child is refused when
    // it asks to read.
    OpenToOthers(path, 0200);
    child::Outcome outcome = child::Run([&] {
        child::BecomeNobody();
        AssignPath(file, path.c_str());
        child::Note(std::to_string(OpenExisting(file)));
        child::Note(IsOpen(file) ? "open" : "closed");
    });
    EXPECT_EQ(outcome.Notes, (std::vector<std::string>{"5", "closed"}));
    // The refusal came back as a return value, and the child ran to its normal end.
    EXPECT_EQ(outcome.Status, 0);
}

// A read-only image opens for reading; the one write it can get then fails
// as the checked operation it is, and the file stays as it was.
TEST_F(RecordFileTest, OpenExistingOfAReadOnlyFileOpensItForReading) {
    const Bytes content = Pattern(2 * RecordSize);
    std::string path = Make("readonly.smd", content.size());
    OpenToOthers(path, 0444);

    // A lambda that captures nothing converts to a plain function pointer, so the file and the
    // buffer are handed over as arguments.
    struct Case {
        void (*Change)(RecordFile&, void*);
        const char* Message;
    };
    const std::vector<Case> cases = {
        {[](RecordFile& f, void* b) { WriteRecords(f, b, 1); }, "Runtime error 005 at 0005:0001.\n"},
        {[](RecordFile& f, void*) { TruncateHere(f); }, "Runtime error 005 at 0006:0001.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        child::Outcome outcome = child::Run([&] {
            child::BecomeNobody();
            AssignPath(file, path.c_str());
            child::Note(std::to_string(OpenExisting(file)));
            child::Note(std::to_string(RecordCount(file)));
            SeekRecord(file, 1);
            ReadRecords(file, buffer.data(), 1);
            child::Note(fixture::Slice(buffer, 0, RecordSize) == fixture::Slice(content, RecordSize, 2 * RecordSize)
                            ? "record 1 read"
                            : "wrong record");
            // The read moved the position to 2. Going back to 1 is what makes both messages name
            // record 1.
            SeekRecord(file, 1);
            c.Change(file, buffer.data());
        });
        EXPECT_EQ(outcome.Notes, (std::vector<std::string>{"0", "2", "record 1 read"}));
        EXPECT_EQ(outcome.Output, c.Message);
        EXPECT_EQ(outcome.Status, 5);
        EXPECT_EQ(fixture::ReadFile(path), content);
    }
}

// The second opening needs no CloseFile before it. Had the old position survived, the read would
// bring record 3 instead of record 0.
TEST_F(RecordFileTest, OpenExistingOfAnOpenFileStartsAfreshAtByteZero) {
    std::string path = Make("image.bin", 4 * RecordSize);
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    SeekRecord(file, 3);
    ASSERT_EQ(OpenExisting(file), 0);
    ReadRecords(file, buffer.data(), 1);
    EXPECT_EQ(fixture::Slice(buffer, 0, RecordSize), fixture::Slice(Pattern(4 * RecordSize), 0, RecordSize));
    CloseFile(file);
}

TEST_F(RecordFileTest, ASecondCloseStopsWithNotOpen) {
    std::string path = Make("image.bin", RecordSize);
    child::Outcome outcome = child::Run([&] {
        AssignPath(file, path.c_str());
        if (OpenExisting(file) != 0) return;
        CloseFile(file);
        child::Note("first close returned");
        // A close is a checked operation like the others, so code that closes a file on several
        // paths must ask IsOpen first.
        CloseFile(file);
        child::Note("second close returned");
    });
    EXPECT_EQ(outcome.Notes, std::vector<std::string>{"first close returned"});
    EXPECT_EQ(outcome.Output, "Runtime error 103 at 0007:0000.\n");
    EXPECT_EQ(outcome.Status, 103);
}

TEST_F(RecordFileTest, EveryOperationOnAClosedFileStopsWithNotOpen) {
    std::string path = Make("image.bin", 4 * RecordSize);
    struct Case {
        void (*Operate)(RecordFile&, void*);
        const char* Message;
    };
    // The first half of the location numbers the operation, from 0002 for the count to 0007 for
    // the close. Code that reads these messages depends on the numbers staying as they are.
    const std::vector<Case> cases = {
        {[](RecordFile& f, void*) { RecordCount(f); }, "Runtime error 103 at 0002:0000.\n"},
        {[](RecordFile& f, void*) { SeekRecord(f, 2); }, "Runtime error 103 at 0003:0000.\n"},
        {[](RecordFile& f, void* b) { ReadRecords(f, b, 1); }, "Runtime error 103 at 0004:0000.\n"},
        {[](RecordFile& f, void* b) { WriteRecords(f, b, 1); }, "Runtime error 103 at 0005:0000.\n"},
        {[](RecordFile& f, void*) { TruncateHere(f); }, "Runtime error 103 at 0006:0000.\n"},
        {[](RecordFile& f, void*) { CloseFile(f); }, "Runtime error 103 at 0007:0000.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        child::Outcome outcome = child::Run([&] {
            AssignPath(file, path.c_str());
            if (OpenExisting(file) != 0) return;
            // The position is moved to 1 before the close, and still the messages say 0000: a
            // closed file reports no position, and neither does the seek to 2 that is refused.
            SeekRecord(file, 1);
            CloseFile(file);
            c.Operate(file, buffer.data());
        });
        EXPECT_EQ(outcome.Output, c.Message);
        EXPECT_EQ(outcome.Status, 103);
    }
    EXPECT_EQ(fixture::ReadFile(path), Pattern(4 * RecordSize));
}

TEST_F(RecordFileTest, TooManyOpenFilesIsCodeFour) {
    std::string path = Make("image.bin", RecordSize);
    child::Outcome outcome = child::Run([&] {
        // Both the soft and the hard limit become 16. This is done in the child, because the tests
        // that follow in this process would otherwise run under the same limit.
        rlimit few{16, 16};
        setrlimit(RLIMIT_NOFILE, &few);
        // Takes each descriptor still free until an opening fails, so the next one to ask gets
        // EMFILE. They are given back when the child ends.
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        AssignPath(file, path.c_str());
        child::Note(std::to_string(OpenExisting(file)));
        // The same shortage is returned as 4 by OpenExisting and stops the program here.
        CreateEmpty(file);
    });
    EXPECT_EQ(outcome.Notes, std::vector<std::string>{"4"});
    EXPECT_EQ(outcome.Output, "Runtime error 004 at 0001:0000.\n");
    EXPECT_EQ(outcome.Status, 4);
}

TEST_F(RecordFileTest, AFullDiskIsAShortWrite) {
    // Writes to this Linux device fail with ENOSPC, which maps to 101. Systems without it skip the
    // test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    child::Outcome outcome = child::Run([&] {
        AssignPath(file, "/dev/full");
        CreateEmpty(file);
        WriteRecords(file, buffer.data(), 32);
    });
    // The record is 0000 because none of the 32 arrived.
    EXPECT_EQ(outcome.Output, "Runtime error 101 at 0005:0000.\n");
    EXPECT_EQ(outcome.Status, 101);
}

TEST_F(RecordFileTest, SeekingInAPipeIsASeekError) {
    std::string path = folder / "fifo";
    // No writer ever opens this pipe, so OpenExisting has to return without waiting for one; an
    // ordinary blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    child::Outcome outcome = child::Run([&] {
        AssignPath(file, path.c_str());
        child::Note(std::to_string(OpenExisting(file)));
        SeekRecord(file, 5);
    });
    EXPECT_EQ(outcome.Notes, std::vector<std::string>{"0"});
    // Seeking in a pipe fails with ESPIPE, code 25, and the location names the record asked for,
    // 5, not the one the file stood at.
    EXPECT_EQ(outcome.Output, "Runtime error 025 at 0003:0005.\n");
    EXPECT_EQ(outcome.Status, 25);
}

// An image opens for reading only; only a trim opens it for writing, and
// only while its name still leads to the very file that was opened.
TEST_F(RecordFileTest, OpenForWritingReopensTheSameFileOnly) {
    std::string path = Make("image.smd", 4 * RecordSize);
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    EXPECT_TRUE(file.ReadOnly);
    ASSERT_TRUE(OpenForWriting(file));
    EXPECT_FALSE(file.ReadOnly);
    SeekRecord(file, 1);
    TruncateHere(file);
    CloseFile(file);
    // The seek to record 1 before the truncation leaves one record, which is also the file that
    // the second half starts from.
    EXPECT_EQ(fixture::FileSize(path), RecordSize);

    // Another file copied over the name meanwhile: nothing is reopened.
    ASSERT_EQ(OpenExisting(file), 0);
    std::string other = Make("other.smd", 8 * RecordSize);
    // The name now leads to another file of 8 records, while the open descriptor keeps the old one
    // alive.
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    // A changed file gives false and leaves the reading side open, so the caller can go on reading
    // what it had.
    EXPECT_FALSE(OpenForWriting(file));
    EXPECT_TRUE(file.ReadOnly);
    ReadRecords(file, buffer.data(), 1);  // still the file that was opened
    EXPECT_EQ(fixture::Slice(buffer, 0, RecordSize), Pattern(RecordSize));
    CloseFile(file);
    // The newcomer keeps its 8 records, which shows that it was not written through the old name.
    EXPECT_EQ(fixture::FileSize(path), 8 * RecordSize);
}

// Two kinds of refusal differ: a name that leads to another file returns false, while an opening
// that the system denies stops the program with its code, at operation 000A. The note "reopened"
// must therefore be absent.
TEST_F(RecordFileTest, OpenForWritingThatIsRefusedStopsWithTheOpeningsCode) {
    std::string path = Make("readonly.smd", 2 * RecordSize);
    OpenToOthers(path, 0444);
    child::Outcome outcome = child::Run([&] {
        child::BecomeNobody();
        AssignPath(file, path.c_str());
        child::Note(std::to_string(OpenExisting(file)));
        OpenForWriting(file);
        child::Note("reopened");
    });
    EXPECT_EQ(outcome.Notes, std::vector<std::string>{"0"});
    EXPECT_EQ(outcome.Output, "Runtime error 005 at 000A:0000.\n");
    EXPECT_EQ(outcome.Status, 5);
}

// A file that another program has locked is neither emptied nor locked.
TEST_F(RecordFileTest, CreateEmptyOfALockedFileChangesNothing) {
    std::string path = Make("dest.smd", 3 * RecordSize);
    int holder = open(path.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    // A flock lock belongs to the opening it was taken through, so the child, which opens the path
    // anew, meets it as a stranger would.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    child::Outcome locked = child::Run([&] {
        AssignPath(file, path.c_str());
        child::Note(CreateEmpty(file) ? "created" : "in use");
        child::Note(IsOpen(file) ? "open" : "closed");
    });
    // A locked destination is reported by false with the file left closed; the program is not
    // stopped, so callers must check the result.
    EXPECT_EQ(locked.Notes, (std::vector<std::string>{"in use", "closed"}));
    EXPECT_EQ(fixture::ReadFile(path), Pattern(3 * RecordSize));

    close(holder);  // the lock goes with it
    child::Outcome free = child::Run([&] {
        AssignPath(file, path.c_str());
        child::Note(CreateEmpty(file) ? "created" : "in use");
    });
    EXPECT_EQ(free.Notes, std::vector<std::string>{"created"});
    // Never replaced: the old file stays, and the new one went with the run.
    EXPECT_EQ(fixture::ReadFile(path), Pattern(3 * RecordSize));
    EXPECT_EQ(fixture::NamesIn(folder.Path()), std::vector<std::string>{"dest.smd"});
}

TEST_F(RecordFileTest, LockFileIsRefusedWhileAnotherProgramHoldsTheLock) {
    std::string path = Make("image.smd", RecordSize);
    auto lockFromAnotherProgram = [&] {
        return child::Run([&] {
            // A RecordFile of its own opens the path anew, so the request for the lock does not
            // come from the opening held in file.
            RecordFile other;
            AssignPath(other, path.c_str());
            if (OpenExisting(other) != 0) return;
            child::Note(LockFile(other) ? "locked" : "in use");
        }).Notes;
    };
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    // The first child shows that the lock is free. Its lock must also end with it, or the LockFile
    // call below would be refused.
    EXPECT_EQ(lockFromAnotherProgram(), std::vector<std::string>{"locked"});
    ASSERT_TRUE(LockFile(file));
    ASSERT_TRUE(LockFile(file));  // taking one's own lock again is no conflict
    EXPECT_EQ(lockFromAnotherProgram(), std::vector<std::string>{"in use"});
    CloseFile(file);
    // Closing the file gives the lock up without a separate call.
    EXPECT_EQ(lockFromAnotherProgram(), std::vector<std::string>{"locked"});
}

TEST_F(RecordFileTest, FileChangedSeesANewLengthOrModificationTime) {
    std::string path = Make("image.smd", 4 * RecordSize);
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    // FileChanged compares with the state noted last, so a note has to be taken before the
    // question means anything.
    NoteFileState(file);
    EXPECT_FALSE(FileChanged(file));

    // One byte more leaves the count at 4 whole records, so the comparison has to work on the
    // length in bytes.
    ASSERT_EQ(truncate(path.c_str(), 4 * RecordSize + 1), 0);
    EXPECT_TRUE(FileChanged(file));
    // Noting again makes the present state the new reference, and the change just reported no
    // longer counts.
    NoteFileState(file);
    EXPECT_FALSE(FileChanged(file));

    // The same length, written again a moment later.
    timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_TRUE(FileChanged(file));
    CloseFile(file);
}

// The pieces of a batch: one call reads records that follow one another
// into places stride bytes apart, or writes them from there.
TEST_F(RecordFileTest, PiecesGoBetweenFollowingRecordsAndPlacesApart) {
    const Bytes content = Pattern(8 * RecordSize);
    std::string path = Make("image.bin", content.size());
    AssignPath(file, path.c_str());
    ASSERT_EQ(OpenExisting(file), 0);
    Bytes spread(6 * RecordSize, 0);
    // The second argument is an offset in bytes, where SeekRecord takes a record number. Then come
    // 3 pieces of 1 record, placed 2 records apart: file records 2, 3 and 4 go to places 0, 2 and
    // 4 of spread.
    ReadPiecesAt(file, 2 * RecordSize, spread.data(), 3, 1, 2 * RecordSize);
    for (std::size_t k = 0; k < 3; k++) {
        EXPECT_EQ(fixture::Slice(spread, 2 * k * RecordSize, (2 * k + 1) * RecordSize),
                  fixture::Slice(content, (2 + k) * RecordSize, (3 + k) * RecordSize));
        // The places between the pieces keep their zeros, so a caller can fill them with another
        // call.
        EXPECT_EQ(fixture::Slice(spread, (2 * k + 1) * RecordSize, (2 * k + 2) * RecordSize), Bytes(RecordSize, 0));
    }
    ReadRecords(file, buffer.data(), 1);  // the position was left at 0
    EXPECT_EQ(fixture::Slice(buffer, 0, RecordSize), fixture::Slice(content, 0, RecordSize));
    CloseFile(file);

    std::string dest = folder / "dest.bin";
    AssignPath(file, dest.c_str());
    ASSERT_TRUE(CreateEmpty(file));
    // Takes records 0 and 4 of content and writes them one after the other; the next call adds 1
    // and 5 from where this one ended. The file thus holds 0, 4, 1, 5.
    WritePieces(file, content.data(), 2, 1, 4 * RecordSize);
    WritePieces(file, content.data() + RecordSize, 2, 1, 4 * RecordSize);
    ASSERT_TRUE(ReplaceDestination(file));
    Bytes expected = fixture::Slice(content, 0, RecordSize);
    // Record 0 is already in place, so these are the other three in the order they were written.
    for (std::size_t at : {4, 1, 5}) {
        Bytes record = fixture::Slice(content, at * RecordSize, (at + 1) * RecordSize);
        expected.insert(expected.end(), record.begin(), record.end());
    }
    EXPECT_EQ(fixture::ReadFile(dest), expected);
}

TEST_F(RecordFileTest, PiecesThatComeUpShortNameTheFirstRecordMissing) {
    std::string path = Make("image.bin", 5 * RecordSize + 100);
    child::Outcome outcome = child::Run([&] {
        AssignPath(file, path.c_str());
        if (OpenExisting(file) != 0) return;
        // Asks for records 1 to 6 in pairs: 1 and 2, 3 and 4, 5 and 6. The file ends 100 bytes
        // into record 5, so the third piece breaks off at its first record.
        ReadPiecesAt(file, RecordSize, buffer.data(), 3, 2, 4 * RecordSize);
    });
    EXPECT_EQ(outcome.Output, "Runtime error 100 at 0004:0005.\n");  // records 1 to 4 arrived
    EXPECT_EQ(outcome.Status, 100);
}

TEST_F(RecordFileTest, IsDanglingLinkOnlyForALinkToNothing) {
    std::string plain = Make("plain.bin", 10);
    ASSERT_EQ(symlink("nowhere/x.bin", (folder / "dangling").c_str()), 0);
    ASSERT_EQ(symlink(plain.c_str(), (folder / "good").c_str()), 0);
    // The link leads into a folder that does not exist, and its own name does exist.
    EXPECT_TRUE(IsDanglingLink((folder / "dangling").c_str()));
    EXPECT_FALSE(IsDanglingLink((folder / "good").c_str()));
    EXPECT_FALSE(IsDanglingLink(plain.c_str()));
    // A name that holds nothing is not a link, so a merely missing file must not be taken for a
    // dangling one.
    EXPECT_FALSE(IsDanglingLink((folder / "missing").c_str()));
}

}  // namespace
