// Every conversion runs the same frame: open the source, classify it, refuse
// the wrong layout, create the destination, show the title, the sizes and the
// counter, run the mode's own steps, end the line. A conversion moves whole
// 16 KiB blocks only; what follows the last whole block is reported, not
// moved.
#include "convert/frame.h"

#include <cstring>

#include "app/program_state.h"
#include "convert/collection.h"
#include "image/detect.h"
#include "inspect/trim.h"
#include "io/console.h"
#include "io/record_file.h"

namespace {

void WriteLine(const char* text) {
    WriteText(text);
    WriteLineEnd();
}

// In a run over many images the message is kept for the image's line,
// which ends with what became of it.
void Refuse(const char* message) {
    if (State.Collecting)
        State.Refusal = message;
    else
        WriteLine(message);
    State.ExitStatus = 1;
}

void WriteSizeLine(const char* label, std::int64_t value) {
    WriteText(label);
    WriteInteger(value);
    WriteLineEnd();
}

// A destination that must not be created: the source itself, also where
// another road to it (an overlay, a pool of disks) shows it on another
// device (the result would take the image's place before it is read), the
// program's own output (the image and the console text would be written over
// each other), a device under a file's name (Windows takes nul.bin or
// COM1.smd for its devices: the image would be thrown away or sent out
// while the user believes it saved), or a link to nowhere (it would create a
// file wherever the link points). Refuses it and returns true.
bool RefuseDestination() {
    const char* message = nullptr;
    if (MayNameOpenFile(State.SourceFile, State.DestName))
        message = "Source and destination are the same file!";
    else if (NamesConsoleOutput(State.DestName))
        message = "Destination and console output are the same file!";
    else if (NamesDeviceAsFile(State.DestName))
        message = "Destination is a device, not a file!";
    else if (IsDanglingLink(State.DestName))
        message = "Destination is a dangling symbolic link!";
    if (message != nullptr) Refuse(message);
    return message != nullptr;
}

// True when the source is still the file that was measured, unchanged.
bool EndTransfer() {
    if (!FileChanged(State.SourceFile)) return true;
    if (!State.Collecting) WriteLineEnd();
    Refuse("Source has changed during the conversion!");
    return false;
}

}  // namespace

void OpenSource() {
    State.SourceName = State.Args[2];
    State.DestName = State.Args[3];
    AssignPath(State.SourceFile, State.SourceName);
    State.SourceError = OpenExisting(State.SourceFile);
    if (State.SourceError != 0) {
        Refuse(HeldByAnotherProgram(State.SourceFile) ? "File is in use by another program!"
                                                      : "File does not exist!");
        TellOpenFailure(State.SourceFile);
    }
}

bool BeginConversion(const Mode& mode) {
    OpenSource();
    if (State.SourceError != 0) return false;
    DetectFormat();
    if (State.Format != mode.From) {
        Refuse(mode.WrongLayout);
        return false;
    }
    if (RefuseDestination()) return false;
    // What the source is now, to be sure at the end that it stayed so.
    NoteFileState(State.SourceFile);
    State.SourceBytes = ByteLength(State.SourceFile);

    AssignPath(State.DestFile, State.DestName);
    if (!CreateEmpty(State.DestFile)) {
        Refuse(BelongsToAnotherUser(State.DestFile) ? "Destination belongs to another user!"
                                                    : "File is in use by another program!");
        return false;
    }
    State.DestOpened = true;
    State.Blocks = State.SourceBytes / BlockSize;
    // --trim converts the game image alone: the surplus is never written.
    if (State.Collecting && State.TrimResults) TrimToGameImage();
    if (State.Collecting) {
        // The image's line is out up to its counter.
        State.TransferBegun = true;
        State.CursorX = CursorColumn();
        State.CursorY = CursorRow();
        return true;
    }

    WriteLine(mode.Title);
    WriteSizeLine("Size in Mbit  : ", State.Blocks / MbitBlocks);
    WriteSizeLine("Size in blocks: ", State.Blocks);
    WriteText("Current block : ");
    State.CursorX = CursorColumn();
    State.CursorY = CursorRow();
    return true;
}

void EndConversion(const Mode& mode) {
    if (!EndTransfer()) return;
    if (mode.ChecksSize) CheckActualSize();
    if (State.Collecting) {
        // The line goes on with what became of the image. Ctrl-C pressed
        // by now is seen here, as the line end sees it otherwise: the image
        // is not kept.
        StopIfInterrupted();
    } else {
        WriteLineEnd();
    }
    // The destination's name is given to the result only now, all of it there.
    bool replaced = ReplaceDestination(State.DestFile);
    State.DestOpened = false;
    if (!replaced) {
        Refuse("Destination has changed during the conversion!");
        return;
    }

    std::int64_t header = State.Format == Smd ? RecordSize : 0;
    std::int64_t left = State.SourceBytes - header - State.SourceBytes / BlockSize * BlockSize;
    if (left > 0 && !State.Collecting) {
        // The image's last bytes lie at the end of each half of an MGD2 file.
        WriteText("Warning: the last ");
        WriteInteger(left);
        WriteText(State.Format == Mgd2 ? " bytes of the image, at the end of each half of the source,"
                                       : " bytes of the source");
        WriteText(" do not fill a whole block and were not converted!");
        WriteLineEnd();
    }
}

void UpdateProgress(std::int64_t value) {
    // Without the counter Ctrl-C is still seen at every block.
    if (!State.CounterShown) {
        StopIfInterrupted();
        return;
    }
    RedrawCounter(State.CursorX, State.CursorY, value, State.Blocks);
}

std::uint8_t* SmdBatch() { return State.Batch + RecordSize; }

void WriteSmdBatch(int count) {
    int records = count * BlockRecords;
    WriteRecords(State.DestFile, State.Batch, records);
    std::memcpy(State.Batch, SmdBatch() + (records - 1) * RecordSize, RecordSize);
}

void WriteHeldRecord() { WriteRecords(State.DestFile, State.Batch, 1); }

int BatchLength(std::int64_t first) {
    std::int64_t left = State.Blocks - first + 1;
    return left < BatchBlocks ? static_cast<int>(left) : BatchBlocks;
}

// The counter's redraws of a batch leave in one write, the same bytes as
// block by block.
void CountBatch(std::int64_t first, int count) {
    HoldConsoleOutput();
    for (std::int64_t i = first; i < first + count; i++) UpdateProgress(i);
    ShowHeldOutput();
}

void CountHalfSteps(std::int64_t first, int count) {
    HoldConsoleOutput();
    for (std::int64_t step = first; step < first + count; step++) {
        if (step <= State.Blocks)
            UpdateProgress(step / 2);
        else
            UpdateProgress(State.Blocks / 2 + (step - State.Blocks) / 2);
    }
    ShowHeldOutput();
}
