// What the record files of both platforms (record_file.cc on POSIX,
// record_file_windows.cc on Windows) share: the checks that need no system
// call and the stop for a transfer that came up short.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/record_file.h"
#include "io/run_error.h"

// The record at which the file's position stands.
std::int64_t CurrentRecord(const RecordFile& file);

// The file is open through handle, at byte 0, for reading only or for
// reading and writing, and holds no lock yet.
void SetOpen(RecordFile& file, SystemHandle handle, bool readOnly);

// Stops with code 103 unless the file is open.
void RequireOpen(const RecordFile& file, Operation operation);

// A transfer of wanted bytes from byte at of the file that moved only done:
// the interrupt key may have cut it, and then the interrupt is what ends the
// program; otherwise it stops with code (100 for a read, 101 for a write)
// and names the record where it stopped.
void CheckComplete(const RecordFile& file, int code, Operation operation, std::int64_t at,
                   std::size_t done, std::size_t wanted);

// Platform part: the system's words for a full disk when the file's disk
// has no room left, or nullptr. A full disk takes what fits of a write and
// refuses only the next one, so a short write with no room left is the full
// disk's doing.
const char* FullDiskReason(const RecordFile& file);
