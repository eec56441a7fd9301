// The console: text written at a cursor whose column and row are tracked by
// counting what is written, and one typed line as the reply to a question.
// Output reaches the terminal at the end of every operation. No byte of an
// image or an argument ever reaches the terminal as a command: bytes that are
// not printable ASCII are shown as their glyphs of the PC character set.
#pragma once

#include <cstddef>
#include <cstdint>

// Prepares the console: the terminal's width, the interrupt key.
void StartConsole();

// Returns the console to where a run starts: the cursor at column 1 of row 1,
// input not ended, no interrupt pending. For a process that carries out one
// run after another (the fuzzing harness).
void ResetConsole();

// Writes text: printable ASCII and valid UTF-8 as they stand, every control
// character and every other byte as its glyph.
void WriteText(const char* text);

// Puts text into shown (of size bytes, NUL-terminated, cut where it does
// not fit) as WriteText shows it, for text that goes elsewhere than the
// console's standard output.
void ShownText(const char* text, char* shown, std::size_t size);

// Writes value in decimal, with a minus sign when negative.
void WriteInteger(std::int64_t value);

// Writes one byte as one character. Bytes 7 (bell), 8 (one column left),
// 10 (one row down) and 13 (column 1) act as controls; every other byte
// outside 0x20 to 0x7E is shown as its glyph.
void WriteChar(std::uint8_t byte);

// Ends the line: the cursor moves to column 1 of the next row.
void WriteLineEnd();

int CursorColumn();
int CursorRow();

// Moves the cursor back to a column of the current row, by backspaces, so a
// redraw works on a terminal and in a captured log alike. Any other place
// leaves the cursor where it is.
void MoveCursor(int column, int row);

// Reads one typed line and keeps its first limit characters, NUL-terminated,
// in reply (which holds limit + 1 bytes). At the end of input the reply is
// what was typed so far, and later calls never wait.
void ReadReply(char* reply, int limit);

// Ends the program with "^C" when the interrupt key has been pressed.
void StopIfInterrupted();

// The glyph shown for a byte: UTF-8 text for one character cell.
const char* GlyphOf(std::uint8_t byte);
