// How the operating system's error numbers become the system's error codes.
#pragma once

enum class Direction { Reading, Writing };

// Codes of the record layer itself.
constexpr int ShortRead = 100;   // fewer whole records were read than asked for
constexpr int ShortWrite = 101;  // fewer whole records were written than asked for
constexpr int NoPath = 102;      // no path has been assigned to the file
constexpr int NotOpen = 103;     // the file is not open

// The code for the system's error number err (errno, or GetLastError on
// Windows), which arose while reading or writing. On POSIX a missing file is
// told from a missing folder by looking at the path's folder; Windows tells
// them apart itself.
int ErrorCode(int err, Direction direction, const char* path = nullptr);

#ifdef _WIN32
// The system's own words for Windows error err, in the user's language, as
// UTF-8 on one line; its number where the system has none. Each thread has
// its own text.
const char* SystemMessage(unsigned long err);
#endif
