// Every conversion runs the same frame: open the source and classify it
// (unless the caller's probe did), refuse the wrong layout, create the
// destination, show what the caller's show shows (the title, the sizes and
// the counter, or only the counter), run the mode's own steps, end the line
// and give back what became of it. The frame knows no caller: the
// three-argument form and a collection differ only in the paths, the show
// and the probe they hand it. The three-argument form moves whole 16 KiB
// blocks only, and what follows the last whole block is reported, not
// moved; a show that keeps the tail has a BIN or MGD2 result of a BIN or
// MGD2 source hold every byte (an SMD source's bytes after its last whole
// block have no order, and an SMD result no room for them).
#include "convert/frame.h"

#include <cstring>

#include "app/program_state.h"
#include "image/detect.h"
#include "inspect/trim.h"
#include "io/console.h"
#include "io/record_file.h"

namespace {

void WriteLine(const char* text) {
    WriteText(text);
    WriteLineEnd();
}

void Refuse(Conversion& c, const char* message) {
    c.Outcome.Result = c.Begun ? ConversionResult::Failed : ConversionResult::Refused;
    c.Outcome.Message = message;
    c.Show.Refuse(message);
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
bool RefuseDestination(Conversion& c) {
    const char* dest = c.Paths.Dest;
    const char* message = nullptr;
    if (MayNameOpenFile(c.Source, dest))
        message = "Source and destination are the same file!";
    else if (NamesConsoleOutput(dest))
        message = "Destination and console output are the same file!";
    else if (NamesDeviceAsFile(dest))
        message = "Destination is a device, not a file!";
    else if (IsDanglingLink(dest))
        message = "Destination is a dangling symbolic link!";
    if (message != nullptr) Refuse(c, message);
    return message != nullptr;
}

// Opens the source at its path and detects its layout (DetectFormat, on
// SourceFile); false, refused, when it cannot be opened.
bool OpenSource(Conversion& c) {
    AssignPath(c.Source, c.Paths.Source);
    if (OpenExisting(c.Source) != 0) {
        Refuse(c, HeldByAnotherProgram(c.Source) ? "File is in use by another program!"
                                                 : "File does not exist!");
        TellOpenFailure(c.Source);
        return false;
    }
    DetectFormat();
    c.Format = State.Format;
    c.ProbeRecord = State.InBlock;
    return true;
}

// True when the source is still the file that was measured, unchanged.
bool EndTransfer(Conversion& c) {
    if (!FileChanged(c.Source)) return true;
    c.Show.EndCounter();
    Refuse(c, "Source has changed during the conversion!");
    return false;
}

}  // namespace

const ConversionShow ConversionScreen = {WriteLine, ShowTitle, WriteLineEnd, WarnLeftOut, true,
                                         TrimPolicy::Ask, false};

ConversionOutcome ConvertFile(const Mode& mode, const ConversionPaths& paths, const ConversionShow& show) {
    Conversion conversion{paths, show, State.SourceFile, State.DestFile, State.Batch, nullptr,
                          Unrecognised, 0, 0, 0, false, 0, 0, {}};
    State.TrimBlocks = 0;
    mode.Convert(mode, conversion);
    return conversion.Outcome;
}

bool BeginConversion(const Mode& mode, Conversion& c) {
    const SourceProbe* probe = c.Paths.Probe;
    if (probe == nullptr) {
        if (!OpenSource(c)) return false;
    } else {
        c.Format = probe->Format;
        c.ProbeRecord = probe->Record;
        c.SourceBytes = probe->Bytes;
    }
    if (c.Format != mode.From) {
        Refuse(c, mode.WrongLayout);
        return false;
    }
    if (RefuseDestination(c)) return false;
    // What the source is now, to be sure at the end that it stayed so (a
    // probe noted it before it took the length).
    if (probe == nullptr) {
        NoteFileState(c.Source);
        c.SourceBytes = ByteLength(c.Source);
    }

    AssignPath(c.Dest, c.Paths.Dest);
    if (!CreateEmpty(c.Dest)) {
        Refuse(c, BelongsToAnotherUser(c.Dest) ? "Destination belongs to another user!"
                                               : "File is in use by another program!");
        return false;
    }
    State.DestOpened = true;
    c.Begun = true;
    c.Blocks = c.SourceBytes / BlockSize;
    // The game image alone: the surplus is never written.
    if (c.Show.Trim == TrimPolicy::ToGameImage) {
        std::int64_t game = TrimToGameImage(c.Format, c.ProbeRecord, c.Blocks);
        if (game < c.Blocks) c.TrimBlocks = game;
        c.Blocks = game;
    }
    if (c.Show.KeepTail && c.TrimBlocks == 0 && c.Format != Smd && mode.To != Smd)
        c.Tail = c.SourceBytes - c.Blocks * BlockSize;
    if (c.Paths.Length >= 0) {
        c.Blocks = c.Paths.Length / BlockSize;
        c.Tail = c.Paths.Length - c.Blocks * BlockSize;
        c.TrimBlocks = 0;
    }
    c.Show.Begin(mode, c.Blocks);
    c.CounterColumn = CursorColumn();
    c.CounterRow = CursorRow();
    return true;
}

void EndConversion(const Mode& mode, Conversion& c) {
    if (!EndTransfer(c)) return;
    // The question is the three-argument form's, on its files (DestFile).
    if (mode.ChecksSize && c.Show.Trim == TrimPolicy::Ask) {
        CheckActualSize();
        c.TrimBlocks = State.TrimBlocks;
    }
    // Ctrl-C pressed by now is seen here: the image is not kept.
    c.Show.EndCounter();
    // The destination's name is given to the result only now, all of it there.
    bool replaced = ReplaceDestination(c.Dest);
    State.DestOpened = false;
    if (!replaced) {
        Refuse(c, "Destination has changed during the conversion!");
        return;
    }

    std::int64_t header = c.Format == Smd ? RecordSize : 0;
    std::int64_t left = c.SourceBytes - header - c.SourceBytes / BlockSize * BlockSize - c.Tail;
    c.Outcome.Blocks = c.Blocks;
    c.Outcome.TrimBlocks = c.TrimBlocks;
    c.Outcome.LeftOut = left > 0 && c.Paths.Length < 0 ? left : 0;
    if (c.Outcome.LeftOut > 0 && c.Show.WarnLeftOut != nullptr) c.Show.WarnLeftOut(c.Format, left);
}

void UpdateProgress(Conversion& c, std::int64_t value) {
    // Without the counter Ctrl-C is still seen at every block.
    if (!c.Show.Counter) {
        StopIfInterrupted();
        return;
    }
    RedrawCounter(c.CounterColumn, c.CounterRow, value, c.Blocks);
}

std::uint8_t* SmdBatch(Conversion& c) { return c.Batch + RecordSize; }

void WriteSmdBatch(Conversion& c, int count) {
    int records = count * BlockRecords;
    WriteRecords(c.Dest, c.Batch, records);
    std::memcpy(c.Batch, SmdBatch(c) + (records - 1) * RecordSize, RecordSize);
}

void WriteHeldRecord(Conversion& c) { WriteRecords(c.Dest, c.Batch, 1); }

int BatchLength(const Conversion& c, std::int64_t first) {
    std::int64_t left = c.Blocks - first + 1;
    return left < BatchBlocks ? static_cast<int>(left) : BatchBlocks;
}

// The counter's redraws of a batch leave in one write, the same bytes as
// block by block.
void CountBatch(Conversion& c, std::int64_t first, int count) {
    HoldConsoleOutput();
    for (std::int64_t i = first; i < first + count; i++) UpdateProgress(c, i);
    ShowHeldOutput();
}

void CountHalfSteps(Conversion& c, std::int64_t first, int count) {
    HoldConsoleOutput();
    for (std::int64_t step = first; step < first + count; step++) {
        if (step <= c.Blocks)
            UpdateProgress(c, step / 2);
        else
            UpdateProgress(c, c.Blocks / 2 + (step - c.Blocks) / 2);
    }
    ShowHeldOutput();
}
