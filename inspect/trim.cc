// Garbage is what an image file holds beyond the size its cartridge header
// states: an MGD2 copier saves only 2, 4 and 8 Mbit, so a 5 Mbit game comes
// with 3 Mbit of it. In an SMD image it is whole blocks at the end, removed
// by cutting the file and correcting the header's block count.
#include "inspect/trim.h"

#include <cstring>

#include "app/program_state.h"
#include "image/sizes.h"
#include "image/smd_header.h"
#include "io/console.h"

namespace {

// Byte 0x1A5 of the image is byte 0xD2 of the odd lane's first record.
constexpr int EndAddressLaneByte = EndAddressByte / 2;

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
// it is still the one that was measured, now open for writing and locked.
bool ReadyToCut(RecordFile& file) {
    if (!OpenForWriting(file)) {
        RefuseCut("File has changed, nothing removed!");
        return false;
    }
    if (!LockFile(file)) {
        RefuseCut("File is in use by another program!");
        return false;
    }
    if (FileChanged(file)) {
        RefuseCut("File has changed, nothing removed!");
        return false;
    }
    return true;
}

}  // namespace

void CheckActualSize() {
    // A device or a pipe holds no file to cut, and may not be read back.
    if (!IsRegularFile(State.DestFile)) return;
    SeekRecord(State.DestFile, 1);
    ReadRecords(State.DestFile, State.OddLaneBuffer, 1);
    State.FileRecords = RecordCount(State.DestFile);
    NoteFileState(State.DestFile);
    State.FileMbit = State.FileRecords / MbitRecords;
    State.ActualMbit = ActualMbitOf(State.OddLaneBuffer[EndAddressLaneByte], State.FileMbit);
    if (State.FileMbit == State.ActualMbit) return;

    WriteLineEnd();
    WriteText("Actual Size   : ");
    WriteInteger(State.ActualMbit);
    WriteText(" Mbit");
    WriteLineEnd();
    WriteLineEnd();
    TrimImage(State.DestFile);
}

void TrimImage(RecordFile& file) {
    std::int64_t difference = State.FileMbit - State.ActualMbit;
    WriteText("File Size and Actual Size differs by ");
    WriteInteger(difference);
    WriteText(" Mbit.");
    WriteLineEnd();
    WriteText("Do you want me to remove garbage (Yes/No) ? ");
    ReadReply(State.Answer, 3);
    if (!IsYes(State.Answer)) return;
    if (!ReadyToCut(file)) return;

    WriteLineEnd();
    WriteText("Removing ");
    WriteInteger(difference);
    WriteText(" Mbit of garbage!");
    WriteLineEnd();

    State.TrimRecords = State.ActualMbit * MbitRecords + 1;
    State.TrimBlocks = State.ActualMbit * MbitBlocks;
    SeekRecord(file, 0);
    ReadRecords(file, State.InBlock, 1);
    State.InBlock[SmdBlockCountByte] = static_cast<std::uint8_t>(State.TrimBlocks & 0xFF);
    SeekRecord(file, 0);
    WriteRecords(file, State.InBlock, 1);
    SeekRecord(file, State.TrimRecords);
    TruncateHere(file);
}
