// The console's common part: every shown byte is one cell, a row wraps at
// the terminal's width (only when standard output is a terminal), and a line
// end is "\n", which the platform part turns into the platform's own. The
// cursor is tracked by counting, and the platform part may correct the count
// from its console. Moving back within a row is the platform part's: by
// backspaces, so that a counter redrawn in place reads right on a terminal
// and in a captured log, or by the console's own cursor.
//
// Every output operation puts its bytes into one buffer, which is written at
// the end of the operation, or at the end of a hold, so that a batch of
// counter redraws is one write. The interrupt key is looked at before and
// after every output operation.
#include "io/console.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/console_core.h"

namespace console {

ConsoleState Console;

void Flush() {
    PassOn(Console.Pending, Console.PendingStart, Console.PendingUsed);
    Console.PendingStart = 0;
    Console.PendingUsed = 0;
}

void Put(const char* bytes, std::size_t count) {
    for (std::size_t k = 0; k < count && Console.RowTextUsed < sizeof Console.RowText; k++)
        Console.RowText[Console.RowTextUsed++] = bytes[k];
    while (count > 0) {
        if (Console.PendingUsed == sizeof Console.Pending) Flush();
        std::size_t room = sizeof Console.Pending - Console.PendingUsed;
        std::size_t take = count < room ? count : room;
        std::memcpy(Console.Pending + Console.PendingUsed, bytes, take);
        Console.PendingUsed += take;
        bytes += take;
        count -= take;
    }
}

void Put(const char* text) { Put(text, std::strlen(text)); }

void LoseOutput(OutputLoss loss, const char* reason) {
    if (Console.OutputLost) return;
    Console.OutputLost = true;
    Console.Loss = loss;
    if (loss != OutputLoss::Failed) return;
    std::size_t k = 0;
    for (; reason[k] != '\0' && k + 1 < sizeof Console.LossReason; k++)
        Console.LossReason[k] = reason[k];
    Console.LossReason[k] = '\0';
}

void PutRun(char c, int count) {
    char run[64];
    std::memset(run, c, sizeof run);
    for (; count > 0; count -= static_cast<int>(sizeof run))
        Put(run, count < static_cast<int>(sizeof run) ? static_cast<std::size_t>(count) : sizeof run);
}

}  // namespace console

using namespace console;

namespace {

// The end of every output operation: shown at once unless held, then the
// interrupt key.
void Finish() {
    if (Console.HoldDepth == 0) Flush();
    StopIfInterrupted();
}

void AdvanceCell() {
    Console.Column++;
    if (Console.Width > 0 && Console.Column > Console.Width) {
        Console.Column = 1;
        Console.Row++;
        Console.RowTextUsed = 0;
    }
}

void PutCell(const char* glyph) {
    Put(glyph);
    AdvanceCell();
}

// count cells of one byte each; in one piece where they all fit on the row.
void PutCells(const char* bytes, int count) {
    if (Console.Width == 0 || Console.Column + count <= Console.Width) {
        Put(bytes, static_cast<std::size_t>(count));
        Console.Column += count;
        return;
    }
    for (int k = 0; k < count; k++) {
        Put(bytes + k, 1);
        AdvanceCell();
    }
}

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Characters that are valid but change how a terminal orders or shows the
// text around them: bidirectional marks, embeddings, overrides and isolates,
// zero-width characters, line and paragraph separators, the byte order mark.
bool IsFormatCharacter(char32_t point) {
    return point == 0x061C || (point >= 0x200B && point <= 0x200F) ||
           (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) ||
           point == 0xFEFF;
}

// The code point of the sequence of length bytes at text, known to be valid.
char32_t CodePoint(const unsigned char* text, int length) {
    char32_t point = text[0] & (0x7F >> length);
    for (int k = 1; k < length; k++) point = point << 6 | (text[k] & 0x3F);
    return point;
}

// Length of the valid UTF-8 sequence at text that encodes a character from
// U+00A0 on (the C1 controls U+0080 to U+009F are refused), or 0.
int ValidUtf8Length(const unsigned char* text) {
    unsigned char lead = text[0];
    if (lead == 0xC2) return text[1] >= 0xA0 && text[1] <= 0xBF ? 2 : 0;
    if (lead >= 0xC3 && lead <= 0xDF) return Continuation(text[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return text[1] >= low && text[1] <= high && Continuation(text[2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return text[1] >= low && text[1] <= high && Continuation(text[2]) &&
                       Continuation(text[3])
                   ? 4
                   : 0;
    }
    return 0;
}

// Length of the UTF-8 sequence at text that is shown as the character it
// encodes, or 0 when its bytes are shown as glyphs one by one.
int Utf8Length(const unsigned char* text) {
    int length = ValidUtf8Length(text);
    return length > 0 && IsFormatCharacter(CodePoint(text, length)) ? 0 : length;
}

// What shows the character cell that starts at text: the UTF-8 sequence
// itself, or the glyph of one byte. Sets count to the bytes shown and taken
// to the bytes of text the cell stands for.
const char* ShownCell(const char* text, std::size_t& count, std::size_t& taken) {
    auto bytes = reinterpret_cast<const unsigned char*>(text);
    int length = bytes[0] >= 0x80 ? Utf8Length(bytes) : 0;
    if (length > 0) {
        count = taken = static_cast<std::size_t>(length);
        return text;
    }
    const char* glyph = GlyphOf(bytes[0]);
    count = std::strlen(glyph);
    taken = 1;
    return glyph;
}

void PutInteger(std::int64_t value) {
    // The digits from the last, then the sign, at the end of text.
    char text[24];
    int start = sizeof text;
    // The magnitude in unsigned arithmetic, so the most negative value works.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    do {
        text[--start] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0) text[--start] = '-';
    PutCells(text + start, static_cast<int>(sizeof text) - start);
}

int DecimalCells(std::int64_t value) {
    int cells = value < 0 ? 2 : 1;
    for (std::int64_t rest = value < 0 ? -(value / 10) : value / 10; rest > 0; rest /= 10) cells++;
    return cells;
}

// Back to a column of the cursor's row; any other place is refused.
void BackTo(int column, int row) {
    if (row != Console.Row || column < 1 || column > Console.Column) return;
    if (column < Console.Column) MoveBack(column);
    Console.Column = column;
}

// A carriage return and the counter's label, as far as the cell at room.
void RedrawLabel(int room) {
    Put("\r");
    Console.Column = 1;
    Console.RowTextUsed = 0;
    for (std::size_t i = 0; i < Console.CounterLabelUsed && Console.Column <= room;) {
        // Every cell of the label is one byte or one UTF-8 sequence.
        std::size_t length = 1;
        auto next = reinterpret_cast<const unsigned char*>(Console.CounterLabel + i + 1);
        while (i + length < Console.CounterLabelUsed && Continuation(*next++)) length++;
        Put(Console.CounterLabel + i, length);
        AdvanceCell();
        i += length;
    }
}

// The counter from the start of its row: a carriage return, as much of the
// label as leaves room for the count before the last column, the count, and
// blanks over what is left of a longer count drawn before.
void RedrawFromRowStart(std::int64_t value, std::int64_t largest) {
    RedrawLabel(Console.Width - 1 - DecimalCells(largest));
    Console.CounterFromRowStart = true;
    PutInteger(value);
    int cells = DecimalCells(value);
    PutRun(' ', Console.CounterCells - cells);
    PutRun('\b', Console.CounterCells - cells);
    Console.CounterCells = cells;
}

}  // namespace

void console::TakeTyped(TypedLine& line, unsigned char byte) {
    if (byte == '\n') {
        line.Complete = true;
    } else if (byte == 8 || byte == 0x7F) {
        if (line.Kept > 0) line.Kept--;
    } else if (byte >= 32 && line.Kept < ReplyMaximum) {
        line.Text[line.Kept++] = static_cast<char>(byte);
    }
}

int console::CellsOf(const TypedLine& line) {
    int cells = 0;
    for (int i = 0; i < line.Kept; i++)
        if (!Continuation(static_cast<unsigned char>(line.Text[i]))) cells++;
    return cells;
}

void console::ShowTyped(TypedLine& line) {
    line.Text[line.Kept] = '\0';
    WriteText(line.Text);
    WriteLineEnd();
}

void console::KeepReply(TypedLine& line, char* reply, int limit) {
    int length = line.Kept < limit ? line.Kept : limit;
    std::memcpy(reply, line.Text, static_cast<std::size_t>(length));
    reply[length] = '\0';
}

OutputLoss LossOfOutput() { return Console.Loss; }

const char* OutputLossReason() { return Console.LossReason; }

void ResetConsole() {
    // The terminal's width stays as StartConsole found it.
    Console = {.Width = Console.Width};
    ResetPlatform();
}

void WriteText(const char* text) {
    StopIfInterrupted();
    for (std::size_t i = 0; text[i] != '\0';) {
        std::size_t count, taken;
        const char* cell = ShownCell(text + i, count, taken);
        Put(cell, count);
        AdvanceCell();
        i += taken;
    }
    Finish();
}

void ShownText(const char* text, char* shown, std::size_t size) {
    std::size_t used = 0;
    for (std::size_t i = 0; text[i] != '\0';) {
        std::size_t count, taken;
        const char* cell = ShownCell(text + i, count, taken);
        if (used + count >= size) break;
        std::memcpy(shown + used, cell, count);
        used += count;
        i += taken;
    }
    shown[used] = '\0';
}

void WriteInteger(std::int64_t value) {
    StopIfInterrupted();
    PutInteger(value);
    Finish();
}

void WriteChar(std::uint8_t byte) {
    StopIfInterrupted();
    PutCell(GlyphOf(byte));
    Finish();
}

void WriteLineEnd() {
    StopIfInterrupted();
    Put("\n");
    Console.Column = 1;
    Console.Row++;
    Console.RowTextUsed = 0;
    Finish();
}

int CursorColumn() {
    AskCursor();
    return Console.Column;
}

int CursorRow() {
    AskCursor();
    return Console.Row;
}

void MoveCursor(int column, int row) {
    StopIfInterrupted();
    BackTo(column, row);
    Finish();
}

void RedrawCounter(int column, int row, std::int64_t value, std::int64_t largest) {
    StopIfInterrupted();
    if (!Console.CounterLabelTaken && row == Console.Row && column == Console.Column) {
        Console.CounterLabelUsed = Console.RowTextUsed;
        std::memcpy(Console.CounterLabel, Console.RowText, Console.RowTextUsed);
        Console.CounterLabelTaken = true;
    }
    int widest = DecimalCells(largest) > 4 ? DecimalCells(largest) : 4;
    bool fits = Console.Width == 0 || column + widest - 1 < Console.Width;
    if (fits || !Console.CounterLabelTaken || row != Console.Row) {
        BackTo(column, row);
        PutCells("    ", 4);
        BackTo(column, row);
        PutInteger(value);
    } else {
        RedrawFromRowStart(value, largest);
    }
    Finish();
}

void ReturnToCounter(int column, int row) {
    StopIfInterrupted();
    // The label stood on one row, so all of it fits before the last column.
    if (Console.CounterFromRowStart && row == Console.Row)
        RedrawLabel(Console.Width);
    else
        BackTo(column, row);
    Finish();
}

void StartCounter() {
    Console.CounterLabelUsed = 0;
    Console.CounterLabelTaken = false;
    Console.CounterCells = 0;
    Console.CounterFromRowStart = false;
}

void HoldConsoleOutput() { Console.HoldDepth++; }

void ShowHeldOutput() {
    if (Console.HoldDepth > 0) Console.HoldDepth--;
    Finish();
}

void WriteFinalText(const char* text) {
    Console.Stopping = true;
    Put(text);
    Flush();
}
