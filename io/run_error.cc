// The run-time error stop: "Runtime error NNN at XXXX:XXXX." where the cursor
// stands, then the end of the program with the code as its status.
#include "io/run_error.h"

#include "io/console.h"

namespace {

void PutHexWord(char* at, unsigned value) {
    const char* digits = "0123456789ABCDEF";
    for (int i = 3; i >= 0; i--, value >>= 4) at[i] = digits[value & 0xF];
}

}  // namespace

void RunError(int code, Operation operation, std::int64_t record) {
    char message[] = "Runtime error NNN at XXXX:XXXX.\n";
    message[14] = static_cast<char>('0' + code / 100 % 10);
    message[15] = static_cast<char>('0' + code / 10 % 10);
    message[16] = static_cast<char>('0' + code % 10);
    PutHexWord(message + 21, static_cast<unsigned>(operation));
    PutHexWord(message + 26, static_cast<unsigned>(record & 0xFFFF));
    // Once standard output is lost the message goes nowhere; the status
    // tells the code anyway.
    WriteFinalText(message);
    EndProgram(code);
}
