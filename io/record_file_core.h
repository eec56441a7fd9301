// The seam between the record files' shared part (record_file.cc) and the
// part for each platform (record_file_posix.cc, record_file_windows.cc).
// A call goes one way, from the shared part to the platform's: the shared
// part checks that a file is open, carries a transfer on over partial
// counts, and decides what a short transfer means and how it stops; the
// platform part makes the system calls and hands back what they did,
// stopping only where a call failed, with the system's error. The three
// inline procedures first below belong to neither side: each holds a rule
// on the fields alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/record_file.h"
#include "io/run_error.h"

// True when both name nothing, or the same file in the same state: its
// length and both its times unchanged.
inline bool SameState(const FileIdentity& one, const FileIdentity& other) {
    if (!one.Exists || !other.Exists) return one.Exists == other.Exists;
    return one.Device == other.Device && one.Inode == other.Inode && one.Size == other.Size &&
           one.Modified == other.Modified && one.Changed == other.Changed;
}

// The record at which the file's position stands.
inline std::int64_t CurrentRecord(const RecordFile& file) { return file.Position / RecordSize; }

// The file is open through handle, at byte 0, for reading only or for
// reading and writing, and holds no lock yet.
inline void SetOpen(RecordFile& file, SystemHandle handle, bool readOnly) {
    file.Handle = handle;
    file.State = FileState::Open;
    file.ReadOnly = readOnly;
    file.Written = false;
    file.Locked = false;
    file.Position = 0;
}

// One piece of a vector transfer.
struct Piece {
    std::uint8_t* Bytes;
    std::size_t Size;
};

// ---- The platform part, for a file that is open.

// One read of up to size bytes at the file's position (the system's, which
// stands there): the bytes it moved, 0 at the end of the data.
std::size_t ReadSome(RecordFile& file, std::uint8_t* bytes, std::size_t size);

// One read from byte at of the file into the used pieces in turn, which
// leaves the system's position where the file's stands.
std::size_t ReadPiecesSome(RecordFile& file, const Piece* pieces, int used, std::int64_t at);

// One write of up to size bytes at the file's position: the bytes it took.
std::size_t WriteSome(RecordFile& file, const std::uint8_t* bytes, std::size_t size);

// One write of the used pieces in turn at the file's position.
std::size_t WritePiecesSome(RecordFile& file, const Piece* pieces, int used);

// Sets the system's position to byte target (of record, for a stop).
void MoveTo(RecordFile& file, std::int64_t target, Operation operation, std::int64_t record);

// The file's length in bytes; of a device, where its end is.
std::int64_t LengthOf(RecordFile& file);

// True when the open file is a regular file, no device, pipe or terminal.
bool IsRegularHandle(RecordFile& file);

// What the open file is now; of a file whose state is not noted (on
// Windows, a device, a pipe or the console), nothing.
FileIdentity IdentityNow(RecordFile& file);

// What path names now when it is a regular file, or nothing.
FileIdentity RegularFileNamed(const char* path);

// Locks the file as LockFile tells; a file that is no regular file is
// left unlocked.
bool LockHandle(RecordFile& file);

// The image opened again for reading and writing, as OpenForWriting tells.
bool ReopenForWriting(RecordFile& file);

// The new file beside original that is to take its name, as
// CreateReplacement tells.
void MakeReplacement(RecordFile& file, RecordFile& original);

// The new file closed and renamed over the name it is for, as
// ReplaceDestination tells.
bool TakeDestinationName(RecordFile& file);

// Cuts the file at its position.
void CutAtPosition(RecordFile& file);

// Reserves room for bytes bytes of the file, as ReserveRoom tells.
void ReserveOnDisk(RecordFile& file, std::int64_t bytes);

// Closes the file, as CloseFile tells.
void CloseHandleOf(RecordFile& file);

// The system's words for a full disk when the file is a regular file whose
// disk has no room left, or nullptr: a write that takes nothing there is
// the full disk's doing. A pipe or a device is never a full disk.
const char* FullDiskReason(const RecordFile& file);

// ---- The new files that have not taken their names yet, of every thread.
// A fixed table of slots, each a pointer changed atomically, so that the end
// of the program and a signal handler walk it with no lock and no memory
// to allocate. The platform part notes a file in it while the making of new
// files is open, and takes it out (ForgetUnfinished) before it renames or
// removes it, so that each new file is removed once at most.

constexpr int UnfinishedSlots = 512;  // more than the jobs of a run and the main thread

// Begins the making of a new file. Once the program is ending no file may be
// made anymore: the calling thread then waits for the end.
void BeginMakingNewFile();

// Ends the making that BeginMakingNewFile began, the file made or not.
void EndMakingNewFile();

// Notes file, whose new file was just made, as unfinished; false when every
// slot is taken.
bool NoteUnfinished(RecordFile& file);

// Takes file out of the table: true when it was there, and is now its
// caller's to remove or rename.
bool ForgetUnfinished(RecordFile& file);

// Once the files other threads are making are noted, each unfinished file
// is taken out of the table and handed to remove. Safe inside a signal
// handler.
void TakeEveryUnfinished(void (*remove)(RecordFile& file));
