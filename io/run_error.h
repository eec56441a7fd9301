// The run-time error stop and the end of the process. A checked operation
// that fails calls RunError, which shows "Runtime error NNN at XXXX:XXXX."
// and ends the program with the code as its exit status, closing nothing.
// Beside the message, standard error gets one line a person can act on:
// "Zelmorf: PATH: reason", as the system's own tools write it.
#pragma once

#include <cstdint>
#include <string>

// Which operation failed: the first half of the location in the message.
enum class Operation : std::uint16_t {
    Create = 1,
    Length = 2,
    Seek = 3,
    Read = 4,
    Write = 5,
    Truncate = 6,
    Close = 7,
    ConsoleInput = 9,
    Open = 10,     // opening an image for writing, to trim it
    Replace = 11,  // giving a finished result the destination's name
};

// A failure that a run over many images catches: what RunError would have
// shown, for the image's line, while the run goes on with the next image.
struct RunFailure {
    int Code = 0;               // the exit status RunError would have ended with
    char Message[40] = "";      // "Runtime error NNN at XXXX:XXXX", without the full stop
    char Reason[512] = "";      // the reason, as standard error got it; "" when none
};

// While on (in the calling thread: each thread catches on its own, and a
// RunFailure is thrown in the thread whose operation failed), RunError
// writes "Zelmorf: path: reason" on standard error and
// throws a RunFailure instead of writing its message and ending the program.
// Off at the start; only a run over many images turns it on, around each one.
void CatchRunErrors(bool on);

// While on (for the calling thread), the lines of TellFailure are kept,
// and written at once when it
// is turned off: a terminal that shows both outputs then shows them after
// the line of standard output they belong to, not inside it.
void HoldFailureLines(bool on);

// The lines the calling thread's hold has kept so far, which are then no
// longer kept: for whoever writes them itself, later and elsewhere.
std::string TakeFailureLines();

// Writes lines that TakeFailureLines gave, one write a line, as they would
// have gone out when they were told.
void WriteFailureLines(const std::string& lines);

// Writes the message at the cursor, then "Zelmorf: path: reason" on
// standard error (when path is given), and ends the program with status
// code. The location is the operation and the low 16 bits of the record at
// which it stood.
[[noreturn]] void RunError(int code, Operation operation, std::int64_t record,
                           const char* path = nullptr, const char* reason = nullptr);

// Writes "Zelmorf: path: reason" on standard error. The path is shown as
// the console shows text, so no byte of it acts on the terminal.
void TellFailure(const char* path, const char* reason);

// Ends the process with status; nothing more is written and no file is closed.
[[noreturn]] void EndProgram(int status);
