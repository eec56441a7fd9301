// Every conversion runs the same frame: open the source, classify it, refuse
// the wrong layout, create the destination, show the title, the sizes and the
// counter, run the mode's own steps, end the line. A conversion moves whole
// 16 KiB blocks only; what follows the last whole block is reported, not
// moved.
#include "convert/frame.h"

#include <cstring>

#include "app/program_state.h"
#include "image/detect.h"
#include "inspect/trim.h"
#include "io/console.h"
#include "io/record_file.h"

namespace {

// The conversion under way: what ConvertFile was given and what became of it.
struct Conversion {
    const ConversionPaths* Paths = nullptr;
    const ConversionShow* Show = nullptr;
    ConversionOutcome Outcome;
    bool Begun = false;    // the result was made: a refusal from now on is a failure
    bool Counter = true;   // the show draws the counter
    int CounterColumn = 0;  // where the counter stands
    int CounterRow = 0;
};

Conversion Current;

void WriteLine(const char* text) {
    WriteText(text);
    WriteLineEnd();
}

void Refuse(const char* message) {
    Current.Outcome.Result = Current.Begun ? ConversionResult::Failed : ConversionResult::Refused;
    Current.Outcome.Message = message;
    Current.Show->Refuse(message);
}

void WriteSizeLine(const char* label, std::int64_t value) {
    WriteText(label);
    WriteInteger(value);
    WriteLineEnd();
}

void ShowTitle(const Mode& mode, std::int64_t blocks) {
    WriteLine(mode.Title);
    WriteSizeLine("Size in Mbit  : ", blocks / MbitBlocks);
    WriteSizeLine("Size in blocks: ", blocks);
    WriteText("Current block : ");
}

// The image's last bytes lie at the end of each half of an MGD2 file.
void WarnLeftOut(ImageFormat from, std::int64_t bytes) {
    WriteText("Warning: the last ");
    WriteInteger(bytes);
    WriteText(from == Mgd2 ? " bytes of the image, at the end of each half of the source,"
                           : " bytes of the source");
    WriteText(" do not fill a whole block and were not converted!");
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

// Opens the source at its path and detects its layout; false, refused, when
// it cannot be opened.
bool OpenSource() {
    AssignPath(State.SourceFile, State.SourceName);
    State.SourceError = OpenExisting(State.SourceFile);
    if (State.SourceError != 0) {
        Refuse(HeldByAnotherProgram(State.SourceFile) ? "File is in use by another program!"
                                                      : "File does not exist!");
        TellOpenFailure(State.SourceFile);
        return false;
    }
    DetectFormat();
    return true;
}

// True when the source is still the file that was measured, unchanged.
bool EndTransfer() {
    if (!FileChanged(State.SourceFile)) return true;
    Current.Show->EndCounter();
    Refuse("Source has changed during the conversion!");
    return false;
}

}  // namespace

const ConversionShow ConversionScreen = {WriteLine, ShowTitle, WriteLineEnd, WarnLeftOut, true,
                                         TrimPolicy::Ask};

ConversionOutcome ConvertFile(const Mode& mode, const ConversionPaths& paths, const ConversionShow& show) {
    Current = {&paths, &show, {}, false, show.Counter, 0, 0};
    State.SourceName = paths.Source;
    State.DestName = paths.Dest;
    State.TrimBlocks = 0;
    mode.Convert(mode);
    return Current.Outcome;
}

bool BeginConversion(const Mode& mode) {
    const SourceProbe* probe = Current.Paths->Probe;
    if (probe == nullptr) {
        if (!OpenSource()) return false;
    } else {
        State.Format = probe->Format;
        State.SourceBytes = probe->Bytes;
    }
    if (State.Format != mode.From) {
        Refuse(mode.WrongLayout);
        return false;
    }
    if (RefuseDestination()) return false;
    // What the source is now, to be sure at the end that it stayed so (a
    // probe noted it before it took the length).
    if (probe == nullptr) {
        NoteFileState(State.SourceFile);
        State.SourceBytes = ByteLength(State.SourceFile);
    }

    AssignPath(State.DestFile, State.DestName);
    if (!CreateEmpty(State.DestFile)) {
        Refuse(BelongsToAnotherUser(State.DestFile) ? "Destination belongs to another user!"
                                                    : "File is in use by another program!");
        return false;
    }
    State.DestOpened = true;
    Current.Begun = true;
    State.Blocks = State.SourceBytes / BlockSize;
    // The game image alone: the surplus is never written.
    if (Current.Show->Trim == TrimPolicy::ToGameImage) {
        State.Blocks = TrimToGameImage(State.Format, State.InBlock, State.Blocks);
        if (State.Blocks < State.SourceBytes / BlockSize) State.TrimBlocks = State.Blocks;
    }
    Current.Show->Begin(mode, State.Blocks);
    Current.CounterColumn = CursorColumn();
    Current.CounterRow = CursorRow();
    return true;
}

void EndConversion(const Mode& mode) {
    if (!EndTransfer()) return;
    if (mode.ChecksSize && Current.Show->Trim == TrimPolicy::Ask) CheckActualSize();
    // Ctrl-C pressed by now is seen here: the image is not kept.
    Current.Show->EndCounter();
    // The destination's name is given to the result only now, all of it there.
    bool replaced = ReplaceDestination(State.DestFile);
    State.DestOpened = false;
    if (!replaced) {
        Refuse("Destination has changed during the conversion!");
        return;
    }

    std::int64_t header = State.Format == Smd ? RecordSize : 0;
    std::int64_t left = State.SourceBytes - header - State.SourceBytes / BlockSize * BlockSize;
    Current.Outcome.Blocks = State.Blocks;
    Current.Outcome.TrimBlocks = State.TrimBlocks;
    Current.Outcome.LeftOut = left > 0 ? left : 0;
    if (left > 0 && Current.Show->WarnLeftOut != nullptr) Current.Show->WarnLeftOut(State.Format, left);
}

void UpdateProgress(std::int64_t value) {
    // Without the counter Ctrl-C is still seen at every block.
    if (!Current.Counter) {
        StopIfInterrupted();
        return;
    }
    RedrawCounter(Current.CounterColumn, Current.CounterRow, value, State.Blocks);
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
