// Record files: a file handled in 512-byte records. Every transfer goes
// straight into or out of the caller's buffer, in one system call unless
// that call moves only a part (a signal, a pipe, a read up to a failing
// sector): then the next call carries on from where it stopped, and only a
// read that returns nothing is the end of the file. A record that
// WriteRecords has written is in the file even if the program stops at once.
// Every operation but OpenExisting is checked: on failure it does not return,
// it ends the program through RunError with the operation's code.
//
// An image is opened for reading only; it is opened for writing only when a
// trim has been agreed to. A file is locked (an exclusive advisory lock) before
// it is changed, so two runs never write one file at once.
//
// A destination that is a file, or a name that holds nothing yet, is never
// written in place: the result goes into a new file beside it, which takes
// the destination's name in one rename only when the whole result is there
// (ReplaceDestination). Whatever ends the run before that removes the new
// file, so the name holds either what it held before or the whole result.
// The new file's bytes reach the disk before the rename, and the folder's
// new entry right after it (POSIX), so a power cut leaves the name as it
// was or holding the whole result too. The new file keeps what its user set
// on the old one: permission bits, owner and group, access ACL and user.
// extended attributes (POSIX), as far as the writer may give them; on
// Windows the old file's attributes, and, through ReplaceFileW, its ACL,
// streams and creation time. On Windows the new file is marked for
// deletion from its making until just before the rename, so that no other
// program may hold it and no end of the process leaves it behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// What a file was when it was noted: which file it is (device and inode, or
// volume serial number and file index), its length, and the times of the
// last change of its bytes and of any change at all, which no copying tool
// can set back.
struct FileIdentity {
    bool Exists = false;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = -1;
    std::int64_t Modified = 0;  // in the system's units
    std::int64_t Changed = 0;
};

constexpr int ReplacementNameLength = 4096;  // the names a replacement keeps, with their end

struct RecordFile {
    const char* Path = nullptr;           // bound by AssignPath, used whole
    FileState State = FileState::Unassigned;
    SystemHandle Handle = NoHandle;       // the operating system's handle while open
    bool ReadOnly = false;                // opened for reading only
    bool Written = false;                 // written through since it was opened
    bool Locked = false;                  // its handle holds the exclusive lock (Windows,
                                          //   where a second lock of one handle fails)
    std::int64_t Position = 0;            // byte position, kept to skip needless seeks
    int SystemError = 0;                  // why the last opening failed
    FileIdentity Noted;                   // what NoteFileState saw
    // A destination written as a new file that takes its name at the end:
    bool Replacing = false;               // the new file is open, not renamed yet
    SystemHandle Folder = NoHandle;       // the folder of both names (POSIX)
    SystemHandle Guard = NoHandle;        // the file the name held, kept locked
    FileIdentity Replaced;                // what the name held when the new file was made
    char NewName[ReplacementNameLength] = "";    // the new file, in the folder
    char FinalName[ReplacementNameLength] = "";  // the name it takes
    char FolderName[ReplacementNameLength] = ""; // the folder of both, as messages name it
    bool OthersFile = false;              // CreateEmpty refused another user's file
    // A result named in a group (FlushFileSystemOf, then ReplaceDestination):
    bool DataFlushed = false;             // its bytes are on the disk already: no flush of its own
    bool FolderLater = false;             // its folder is flushed by FlushResultFolder, not at the rename
};

// Binds path to a file that is not open; the file is then closed.
void AssignPath(RecordFile& file, const char* path);

// Opens the existing file for reading only, at byte 0. Returns 0, or the
// code of the failure (a folder is refused with 5) with the file left closed;
// never stops the program.
int OpenExisting(RecordFile& file);

// Writes "Zelmorf: PATH: reason" on standard error for the failed opening.
void TellOpenFailure(const RecordFile& file);

// The system's words for why the last opening of file failed; "" when it
// did not.
const char* OpenFailureReason(const RecordFile& file);

// True when the last opening of file failed because another program holds
// the file: opened without sharing it, or locked whole (Windows). A POSIX
// system refuses no opening for another program's sake.
bool HeldByAnotherProgram(const RecordFile& file);

// Makes a file that OpenExisting opened writable by opening its path again
// for reading and writing; a file open for writing already stays as it is.
// False, with the file as it was, when the path now names another file than
// the one open, or when another program holds it (HeldByAnotherProgram).
bool OpenForWriting(RecordFile& file);

// Opens an empty file for reading and writing, at byte 0, that is to take
// the assigned path's name: a new file in the folder of the file the path
// names (of a link's target, so that the link stays a link), named after it
// and made exclusively, with what the old file keeps (see above). The old
// file must be writable, and is locked meanwhile. A device, a pipe or a
// terminal at the path is opened itself and written directly. False, with
// nothing changed and the file closed, when another program holds the
// lock, or holds the file without sharing it (Windows), or when the old
// file is another user's and the new one could keep neither its owner nor
// its group (BelongsToAnotherUser). A folder that would take the new file
// but let it take no name (append-only, or sticky with another user's file
// at the name) stops with code 5 before anything is made; a failure to make
// the new file names the folder.
bool CreateEmpty(RecordFile& file);

// True when the last CreateEmpty of file refused the old file as another
// user's: the new file could keep neither its owner nor its group, so those
// who shared it would lose it. Never on Windows.
bool BelongsToAnotherUser(const RecordFile& file);

// Opens an empty file for reading and writing, at byte 0, that is to take
// the name of original (open, and locked by the caller), as CreateEmpty
// makes one: in its folder, exclusively, with what original keeps. Where
// the system moves no file over an open one, original is let go for the
// move and opened again, for reading, on the file that took its name.
void CreateReplacement(RecordFile& file, RecordFile& original);

// Gives the destination's name to the new file that CreateEmpty made, in
// one rename, once its bytes are on the disk and the name still holds what
// it held then (the same file, unchanged, or nothing); the file is closed in
// any case. False, with the new file removed and the name left alone, when
// another program has put or changed a file there. A failed flush of the
// bytes stops as a failed write does, before the rename. A failed flush of
// the folder after it stops with its code too, the result in place, and the
// reason says that it may not survive a power cut. A destination written
// directly is only closed.
bool ReplaceDestination(RecordFile& file);

// A group of results takes its names with fewer waits for the disk: once
// every new file of the group is written whole, one flush of their file
// system's data (FlushFileSystemOf, on any of them), then each
// ReplaceDestination, which flushes no bytes of a file the flush covered,
// then FlushResultFolder of each, which flushes each folder once. No result
// takes its name before its bytes are on the disk, and each folder's new
// entries reach it right after, as one by one.

// Flushes the data of the whole file system that file's new file lies on,
// and notes each of others (count files) that lies on the same one as
// flushed too, and their folders as flushed later (FolderLater); so is
// file itself. A failure stops as a failed write does, naming file. Where
// the system cannot flush a whole file system, nothing is noted and each
// file flushes its own bytes as it takes its name.
void FlushFileSystemOf(RecordFile& file, RecordFile* const* others, int count);

// Flushes the folder of a result that has taken its name with FolderLater
// set, unless it is the folder of one of flushed (count results whose
// folders this flushed before, still unclosed); AbandonFile lets it go. A
// failure stops with its code, the result in place, and the reason says
// that it may not survive a power cut. True when this flushed the folder.
bool FlushResultFolder(RecordFile& file, RecordFile* const* flushed, int count);

// Reserves room on the disk for bytes bytes of the open file, where its file
// system can reserve; its length stays as it is. Stops with code 101 when
// the disk has no room for them.
void ReserveRoom(RecordFile& file, std::int64_t bytes);

// Removes the new file of every destination that has not taken its name
// yet, in every thread. Safe inside a signal handler; the end of the
// program calls it, after StopMakingNewFiles.
void DiscardUnfinishedResult();

// From now on no thread makes a new file for a destination (one that would
// is held until the program ends): the end of the program, which removes
// the unfinished ones, leaves none made after it. Safe inside a signal
// handler.
void StopMakingNewFiles();

// After a failure that the run goes on from: closes whatever of file is
// open, unchecked, removes its new file if it has not taken its name, and
// lets go of the folder and the old file it held. Never stops the program.
void AbandonFile(RecordFile& file);

// Takes the exclusive lock of an open regular file without waiting. False
// when another program holds it. Devices, pipes and terminals are shared by
// nature and never locked; a file system that cannot lock is written unlocked.
bool LockFile(RecordFile& file);

// Remembers which file it is, its length and both its times, for FileChanged.
void NoteFileState(RecordFile& file);

// True when the file is another one or its length or either time differ
// from those noted; a file put over the path since counts as well.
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

// Sets the position to byte at, as SeekRecord: for a lane that starts inside
// a record.
void SeekByte(RecordFile& file, std::int64_t at);

// Reads count records at the position into buffer, in one system call or
// more (see above); code 100 when the file ends before they are all there,
// the system's code when a read fails (161 for a read fault).
void ReadRecords(RecordFile& file, void* buffer, int count);

// The most pieces one ReadPiecesAt or WritePieces takes: one vector call
// holds them all. A batch's blocks are pieces of one call (image/batches.cc
// holds the batch to it).
constexpr int MaxPieces = 64;

// Reads pieces (at most MaxPieces) pieces of pieceRecords records each from
// the bytes that follow one another from byte offset on, into buffer, the
// pieces stride bytes apart, in one system call or more, as ReadRecords; the
// position is left as it was. Code 100 names the record of the file in
// which it ends.
void ReadPiecesAt(RecordFile& file, std::int64_t offset, std::uint8_t* buffer, int pieces,
                  int pieceRecords, std::size_t stride);

// Reads length bytes from byte offset on into buffer, as ReadPiecesAt reads
// one piece: for the bytes after an image's last whole record. The position
// is left as it was.
void ReadBytesAt(RecordFile& file, std::int64_t offset, std::uint8_t* buffer, std::size_t length);

// Reads up to size bytes from byte offset on into buffer, in one system
// call or more, as ReadRecords; the position is left as it was. Returns the
// bytes read, fewer than size only where the file ends. For readers of
// formats whose parts lie at any byte (archives); images are read in records.
std::size_t ReadBytesUpTo(RecordFile& file, std::int64_t offset, std::uint8_t* buffer, std::size_t size);

// Writes length bytes from buffer at the position, as WriteRecords writes:
// for the bytes of a result after its last whole record.
void WriteBytes(RecordFile& file, const std::uint8_t* buffer, std::size_t length);

// Writes count records from buffer at the position, in one system call or
// more (see above); the system's code when a write fails (101 for a full
// disk, 160 for a write fault), 101 when one takes nothing.
void WriteRecords(RecordFile& file, const void* buffer, int count);

// Writes pieces (at most MaxPieces) pieces of pieceRecords records each,
// taken from buffer stride bytes apart, one after another at the position,
// in one system call or more, as WriteRecords.
void WritePieces(RecordFile& file, const std::uint8_t* buffer, int pieces, int pieceRecords,
                 std::size_t stride);

// Sets the file's length to the position, shortening or lengthening it.
void TruncateHere(RecordFile& file);

// Closes an open file; a second close stops with code 103. Only a file
// written through stops the run when its close fails.
void CloseFile(RecordFile& file);

bool IsOpen(const RecordFile& file);

// Which file or folder path names now, a link followed: its device and inode
// (on Windows its volume serial number and file index), its length and its
// times; nothing (Exists false) when path names nothing the system can tell
// of, or, on Windows, neither a disk file nor a folder. Opens nothing but,
// on Windows, the name's attributes, so a FIFO or a device is never waited on.
FileIdentity IdentityOfPath(const char* path);

// True when path names the very file that is open as file (same device and
// inode), whatever road the path takes to it.
bool NamesOpenFile(const RecordFile& file, const char* path);

// True when path may name the file open as file by a road that shows it on
// another device, as an overlay or a pool of disks does: the same file, the
// same inode, or the same length and modification time to the nanosecond.
bool MayNameOpenFile(const RecordFile& file, const char* path);

// True when path names the file that standard output or standard error
// write to; a terminal or a device such as /dev/null may be shared.
bool NamesConsoleOutput(const char* path);

// True when path is a symbolic link whose target does not exist.
bool IsDanglingLink(const char* path);

// True when path reads as a file's name but names a device: on Windows
// nul.bin, sub\aux.smd or COM1.smd, which the system takes for the devices
// NUL, AUX and COM1, or any other path that opens no disk file. NUL and CON
// as they are, and a path into the device space (\\.\), name a device on
// purpose. On POSIX a device has no name but its own path, so none is
// named by accident.
bool NamesDeviceAsFile(const char* path);

// Reads the whole file at path into text, for a reader that needs it all at
// once (a DAT). False, with text empty and error set to the system's words,
// when it cannot be opened or read, is a folder, or holds more than most
// bytes (a file too large, or a device that never ends); never stops the
// program.
bool ReadWholeFile(const char* path, std::size_t most, std::string& text, std::string& error);
