// What the record files of both platforms (record_file_posix.cc on POSIX,
// record_file_windows.cc on Windows) share: the checks that need no system
// call, the rule that carries a partial transfer on, and the stop for a
// transfer that came up short.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/record_file.h"
#include "io/run_error.h"

// True when both name nothing, or the same file in the same state: its
// length and both its times unchanged.
bool SameState(const FileIdentity& one, const FileIdentity& other);

// The record at which the file's position stands.
std::int64_t CurrentRecord(const RecordFile& file);

// The file is open through handle, at byte 0, for reading only or for
// reading and writing, and holds no lock yet.
void SetOpen(RecordFile& file, SystemHandle handle, bool readOnly);

// Stops with code 103 unless the file is open.
void RequireOpen(const RecordFile& file, Operation operation);

// After a call of a transfer of wanted bytes that moved moved bytes, done
// in all so far: true when the transfer goes on with another call from
// where this one stopped. A partial count is no error: a signal (a stop and
// continue of the program), a pipe or a read up to a failing sector gives
// one, and the call carried on tells the true outcome, an error of its own
// or the end. Only a read of nothing is the end of the file; a write that
// takes nothing is not repeated. When the interrupt key cut the call, the
// interrupt ends the program.
bool CarryOn(std::size_t moved, std::size_t done, std::size_t wanted);

// A transfer of wanted bytes from byte at of the file, carried on over
// partial counts, that ended after done: when fewer than wanted, a read
// came to the end of the file or a write took nothing. The interrupt key may
// have cut it, and then the interrupt is what ends the program; otherwise it
// stops with code (100 for a read, 101 for a write) and names the record
// where it stopped.
void CheckComplete(const RecordFile& file, int code, Operation operation, std::int64_t at,
                   std::size_t done, std::size_t wanted);

// Platform part: the system's words for a full disk when the file is a
// regular file whose disk has no room left, or nullptr: a write that takes
// nothing there is the full disk's doing. A pipe or a device is never a
// full disk.
const char* FullDiskReason(const RecordFile& file);
