// Garbage is what an image file holds beyond the size its cartridge header
// states: an MGD2 copier saves only 2, 4 and 8 Mbit, so a 5 Mbit game comes
// with 3 Mbit of it. In an SMD image it is whole blocks at the end, removed
// by cutting the file and correcting the header's block count. A file of
// fewer Mbit than its header states is a dump cut short, or a whole game
// that ends inside the file's last, partial Mbit: it is never lengthened
// (zeros would only make a short dump look whole), and the first is warned of.
#include "inspect/trim.h"

#include <cstring>

#include "app/program_state.h"
#include "image/sizes.h"
#include "image/smd_header.h"
#include "io/console.h"

namespace {

// Byte 0x1A5 of the image is byte 0xD2 of the odd lane's first record; the
// end address's bytes 0x1A4 to 0x1A7 are bytes 0xD2 and 0xD3 of both lanes.
constexpr int EndAddressLaneByte = EndAddressByte / 2;
constexpr int EndAddressLaneFirst = EndAddressFirstByte / 2;

bool IsYes(const char* answer) {
    return std::strcmp(answer, "yes") == 0 || std::strcmp(answer, "Yes") == 0 ||
           std::strcmp(answer, "YES") == 0;
}

void RefuseCut(const char* message) {
    WriteLineEnd();
    WriteText(message);
    WriteLineEnd();
    State.ExitStatus = 1;
}

// The answer may come hours after the question. The file is cut only when
// it is still the one that was measured, may be written, and is locked.
bool ReadyToCut(RecordFile& file) {
    if (FileChanged(file) || !OpenForWriting(file)) {
        RefuseCut(HeldByAnotherProgram(file) ? "File is in use by another program!"
                                             : "File has changed, nothing removed!");
        return false;
    }
    if (!LockFile(file)) {
        RefuseCut("File is in use by another program!");
        return false;
    }
    return true;
}

// Reads file's header into InBlock and gives it the block count TrimBlocks.
void ReadTrimmedHeader(RecordFile& file) {
    SeekRecord(file, 0);
    ReadRecords(file, State.InBlock, 1);
    State.InBlock[SmdBlockCountByte] = static_cast<std::uint8_t>(State.TrimBlocks & 0xFF);
}

}  // namespace

// The new result of a conversion is the run's own until it takes its name:
// it is cut where it stands. The header comes first: should the cut then
// fail, the file holds the game whole, its surplus still after it, under
// the block count of the game alone.
void CutInPlace(RecordFile& file) {
    ReadTrimmedHeader(file);
    SeekRecord(file, 0);
    WriteRecords(file, State.InBlock, 1);
    SeekRecord(file, State.TrimRecords);
    TruncateHere(file);
}

namespace {

// An image reported on is never changed where it stands: its header, with
// the new block count, and the blocks the header states are copied into a
// new file beside it, which then takes the image's name. The new file and
// the room for the copy are had first, before the cut is announced: a run
// that stops there, or on the way, leaves the image as it was.
void MakeRoomForCut(RecordFile& file) {
    CreateReplacement(State.DestFile, file);
    ReserveRoom(State.DestFile, State.TrimRecords * RecordSize);
}

void CutIntoNewFile(RecordFile& file) {
    ReadTrimmedHeader(file);
    WriteRecords(State.DestFile, State.InBlock, 1);
    constexpr std::int64_t Most = BatchSize / RecordSize;
    for (std::int64_t left = State.TrimRecords - 1; left > 0; left -= Most) {
        int count = static_cast<int>(left < Most ? left : Most);
        ReadRecords(file, State.Batch, count);
        WriteRecords(State.DestFile, State.Batch, count);
    }
    if (!ReplaceDestination(State.DestFile)) RefuseCut("File has changed, nothing removed!");
}

}  // namespace

void CheckActualSize() {
    // A device or a pipe holds no file to cut, and may not be read back.
    if (!IsRegularFile(State.DestFile)) return;
    SeekRecord(State.DestFile, 1);
    ReadRecords(State.DestFile, State.OddLaneBuffer, 1);
    State.ResultRecords = RecordCount(State.DestFile);
    NoteFileState(State.DestFile);
    State.FileMbit = State.ResultRecords / MbitRecords;
    State.ActualMbit = ActualMbitOf(State.OddLaneBuffer[EndAddressLaneByte], State.FileMbit);
    if (State.FileMbit == State.ActualMbit) return;

    std::int64_t missing = 0;
    if (State.FileMbit < State.ActualMbit) {
        // The first block's even-lane half holds image bytes 0x1A4 and 0x1A6.
        SeekRecord(State.DestFile, 1 + LaneHalfRecords);
        ReadRecords(State.DestFile, State.EvenLaneBuffer, 1);
        const std::uint8_t* odd = State.OddLaneBuffer + EndAddressLaneFirst;
        const std::uint8_t* even = State.EvenLaneBuffer + EndAddressLaneFirst;
        missing = MissingBytes(State.DestFile, StatedBytesOf(even[0], odd[0], even[1], odd[1]));
        // A result that holds all the header states, in its last partial Mbit.
        if (missing == 0) return;
    }

    WriteLineEnd();
    WriteText("Actual Size   : ");
    WriteInteger(State.ActualMbit);
    WriteText(" Mbit");
    WriteLineEnd();
    WriteLineEnd();
    if (missing > 0)
        WarnIncomplete(missing);
    else
        TrimImage(State.DestFile);
}

void TrimImage(RecordFile& file) {
    std::int64_t difference = State.FileMbit - State.ActualMbit;
    WriteText("File Size and Actual Size differs by ");
    WriteInteger(difference);
    WriteText(" Mbit.");
    WriteLineEnd();
    // A device (a card, a loop device) keeps its length whatever is asked:
    // the cut would fail, and only after the header had been rewritten. So
    // nothing is asked, as after a conversion into one.
    if (!IsRegularFile(file)) {
        WriteText("Only a file can be cut; nothing removed.");
        WriteLineEnd();
        return;
    }
    WriteText("Do you want me to remove garbage (Yes/No) ? ");
    ReadReply(State.Answer, 3);
    if (!IsYes(State.Answer)) return;
    if (!ReadyToCut(file)) return;

    State.TrimRecords = State.ActualMbit * MbitRecords + 1;
    State.TrimBlocks = State.ActualMbit * MbitBlocks;
    WriteLineEnd();
    // A failure here stops with its line where the cut's would stand.
    if (!file.Replacing) MakeRoomForCut(file);
    WriteText("Removing ");
    WriteInteger(difference);
    WriteText(" Mbit of garbage!");
    WriteLineEnd();

    if (file.Replacing)
        CutInPlace(file);
    else
        CutIntoNewFile(file);
}

std::int64_t MissingBytes(RecordFile& file, std::int64_t stated) {
    std::int64_t held = ByteLength(file) - RecordSize;
    return stated > held ? stated - held : 0;
}

void WarnIncomplete(std::int64_t missing) {
    WriteText("Warning: the image is ");
    WriteInteger(missing);
    WriteText(" bytes shorter than its header states and may be incomplete!");
    WriteLineEnd();
}

std::int64_t TrimToGameImage(ImageFormat format, const std::uint8_t* probeRecord, std::int64_t blocks) {
    // Nothing is cut from less than one Mbit.
    std::int64_t fileMbit = blocks / MbitBlocks;
    if (fileMbit == 0) return blocks;
    // Image byte 0x1A5: in BIN record 0 itself, otherwise in the odd lane's
    // first record (record 1 of SMD, record 0 of MGD2): the probe record.
    std::uint8_t endByte = probeRecord[format == Bin ? EndAddressByte : EndAddressByte / 2];
    std::int64_t actualMbit = ActualMbitOf(endByte, fileMbit);
    return actualMbit < fileMbit ? actualMbit * MbitBlocks : blocks;
}
