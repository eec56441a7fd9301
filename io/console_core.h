// What the console's common part (console.cc: cells, the cursor count, the
// counter, holds and the typed line) shares with the part for its platform
// (console_posix.cc or console_windows.cc: the streams, the interrupt key,
// waiting). The common part never talks to the operating system; the
// platform part passes its bytes on and reads the keyboard.
#pragma once

#include <cstddef>

#include "io/console.h"

namespace console {

constexpr int ReplyMaximum = 126;       // characters of a typed line that are kept
constexpr int ReplyReadMaximum = 4096;  // bytes of a line read at most: the reply is one word

// All the common part holds during a run, in one record: ResetConsole puts
// it back as a run starts with one assignment.
struct ConsoleState {
    int Column = 1;
    int Row = 1;
    int Width = 0;  // 0: no wrapping, standard output is not a terminal

    bool InputEnded = false;  // the reply never waits again
    bool OutputLost = false;  // a write to standard output failed: nothing goes there any more
    OutputLoss Loss = OutputLoss::None;  // how it was lost
    char LossReason[256] = {};           // why, in the system's words, when Failed
    bool Stopping = false;    // the last words are being written: no interrupt any more
    bool MayWait = true;      // a full output is waited for; not for the interrupt's "^C"

    // Bytes written by the operations but not yet passed on:
    // Pending[PendingStart, PendingUsed) is still to be written.
    char Pending[8192] = {};
    std::size_t PendingStart = 0;
    std::size_t PendingUsed = 0;

    // What was written on the cursor's row, for the question on standard error.
    char RowText[512] = {};
    std::size_t RowTextUsed = 0;

    int HoldDepth = 0;  // open holds; output is gathered while above 0

    // The counter's label: the text of its row before it, as it was when
    // the counter was first drawn, for the redraw from the start of the row.
    char CounterLabel[512] = {};
    std::size_t CounterLabelUsed = 0;
    bool CounterLabelTaken = false;
    int CounterCells = 0;              // cells of the count the counter shows
    bool CounterFromRowStart = false;  // the label was redrawn, cut, before the count
};

extern ConsoleState Console;

// Gathers bytes for standard output; they leave at the next Flush.
void Put(const char* bytes, std::size_t count);
void Put(const char* text);

// count copies of the byte c, in a few pieces.
void PutRun(char c, int count);

// Passes the gathered bytes on to standard output.
void Flush();

// The line typed as a reply, as far as it has been read.
struct TypedLine {
    char Text[ReplyMaximum + 1];
    int Kept = 0;           // bytes of Text kept
    bool Complete = false;  // its line end has been read
};

// Takes one typed byte into line: the line end completes it, Backspace and
// Delete take back the last byte kept, other control bytes add nothing.
void TakeTyped(TypedLine& line, unsigned char byte);

// Character cells the kept line takes on a terminal that echoed it.
int CellsOf(const TypedLine& line);

// The end of a reply that the console did not echo: the line is shown as
// typed, then the line end.
void ShowTyped(TypedLine& line);

// Puts the first limit bytes of the kept line, NUL-terminated, into reply.
void KeepReply(TypedLine& line, char* reply, int limit);

// Takes standard output as lost: nothing more is written there. The first
// loss is the one kept, with the system's words for it when it is Failed.
void LoseOutput(OutputLoss loss, const char* reason);

// Platform part. Writes bytes from start to end to standard output,
// advancing start; once that fails, OutputLost is set and nothing more is
// written. The interrupt key may end a wait here.
void PassOn(const char* bytes, std::size_t& start, std::size_t end);

// Moves the cursor back to column of its row, which is left of it.
void MoveBack(int column);

// Brings Column, Row and Width up to date where the platform can ask its
// console for them; elsewhere the count stands.
void AskCursor();

// Returns the platform part to where a run starts.
void ResetPlatform();

}  // namespace console
