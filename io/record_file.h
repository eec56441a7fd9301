// Record files: a file handled in 512-byte records. Every transfer is one
// system call straight into or out of the caller's buffer, so a record that
// WriteRecords has written is in the file even if the program stops at once.
// Every operation but OpenExisting is checked: on failure it does not return,
// it ends the program through RunError with the operation's code.
//
// An image is opened for reading only; it is opened for writing only when a
// trim has been agreed to. A file is locked (an exclusive advisory lock) before
// it is changed, so two runs never write one file at once.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RecordSize = 512;  // unit of every position, length and transfer

enum class FileState { Unassigned, Closed, Open };

// The operating system's handle of an open file.
#ifdef _WIN32
using SystemHandle = void*;  // a HANDLE
inline const SystemHandle NoHandle = nullptr;
#else
using SystemHandle = int;  // a descriptor
constexpr SystemHandle NoHandle = -1;
#endif

struct RecordFile {
    const char* Path = nullptr;           // bound by AssignPath, used whole
    FileState State = FileState::Unassigned;
    SystemHandle Handle = NoHandle;       // the operating system's handle while open
    bool ReadOnly = false;                // opened for reading only
    bool Locked = false;                  // its handle holds the exclusive lock (Windows,
                                          //   where a second lock of one handle fails)
    std::int64_t Position = 0;            // byte position, kept to skip needless seeks
    int SystemError = 0;                  // why the last opening failed
    std::int64_t NotedSize = -1;          // length and modification time that
    std::int64_t NotedTime = 0;           //   NoteFileState saw
};

// Binds path to a file that is not open; the file is then closed.
void AssignPath(RecordFile& file, const char* path);

// Opens the existing file for reading only, at byte 0. Returns 0, or the
// code of the failure (a folder is refused with 5) with the file left closed;
// never stops the program.
int OpenExisting(RecordFile& file);

// Writes "Zelmorf: PATH: reason" on standard error for the failed opening.
void TellOpenFailure(const RecordFile& file);

// Makes a file that OpenExisting opened writable by opening its path again
// for reading and writing; a file open for writing already stays as it is.
// False, with the file as it was, when the path now names another file than
// the one open.
bool OpenForWriting(RecordFile& file);

// Opens the file at the assigned path for reading and writing, creating it
// when there is none, locks it and empties it, at byte 0. False, with nothing
// changed and the file closed, when another program holds its lock.
bool CreateEmpty(RecordFile& file);

// Takes the exclusive lock of an open regular file without waiting. False
// when another program holds it. Devices, pipes and terminals are shared by
// nature and never locked; a file system that cannot lock is written unlocked.
bool LockFile(RecordFile& file);

// Remembers the file's length and modification time, for FileChanged.
void NoteFileState(RecordFile& file);

// True when the file's length or modification time differ from those noted.
bool FileChanged(RecordFile& file);

// True for an ordinary file, false for a device, a pipe or a terminal.
bool IsRegularFile(RecordFile& file);

// The file's length in bytes; the position is left unchanged. A device tells
// its length by a seek to its end.
std::int64_t ByteLength(RecordFile& file);

// The file's length in whole records; a final partial record is not counted.
std::int64_t RecordCount(RecordFile& file);

// Sets the position to record n; a position at or beyond the end is accepted.
void SeekRecord(RecordFile& file, std::int64_t n);

// Reads count records at the position into buffer; code 100 when fewer whole
// records arrive.
void ReadRecords(RecordFile& file, void* buffer, int count);

// Reads pieces pieces of pieceRecords records each from the records that
// follow one another from record n, into buffer, the pieces stride bytes
// apart; one system call, the position left as it was.
void ReadPieces(RecordFile& file, std::int64_t n, std::uint8_t* buffer, int pieces,
                int pieceRecords, std::size_t stride);

// Writes count records from buffer at the position; code 101 when fewer whole
// records are stored.
void WriteRecords(RecordFile& file, const void* buffer, int count);

// Writes pieces pieces of pieceRecords records each, taken from buffer stride
// bytes apart, one after another at the position; one system call.
void WritePieces(RecordFile& file, const std::uint8_t* buffer, int pieces, int pieceRecords,
                 std::size_t stride);

// Sets the file's length to the position, shortening or lengthening it.
void TruncateHere(RecordFile& file);

// Closes an open file; a second close stops with code 103. Only a file
// open for writing stops the run when its close fails.
void CloseFile(RecordFile& file);

bool IsOpen(const RecordFile& file);

// True when path names the very file that is open as file (same device and
// inode), whatever road the path takes to it.
bool NamesOpenFile(const RecordFile& file, const char* path);

// True when path names the file that standard output or standard error
// write to; a terminal or a device such as /dev/null may be shared.
bool NamesConsoleOutput(const char* path);

// True when path is a symbolic link whose target does not exist.
bool IsDanglingLink(const char* path);
