// The record files' checks that are the same on every platform.
#include "io/record_file_core.h"

#include <cinttypes>
#include <cstdio>

#include "io/console.h"
#include "io/error_codes.h"

namespace {

// Stops with code for a transfer that came up short without a system error
// at byte end of the file.
[[noreturn]] void FailShort(const RecordFile& file, int code, Operation operation,
                            std::int64_t end) {
    std::int64_t record = end / RecordSize;
    const char* where = end % RecordSize == 0 ? "before" : "inside";
    const char* full = code == ShortWrite ? FullDiskReason(file) : nullptr;
    char reason[256];
    if (code == ShortRead)
        std::snprintf(reason, sizeof reason, "the file ends %s record %" PRId64, where, record);
    else if (full != nullptr)
        std::snprintf(reason, sizeof reason, "%s", full);
    else
        std::snprintf(reason, sizeof reason, "the write stopped %s record %" PRId64, where, record);
    RunError(code, operation, record, file.Path, reason);
}

}  // namespace

bool SameState(const FileIdentity& one, const FileIdentity& other) {
    if (!one.Exists || !other.Exists) return one.Exists == other.Exists;
    return one.Device == other.Device && one.Inode == other.Inode && one.Size == other.Size &&
           one.Modified == other.Modified && one.Changed == other.Changed;
}

std::int64_t CurrentRecord(const RecordFile& file) { return file.Position / RecordSize; }

void SetOpen(RecordFile& file, SystemHandle handle, bool readOnly) {
    file.Handle = handle;
    file.State = FileState::Open;
    file.ReadOnly = readOnly;
    file.Written = false;
    file.Locked = false;
    file.Position = 0;
}

void RequireOpen(const RecordFile& file, Operation operation) {
    if (file.State != FileState::Open)
        RunError(NotOpen, operation, 0, file.Path, "the file is not open");
}

bool CarryOn(std::size_t moved, std::size_t done, std::size_t wanted) {
    if (moved == 0 || done >= wanted) return false;
    StopIfInterrupted();
    return true;
}

void CheckComplete(const RecordFile& file, int code, Operation operation, std::int64_t at,
                   std::size_t done, std::size_t wanted) {
    if (done >= wanted) return;
    StopIfInterrupted();
    FailShort(file, code, operation, at + static_cast<std::int64_t>(done));
}

void AssignPath(RecordFile& file, const char* path) {
    file.Path = path;
    file.State = FileState::Closed;
    file.Handle = NoHandle;
}

std::int64_t RecordCount(RecordFile& file) { return ByteLength(file) / RecordSize; }

bool IsOpen(const RecordFile& file) { return file.State == FileState::Open; }
