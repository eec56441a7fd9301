// The console: text written at a cursor whose column and row are tracked by
// counting what is written, and one typed line as the reply to a question.
// Output reaches the terminal at the end of every operation, or, while it is
// held, in one write when the hold ends. No byte of an image or an argument
// ever reaches the terminal as a command: bytes that are not printable ASCII
// are shown as their glyphs of the PC character set.
//
// Standard output is only a display. When a write to it fails (a closed
// pipe, a terminal that went away), nothing more is written there and the
// run goes on; a question that cannot be shown counts as a no. A run whose
// output is its result asks afterwards what became of it.
#pragma once

#include <cstddef>
#include <cstdint>

// Prepares the console and the process at start-up, before any file is
// opened: /dev/null on each of descriptors 0 to 2 that is closed, so that no
// file of the program becomes one of them; SIGPIPE and SIGXFSZ ignored, so
// that a closed display and a file size limit are failing writes instead of
// the end of the program; the terminal's width; the interrupt key.
void StartConsole();

// What became of standard output: None while every write to it has gone
// through; ReaderGone once the reader of its pipe has gone; Failed once a
// write failed otherwise (a full disk, an I/O error, a closed descriptor).
enum class OutputLoss { None, ReaderGone, Failed };

// How standard output was lost, as the first failed write found it.
OutputLoss LossOfOutput();

// The system's words for the failed write once the loss is Failed; ""
// otherwise.
const char* OutputLossReason();

// From now on standard output is the run's result, not a display: one that
// was closed when the program started (and got the null device) counts as
// lost, Failed with the reason a write to a closed descriptor gets.
void TakeOutputAsResult();

// Returns the console to where a run starts: the cursor at column 1 of row 1,
// input not ended, output not lost or held, no interrupt pending. For a
// process that carries out one run after another (the fuzzing harness).
void ResetConsole();

// Writes text: printable ASCII and valid UTF-8 as they stand, every control
// character, every format character that can reorder or hide text (the
// bidirectional marks, overrides and isolates, the zero-width characters, the
// line and paragraph separators, the byte order mark) and every other byte
// as the glyphs of its bytes.
void WriteText(const char* text);

// Puts text into shown (of size bytes, NUL-terminated, cut where it does
// not fit) as WriteText shows it, for text that goes elsewhere than the
// console's standard output.
void ShownText(const char* text, char* shown, std::size_t size);

// Writes value in decimal, with a minus sign when negative.
void WriteInteger(std::int64_t value);

// Writes one byte as one character cell: printable ASCII as it stands, every
// other byte (7, 8, 10 and 13 included) as its glyph.
void WriteChar(std::uint8_t byte);

// Ends the line: the cursor moves to column 1 of the next row.
void WriteLineEnd();

int CursorColumn();
int CursorRow();

// Moves the cursor back to a column of the current row, by backspaces, so a
// redraw works on a terminal and in a captured log alike. Any other place
// leaves the cursor where it is.
void MoveCursor(int column, int row);

// Redraws a counter that stands at column and row (where its label ends)
// with value, in one output operation; largest is the largest value it will
// show. Where the four blanks and the largest count fit before the
// terminal's last column (always, when standard output is not a terminal) it
// goes back to the counter, writes four blanks, goes back again and writes
// the value, as MoveCursor, WriteText and WriteInteger would. On a terminal
// too narrow for that, it redraws the row from its start instead: a carriage
// return, the label (as it stood when first drawn, cut to leave room for the
// count) and the value, so the counter never reaches the last column and
// stays on one row.
void RedrawCounter(int column, int row, std::int64_t value, std::int64_t largest);

// Moves the cursor back to where the counter at column and row begins, for
// text that takes its place: back over the count, or, where the counter was
// redrawn from the start of its row, by a carriage return and the whole label
// as first drawn. Text at least as wide as the four blanks and the largest
// count then covers all that the counter drew.
void ReturnToCounter(int column, int row);

// Starts a new counter: the next RedrawCounter takes its label afresh from
// the text of its row, as the first counter of a run does.
void StartCounter();

// True when standard output is a terminal (the console on Windows), where a
// counter redrawn in place is seen as one number.
bool OutputIsTerminal();

// True when standard error is a terminal (the console on Windows), where a
// progress line redrawn in place can be seen and cleared again.
bool ErrorIsTerminal();

// The width in cells of the terminal (the console's buffer on Windows) that
// standard error shows on, as it is now; 0 where it is none or tells none.
int ErrorWidth();

// From now on output operations gather their bytes instead of writing them.
// Holds nest: the output is shown when the last of them ends.
void HoldConsoleOutput();

// Ends a hold; at the last, writes everything gathered in one write, and
// output is shown at once again. Gathered bytes that outgrow the console's
// buffer have been passed on early, in order.
void ShowHeldOutput();

// Shows all held output and then text exactly as it stands, for the last
// words of a run (the run-time error message); nothing once output is lost.
void WriteFinalText(const char* text);

// Writes length bytes of UTF-8 text to standard error at once, as they
// stand; a console shows them as the characters they encode. Nothing is
// reported when that fails.
void WriteErrorText(const char* text, std::size_t length);

// Reads one typed line and keeps its first limit characters, NUL-terminated,
// in reply (which holds limit + 1 bytes). At most 4,096 bytes of a line are
// read; what follows them is left unread. At the end of input the reply is
// what was typed so far, and later calls never wait. When output is lost the
// question was never seen: the reply is empty and nothing is read. Where
// standard input is a terminal and standard output is not, the question (the
// text of the cursor's row, as shown) is also written to standard error,
// unless that is the same file as standard output, and, where standard error
// is no terminal either, to the controlling terminal (the console on
// Windows); a terminal that cannot take it at once goes without.
void ReadReply(char* reply, int limit);

// True for the single argument that asks for the syntax text: "?", and on
// Windows also "/?" and "-?", the words its own commands take for their
// help; no Windows file name holds a '?'. Elsewhere "/?" and "-?" are names
// of files like any other.
bool AsksForSyntax(const char* word);

// At the end of the program: where standard input and output are a console
// that holds no other process (Windows, started from Explorer, whose window
// closes with the program), writes "Press Enter to close this window." on
// a line of its own after an empty one and waits for Enter, so that the
// last words stay readable; nothing after the interrupt key, and nothing
// elsewhere.
void KeepWindowOpen();

// Ends the program with "^C" when the interrupt key has been pressed.
void StopIfInterrupted();

// The glyph shown for a byte: UTF-8 text for one character cell.
const char* GlyphOf(std::uint8_t byte);

#ifdef _WIN32
// The program's answer to a console event (its console handler's): the
// close of its console window, a logoff or a shutdown removes the
// unfinished result, as a SIGHUP does on POSIX, and is true, the system's
// own handler then ending the program; false for any other event.
bool OnConsoleEvent(unsigned long event);

// The answer of the program's hidden window (which StartConsole makes, as
// a program with USER32 loaded gets the logoff and the shutdown only as
// messages; not under Wine, which sends neither) to WM_QUERYENDSESSION,
// TRUE, and to WM_ENDSESSION: when the logoff or shutdown comes (ending
// not 0), the unfinished result is removed first.
long long OnLogoffMessage(unsigned message, unsigned long long ending);
#endif
