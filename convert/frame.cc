// Every conversion runs the same frame: open the source, classify it, refuse
// the wrong layout, create the destination, show the title, the sizes and the
// counter, run the mode's own steps, end the line. A conversion moves whole
// 16 KiB blocks only; what follows the last whole block is reported, not
// moved.
#include "convert/frame.h"

#include "app/program_state.h"
#include "image/detect.h"
#include "io/console.h"
#include "io/record_file.h"

namespace {

void WriteLine(const char* text) {
    WriteText(text);
    WriteLineEnd();
}

void Refuse(const char* message) {
    WriteLine(message);
    State.ExitStatus = 1;
}

void WriteSizeLine(const char* label, std::int64_t value) {
    WriteText(label);
    WriteInteger(value);
    WriteLineEnd();
}

}  // namespace

void OpenSource() {
    State.SourceName = State.Args[2];
    State.DestName = State.Args[3];
    AssignPath(State.SourceFile, State.SourceName);
    State.SourceError = OpenExisting(State.SourceFile);
    if (State.SourceError != 0) Refuse("File does not exist!");
}

bool BeginConversion(ImageFormat required, const char* wrongLayoutMessage, const char* title) {
    OpenSource();
    if (State.SourceError != 0) return false;
    DetectFormat();
    if (State.Format != required) {
        Refuse(wrongLayoutMessage);
        return false;
    }
    // Creating the destination empties it: were it the source, the image
    // would be gone before it was read.
    if (NamesOpenFile(State.SourceFile, State.DestName)) {
        Refuse("Source and destination are the same file!");
        return false;
    }

    State.DestOpened = true;
    AssignPath(State.DestFile, State.DestName);
    CreateEmpty(State.DestFile);
    State.Blocks = RecordCount(State.SourceFile) / BlockRecords;

    WriteLine(title);
    WriteSizeLine("Size in Mbit  : ", State.Blocks / MbitBlocks);
    WriteSizeLine("Size in blocks: ", State.Blocks);
    WriteText("Current block : ");
    State.CursorX = CursorColumn();
    State.CursorY = CursorRow();
    return true;
}

void EndConversion() {
    WriteLineEnd();

    std::int64_t header = State.Format == Smd ? RecordSize : 0;
    std::int64_t left = ByteLength(State.SourceFile) - header - State.Blocks * BlockSize;
    if (left > 0) {
        WriteText("Warning: the last ");
        WriteInteger(left);
        WriteText(" bytes of the source do not fill a whole block and were not converted!");
        WriteLineEnd();
    }
}

void UpdateProgress(std::int64_t value) {
    RedrawCounter(State.CursorX, State.CursorY, value, State.Blocks);
}
