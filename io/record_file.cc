// Record files on POSIX: open, read, write, lseek, fstat, fstatvfs, flock
// and ftruncate with 64-bit offsets, and preadv and writev for the pieces of
// a batch. The layer has no buffer of its own; it remembers only the byte
// position, so that a seek to where the file already stands costs no system
// call.
#include "io/record_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include "io/console.h"
#include "io/error_codes.h"
#include "io/record_file_core.h"
#include "io/run_error.h"

namespace {

constexpr int MaxPieces = 64;  // pieces of one ReadPieces or WritePieces

// Lays out pieces pieces of size bytes each, stride bytes apart from buffer,
// for one vector call; returns how many it used (more than MaxPieces would
// show as a short transfer).
int LayOutPieces(iovec* parts, const std::uint8_t* buffer, int pieces, std::size_t size,
                 std::size_t stride) {
    int used = pieces < MaxPieces ? pieces : MaxPieces;
    for (int k = 0; k < used; k++) parts[k] = {const_cast<std::uint8_t*>(buffer + k * stride), size};
    return used;
}

// Stops with the code of the system's error err, and its reason.
[[noreturn]] void Fail(const RecordFile& file, int err, Direction direction, Operation operation,
                       std::int64_t record, bool byPath = false) {
    RunError(ErrorCode(err, direction, byPath ? file.Path : nullptr), operation, record,
             file.Path, std::strerror(err));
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

struct stat StatusOf(const RecordFile& file) {
    struct stat info;
    if (fstat(file.Handle, &info) != 0)
        Fail(file, errno, Direction::Reading, Operation::Length, CurrentRecord(file));
    return info;
}

std::int64_t ModificationTime(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

const char* FullDiskReason(const RecordFile& file) {
    struct statvfs info;
    bool full = fstatvfs(file.Handle, &info) == 0 && info.f_bavail == 0;
    return full ? std::strerror(ENOSPC) : nullptr;
}

int OpenExisting(RecordFile& file) {
    if (file.State == FileState::Open) close(file.Handle);
    file.State = file.Path == nullptr ? FileState::Unassigned : FileState::Closed;
    file.SystemError = 0;
    if (file.Path == nullptr) return NoPath;

    // Without O_NONBLOCK, opening a FIFO waits for a writer, and a read of an
    // empty FIFO waits for data that may never come.
    int handle = OpenPath(file.Path, O_RDONLY | O_NONBLOCK);
    int err = errno;
    struct stat info;
    if (handle >= 0 && fstat(handle, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(handle);
        handle = -1;
        err = EISDIR;
    }
    if (handle < 0) {
        file.SystemError = err;
        return ErrorCode(err, Direction::Reading, file.Path);
    }
    if (!S_ISFIFO(info.st_mode)) fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);

    SetOpen(file, handle, true);
    return 0;
}

void TellOpenFailure(const RecordFile& file) {
    if (file.Path != nullptr && file.SystemError != 0)
        TellFailure(file.Path, std::strerror(file.SystemError));
}

bool OpenForWriting(RecordFile& file) {
    RequireOpen(file, Operation::Open);
    // A destination is open for writing from its creation; another file put
    // over its name since then must not be taken for it.
    if (!file.ReadOnly) return NamesOpenFile(file, file.Path);
    int handle = OpenPath(file.Path, O_RDWR);
    if (handle < 0) Fail(file, errno, Direction::Writing, Operation::Open, 0, true);
    struct stat reported = StatusOf(file), named;
    if (fstat(handle, &named) != 0 || named.st_dev != reported.st_dev ||
        named.st_ino != reported.st_ino) {
        close(handle);
        return false;
    }
    close(file.Handle);
    SetOpen(file, handle, false);
    return true;
}

bool CreateEmpty(RecordFile& file) {
    if (file.State == FileState::Open) close(file.Handle);
    if (file.Path == nullptr) RunError(NoPath, Operation::Create, 0);
    file.State = FileState::Closed;

    // Not emptied on opening: a file that another run is writing keeps its
    // bytes until its lock is free.
    int handle = OpenPath(file.Path, O_RDWR | O_CREAT);
    if (handle < 0) Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
    SetOpen(file, handle, false);
    if (!LockFile(file)) {
        close(handle);
        file.Handle = -1;
        file.State = FileState::Closed;
        return false;
    }

    struct stat info = StatusOf(file);
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        int result;
        do result = ftruncate(handle, 0);
        while (Interrupted(result));
        if (result != 0) Fail(file, errno, Direction::Writing, Operation::Create, 0);
    }
    return true;
}

bool LockFile(RecordFile& file) {
    if (!IsRegularFile(file)) return true;
    int result;
    do result = flock(file.Handle, LOCK_EX | LOCK_NB);
    while (Interrupted(result));
    // ENOLCK, EOPNOTSUPP and the like: a file system that cannot lock.
    return result == 0 || errno != EWOULDBLOCK;
}

void NoteFileState(RecordFile& file) {
    RequireOpen(file, Operation::Length);
    struct stat info = StatusOf(file);
    file.NotedSize = info.st_size;
    file.NotedTime = ModificationTime(info);
}

bool FileChanged(RecordFile& file) {
    RequireOpen(file, Operation::Length);
    struct stat info = StatusOf(file);
    return info.st_size != file.NotedSize || ModificationTime(info) != file.NotedTime;
}

bool IsRegularFile(RecordFile& file) {
    RequireOpen(file, Operation::Length);
    return S_ISREG(StatusOf(file).st_mode);
}

std::int64_t ByteLength(RecordFile& file) {
    RequireOpen(file, Operation::Length);
    struct stat info = StatusOf(file);
    if (S_ISREG(info.st_mode)) return info.st_size;
    // A device reports no size of its own: its end is where a seek gets to.
    off_t end = lseek(file.Handle, 0, SEEK_END);
    if (end < 0) return info.st_size;  // a pipe has no end to seek to
    if (lseek(file.Handle, file.Position, SEEK_SET) < 0)
        Fail(file, errno, Direction::Reading, Operation::Length, CurrentRecord(file));
    return end;
}

void SeekRecord(RecordFile& file, std::int64_t n) {
    RequireOpen(file, Operation::Seek);
    std::int64_t target = n * RecordSize;
    if (target == file.Position) return;
    if (lseek(file.Handle, target, SEEK_SET) < 0)
        Fail(file, errno, Direction::Reading, Operation::Seek, n);
    file.Position = target;
}

void ReadRecords(RecordFile& file, void* buffer, int count) {
    RequireOpen(file, Operation::Read);
    std::int64_t record = CurrentRecord(file);
    std::size_t wanted = static_cast<std::size_t>(count) * RecordSize;
    ssize_t got;
    do got = read(file.Handle, buffer, wanted);
    while (Interrupted(got));
    if (got < 0) Fail(file, errno, Direction::Reading, Operation::Read, record);
    file.Position += got;
    CheckComplete(file, ShortRead, Operation::Read, record, static_cast<std::size_t>(got), wanted);
}

void ReadPieces(RecordFile& file, std::int64_t n, std::uint8_t* buffer, int pieces,
                int pieceRecords, std::size_t stride) {
    RequireOpen(file, Operation::Read);
    iovec parts[MaxPieces];
    std::size_t size = static_cast<std::size_t>(pieceRecords) * RecordSize;
    int used = LayOutPieces(parts, buffer, pieces, size, stride);
    std::size_t wanted = size * static_cast<std::size_t>(pieces);
    ssize_t got;
    do got = preadv(file.Handle, parts, used, n * RecordSize);
    while (Interrupted(got));
    if (got < 0) Fail(file, errno, Direction::Reading, Operation::Read, n);
    CheckComplete(file, ShortRead, Operation::Read, n, static_cast<std::size_t>(got), wanted);
}

void WriteRecords(RecordFile& file, const void* buffer, int count) {
    RequireOpen(file, Operation::Write);
    std::int64_t record = CurrentRecord(file);
    std::size_t wanted = static_cast<std::size_t>(count) * RecordSize;
    ssize_t put;
    do put = write(file.Handle, buffer, wanted);
    while (Interrupted(put));
    if (put < 0) Fail(file, errno, Direction::Writing, Operation::Write, record);
    file.Position += put;
    CheckComplete(file, ShortWrite, Operation::Write, record, static_cast<std::size_t>(put), wanted);
}

void WritePieces(RecordFile& file, const std::uint8_t* buffer, int pieces, int pieceRecords,
                 std::size_t stride) {
    RequireOpen(file, Operation::Write);
    std::int64_t record = CurrentRecord(file);
    iovec parts[MaxPieces];
    std::size_t size = static_cast<std::size_t>(pieceRecords) * RecordSize;
    int used = LayOutPieces(parts, buffer, pieces, size, stride);
    std::size_t wanted = size * static_cast<std::size_t>(pieces);
    ssize_t put;
    do put = writev(file.Handle, parts, used);
    while (Interrupted(put));
    if (put < 0) Fail(file, errno, Direction::Writing, Operation::Write, record);
    file.Position += put;
    CheckComplete(file, ShortWrite, Operation::Write, record, static_cast<std::size_t>(put), wanted);
}

void TruncateHere(RecordFile& file) {
    RequireOpen(file, Operation::Truncate);
    int result;
    do result = ftruncate(file.Handle, file.Position);
    while (Interrupted(result));
    if (result != 0) {
        // A file open for reading only refuses the cut with EINVAL: access denied.
        int err = file.ReadOnly && errno == EINVAL ? EACCES : errno;
        Fail(file, err, Direction::Writing, Operation::Truncate, CurrentRecord(file));
    }
}

void CloseFile(RecordFile& file) {
    RequireOpen(file, Operation::Close);
    file.State = FileState::Closed;
    int handle = file.Handle;
    file.Handle = -1;
    // A failed close has still released the descriptor; it is not repeated.
    // Nothing was written through a file opened for reading only, so its
    // failing close loses nothing.
    if (close(handle) != 0 && errno != EINTR && !file.ReadOnly)
        Fail(file, errno, Direction::Writing, Operation::Close, 0);
}

bool NamesOpenFile(const RecordFile& file, const char* path) {
    struct stat open, named;
    if (file.State != FileState::Open || fstat(file.Handle, &open) != 0) return false;
    if (stat(path, &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool NamesConsoleOutput(const char* path) {
    struct stat named, console;
    if (stat(path, &named) != 0 || S_ISCHR(named.st_mode)) return false;
    for (int handle : {STDOUT_FILENO, STDERR_FILENO})
        if (fstat(handle, &console) == 0 && console.st_dev == named.st_dev &&
            console.st_ino == named.st_ino)
            return true;
    return false;
}

bool IsDanglingLink(const char* path) {
    struct stat link, target;
    return lstat(path, &link) == 0 && S_ISLNK(link.st_mode) && stat(path, &target) != 0 &&
           errno == ENOENT;
}
