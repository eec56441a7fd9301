// The run-time error stop: "Runtime error NNN at XXXX:XXXX." where the cursor
// stands, the reason on standard error, then the end of the program with the
// code as its status; or, in a run over many images, the failure thrown for
// that image's line.
#include "io/run_error.h"

#include <cstring>
#include <string>

#include "io/console.h"

namespace {

// Each thread's own: a check's jobs each catch and hold for their image.
thread_local bool Catching = false;  // RunError throws a RunFailure instead of ending the program
thread_local bool HoldingFailures = false;  // TellFailure's lines wait in HeldFailures
thread_local std::string HeldFailures;

void PutHexWord(char* at, unsigned value) {
    const char* digits = "0123456789ABCDEF";
    for (int i = 3; i >= 0; i--, value >>= 4) at[i] = digits[value & 0xF];
}

// Appends text to line (of size bytes, kept NUL-terminated), as far as it fits.
void Append(char* line, std::size_t size, const char* text) {
    std::size_t used = std::strlen(line);
    std::size_t room = size - 1 - used;
    std::size_t length = std::strlen(text);
    std::memcpy(line + used, text, length < room ? length : room);
    line[used + (length < room ? length : room)] = '\0';
}

}  // namespace

void TellFailure(const char* path, const char* reason) {
    char line[8192] = "Zelmorf: ";
    char shown[4096];
    ShownText(path, shown, sizeof shown);
    Append(line, sizeof line, shown);
    Append(line, sizeof line, ": ");
    Append(line, sizeof line, reason);
    Append(line, sizeof line, "\n");
    if (HoldingFailures)
        HeldFailures += line;
    else
        WriteErrorText(line, std::strlen(line));
}

void HoldFailureLines(bool on) {
    HoldingFailures = on;
    if (on || HeldFailures.empty()) return;
    WriteErrorText(HeldFailures.data(), HeldFailures.size());
    HeldFailures.clear();
}

std::string TakeFailureLines() {
    std::string lines;
    lines.swap(HeldFailures);
    return lines;
}

void WriteFailureLines(const std::string& lines) {
    for (std::size_t from = 0; from < lines.size();) {
        std::size_t end = lines.find('\n', from);
        end = end == std::string::npos ? lines.size() : end + 1;
        WriteErrorText(lines.data() + from, end - from);
        from = end;
    }
}

void CatchRunErrors(bool on) { Catching = on; }

void RunError(int code, Operation operation, std::int64_t record, const char* path,
              const char* reason) {
    char message[] = "Runtime error NNN at XXXX:XXXX.\n";
    message[14] = static_cast<char>('0' + code / 100 % 10);
    message[15] = static_cast<char>('0' + code / 10 % 10);
    message[16] = static_cast<char>('0' + code % 10);
    PutHexWord(message + 21, static_cast<unsigned>(operation));
    PutHexWord(message + 26, static_cast<unsigned>(record & 0xFFFF));
    if (Catching) {
        // The one image fails; whoever catches it closes its files and
        // removes its unfinished result. Nothing between here and the catch
        // holds anything that must be let go.
        RunFailure failure;
        failure.Code = code;
        Append(failure.Message, sizeof failure.Message, message);
        failure.Message[std::strlen(failure.Message) - 2] = '\0';  // the full stop and line end
        if (path != nullptr && reason != nullptr) {
            Append(failure.Reason, sizeof failure.Reason, reason);
            TellFailure(path, reason);
        }
        throw failure;
    }
    // Once standard output is lost the message goes nowhere; the status
    // tells the code anyway.
    WriteFinalText(message);
    if (path != nullptr && reason != nullptr) TellFailure(path, reason);
    EndProgram(code);
}
