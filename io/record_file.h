// Record files: a file handled in 512-byte records. Every transfer is one
// system call straight into or out of the caller's buffer, so a record that
// WriteRecords has written is in the file even if the program stops at once.
// Every operation but OpenExisting is checked: on failure it does not return,
// it ends the program through RunError with the operation's code.
#pragma once

#include <cstdint>

constexpr int RecordSize = 512;  // unit of every position, length and transfer

enum class FileState { Unassigned, Closed, Open };

struct RecordFile {
    const char* Path = nullptr;           // bound by AssignPath, used whole
    FileState State = FileState::Unassigned;
    int Handle = -1;                      // the operating system's descriptor while open
    bool ReadOnly = false;                // opened for reading only (a read-only image)
    std::int64_t Position = 0;            // byte position, kept to skip needless seeks
};

// Binds path to a file that is not open; the file is then closed.
void AssignPath(RecordFile& file, const char* path);

// Opens the existing file for reading and writing at byte 0, or for reading
// only when writing is refused. Returns 0, or the code of the failure with
// the file left closed; never stops the program.
int OpenExisting(RecordFile& file);

// Creates an ordinary file, or empties an existing one, open for reading and
// writing at byte 0.
void CreateEmpty(RecordFile& file);

// The file's length in bytes; the position is left unchanged.
std::int64_t ByteLength(RecordFile& file);

// The file's length in whole records; a final partial record is not counted.
std::int64_t RecordCount(RecordFile& file);

// Sets the position to record n; a position at or beyond the end is accepted.
void SeekRecord(RecordFile& file, std::int64_t n);

// Reads count records at the position into buffer; code 100 when fewer whole
// records arrive.
void ReadRecords(RecordFile& file, void* buffer, int count);

// Writes count records from buffer at the position; code 101 when fewer whole
// records are stored.
void WriteRecords(RecordFile& file, const void* buffer, int count);

// Sets the file's length to the position, shortening or lengthening it.
void TruncateHere(RecordFile& file);

// Closes an open file; a second close stops with code 103.
void CloseFile(RecordFile& file);

bool IsOpen(const RecordFile& file);

// True when path names the very file that is open as file (same device and
// inode), whatever road the path takes to it.
bool NamesOpenFile(const RecordFile& file, const char* path);
