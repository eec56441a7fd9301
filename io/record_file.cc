// Record files on POSIX: open, read, write, lseek, fstat and ftruncate with
// 64-bit offsets. The layer has no buffer of its own; it remembers only the
// byte position, so that a seek to where the file already stands costs no
// system call.
#include "io/record_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/console.h"
#include "io/error_codes.h"
#include "io/run_error.h"

namespace {

std::int64_t CurrentRecord(const RecordFile& file) { return file.Position / RecordSize; }

void RequireOpen(const RecordFile& file, Operation operation) {
    if (file.State != FileState::Open) RunError(NotOpen, operation, 0);
}

// A signal (the interrupt key) may cut a system call short; the interrupt
// stops the program, anything else simply repeats the call.
bool Interrupted(long result) {
    if (result >= 0 || errno != EINTR) return false;
    StopIfInterrupted();
    return true;
}

int OpenPath(const char* path, int flags) {
    int handle;
    do handle = open(path, flags | O_CLOEXEC, 0666);
    while (Interrupted(handle));
    return handle;
}

}  // namespace

void AssignPath(RecordFile& file, const char* path) {
    file.Path = path;
    file.State = FileState::Closed;
    file.Handle = -1;
}

int OpenExisting(RecordFile& file) {
    if (file.State == FileState::Open) close(file.Handle);
    file.State = file.Path == nullptr ? FileState::Unassigned : FileState::Closed;
    if (file.Path == nullptr) return NoPath;

    file.ReadOnly = false;
    // Without O_NONBLOCK, opening a FIFO for reading only waits for a writer,
    // and a read of an empty FIFO waits for data that may never come.
    int handle = OpenPath(file.Path, O_RDWR | O_NONBLOCK);
    if (handle < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // A read-only image can still be reported and converted.
        handle = OpenPath(file.Path, O_RDONLY | O_NONBLOCK);
        file.ReadOnly = true;
    }
    if (handle < 0) return ErrorCode(errno, Direction::Reading, file.Path);
    struct stat info;  // only a FIFO keeps O_NONBLOCK
    if (fstat(handle, &info) == 0 && !S_ISFIFO(info.st_mode))
        fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);

    file.Handle = handle;
    file.State = FileState::Open;
    file.Position = 0;
    return 0;
}

void CreateEmpty(RecordFile& file) {
    if (file.State == FileState::Open) close(file.Handle);
    if (file.Path == nullptr) RunError(NoPath, Operation::Create, 0);
    file.State = FileState::Closed;

    int handle = OpenPath(file.Path, O_RDWR | O_CREAT | O_TRUNC);
    if (handle < 0) RunError(ErrorCode(errno, Direction::Writing, file.Path), Operation::Create, 0);

    file.Handle = handle;
    file.State = FileState::Open;
    file.ReadOnly = false;
    file.Position = 0;
}

std::int64_t ByteLength(RecordFile& file) {
    RequireOpen(file, Operation::Length);
    struct stat info;
    if (fstat(file.Handle, &info) != 0)
        RunError(ErrorCode(errno, Direction::Reading), Operation::Length, CurrentRecord(file));
    return info.st_size;
}

std::int64_t RecordCount(RecordFile& file) { return ByteLength(file) / RecordSize; }

void SeekRecord(RecordFile& file, std::int64_t n) {
    RequireOpen(file, Operation::Seek);
    std::int64_t target = n * RecordSize;
    if (target == file.Position) return;
    if (lseek(file.Handle, target, SEEK_SET) < 0)
        RunError(ErrorCode(errno, Direction::Reading), Operation::Seek, n);
    file.Position = target;
}

void ReadRecords(RecordFile& file, void* buffer, int count) {
    RequireOpen(file, Operation::Read);
    std::int64_t record = CurrentRecord(file);
    std::size_t wanted = static_cast<std::size_t>(count) * RecordSize;
    ssize_t got;
    do got = read(file.Handle, buffer, wanted);
    while (Interrupted(got));
    if (got < 0) RunError(ErrorCode(errno, Direction::Reading), Operation::Read, record);
    file.Position += got;
    if (static_cast<std::size_t>(got) / RecordSize < static_cast<std::size_t>(count))
        RunError(ShortRead, Operation::Read, record);
}

void WriteRecords(RecordFile& file, const void* buffer, int count) {
    RequireOpen(file, Operation::Write);
    std::int64_t record = CurrentRecord(file);
    std::size_t wanted = static_cast<std::size_t>(count) * RecordSize;
    ssize_t put;
    do put = write(file.Handle, buffer, wanted);
    while (Interrupted(put));
    if (put < 0) RunError(ErrorCode(errno, Direction::Writing), Operation::Write, record);
    file.Position += put;
    if (static_cast<std::size_t>(put) / RecordSize < static_cast<std::size_t>(count))
        RunError(ShortWrite, Operation::Write, record);
}

void TruncateHere(RecordFile& file) {
    RequireOpen(file, Operation::Truncate);
    int result;
    do result = ftruncate(file.Handle, file.Position);
    while (Interrupted(result));
    if (result != 0) {
        // A file open for reading only refuses the cut with EINVAL: access denied.
        int err = file.ReadOnly && errno == EINVAL ? EACCES : errno;
        RunError(ErrorCode(err, Direction::Writing), Operation::Truncate, CurrentRecord(file));
    }
}

void CloseFile(RecordFile& file) {
    RequireOpen(file, Operation::Close);
    file.State = FileState::Closed;
    int handle = file.Handle;
    file.Handle = -1;
    // A failed close has still released the descriptor; it is not repeated.
    if (close(handle) != 0 && errno != EINTR)
        RunError(ErrorCode(errno, Direction::Writing), Operation::Close, 0);
}

bool IsOpen(const RecordFile& file) { return file.State == FileState::Open; }

bool NamesOpenFile(const RecordFile& file, const char* path) {
    struct stat open, named;
    if (file.State != FileState::Open || fstat(file.Handle, &open) != 0) return false;
    if (stat(path, &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}
