// The run-time error stop and the end of the process. A checked operation
// that fails calls RunError, which shows "Runtime error NNN at XXXX:XXXX."
// and ends the program with the code as its exit status, closing nothing.
#pragma once

#include <cstdint>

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
};

// Writes the message at the cursor and ends the program with status code.
// The location is the operation and the low 16 bits of the record at which
// it stood.
[[noreturn]] void RunError(int code, Operation operation, std::int64_t record);

// Ends the process with status; nothing more is written and no file is closed.
[[noreturn]] void EndProgram(int status);
