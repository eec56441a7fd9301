// Record files on POSIX: open, read, write, lseek, fstat, fstatvfs, flock
// and ftruncate with 64-bit offsets, and preadv and writev for the pieces of
// a batch. The layer has no buffer of its own; it remembers only the byte
// position, so that a seek to where the file already stands costs no system
// call.
#include "io/record_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include "io/console.h"
#include "io/error_codes.h"
#include "io/record_file_core.h"
#include "io/run_error.h"

namespace {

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

std::int64_t ChangeTime(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& info) {
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            ModificationTime(info),
            ChangeTime(info)};
}

// What the name in folder holds now, itself (a link is not followed).
FileIdentity IdentityAt(int folder, const char* name) {
    struct stat info;
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return IdentityOf(info);
}

// The destination whose new file is made and not renamed yet: the one the
// end of the program, or a signal that ends it, removes.
RecordFile* volatile Unfinished = nullptr;

// A signal that ends the program takes the unfinished result with it, then
// ends the program as it would have without a handler.
void OnEndingSignal(int signal) {
    int saved = errno;
    DiscardUnfinishedResult();
    errno = saved;
    raise(signal);  // the handler was reset: this one ends the program
}

void HandleEndingSignals() {
    for (int signal : {SIGHUP, SIGTERM, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2}) {
        struct sigaction before;
        // A signal ignored by whoever started the program stays ignored, and
        // one that already has a handler keeps it.
        if (sigaction(signal, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) ||
            before.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = OnEndingSignal;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

// A device, a pipe or a terminal is written itself, as it stands.
bool OpenInPlace(RecordFile& file) {
    int handle = OpenPath(file.Path, O_RDWR | O_CREAT);
    if (handle < 0) Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
    SetOpen(file, handle, false);
    return true;
}

// Opens the file the destination names for writing, which it must allow,
// and takes its lock, which another run may hold; nothing is changed.
bool GuardOldFile(RecordFile& file) {
    int handle = OpenPath(file.Path, O_WRONLY | O_NOCTTY);
    if (handle < 0) Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
    int result;
    do result = flock(handle, LOCK_EX | LOCK_NB);
    while (Interrupted(result));
    // ENOLCK, EOPNOTSUPP and the like: a file system that cannot lock.
    if (result != 0 && errno == EWOULDBLOCK) {
        close(handle);
        return false;
    }
    file.Guard = handle;
    return true;
}

// Copies the part of text before its last slash (or ".") into folder, and
// the part after it into name; false when either does not fit.
bool SplitPath(const char* text, char* folder, char* name) {
    const char* slash = std::strrchr(text, '/');
    std::size_t folderLength = slash == nullptr ? 0 : static_cast<std::size_t>(slash - text);
    const char* base = slash == nullptr ? text : slash + 1;
    if (folderLength >= ReplacementNameLength || std::strlen(base) >= ReplacementNameLength)
        return false;
    if (slash == nullptr)
        std::strcpy(folder, ".");
    else if (folderLength == 0)
        std::strcpy(folder, "/");
    else
        std::memcpy(folder, text, folderLength), folder[folderLength] = '\0';
    std::strcpy(name, base);
    return true;
}

// Opens the folder in which the destination's name lies (that of a link's
// target) and keeps the name, so both names of the replacement are known
// from one folder, whatever happens to the path meanwhile.
void OpenFolder(RecordFile& file) {
    static char target[PATH_MAX];
    struct stat link;
    const char* path = file.Path;
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        if (realpath(path, target) == nullptr)
            Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
        path = target;
    }
    static char folder[ReplacementNameLength];
    if (!SplitPath(path, folder, file.FinalName))
        Fail(file, ENAMETOOLONG, Direction::Writing, Operation::Create, 0, true);
    // An empty path, or one that ends in a slash, names no file to make.
    if (file.FinalName[0] == '\0') Fail(file, ENOENT, Direction::Writing, Operation::Create, 0, true);
#ifdef O_PATH
    constexpr int FolderFlags = O_PATH | O_DIRECTORY;  // needs no right to list the folder
#else
    constexpr int FolderFlags = O_RDONLY | O_DIRECTORY;
#endif
    int handle = OpenPath(folder, FolderFlags);
    if (handle < 0) Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
    file.Folder = handle;
}

// Six letters or digits that no other run is likely to pick.
void RandomPart(char* into) {
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long mixed = static_cast<unsigned long>(now.tv_nsec) ^
                              static_cast<unsigned long>(getpid()) << 16 ^
                              static_cast<unsigned long>(now.tv_sec);
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(mixed >>= 5);
    }
    for (int k = 0; k < 6; k++) into[k] = Letters[bytes[k] % (sizeof Letters - 1)];
    into[6] = '\0';
}

// Makes the new file in the folder, exclusively, as ".NAME.XXXXXX": hidden,
// named after its destination, and no other program's file. It gets the
// old file's owner (where the system allows) and permission bits; a new
// name gets those a new file gets.
void MakeNewFile(RecordFile& file, const struct stat* old) {
    constexpr std::size_t Room = NAME_MAX - 8;  // the dot before, and ".XXXXXX" after
    std::size_t kept = std::strlen(file.FinalName);
    if (kept > Room) kept = Room;
    int handle = -1;
    for (int attempt = 0; attempt < 100 && handle < 0; attempt++) {
        file.NewName[0] = '.';
        std::memcpy(file.NewName + 1, file.FinalName, kept);
        file.NewName[kept + 1] = '.';
        RandomPart(file.NewName + kept + 2);
        do handle = openat(file.Folder, file.NewName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                           old != nullptr ? 0600 : 0666);
        while (Interrupted(handle));
        if (handle < 0 && errno != EEXIST) break;
    }
    if (handle < 0) Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
    file.Replaced = {};
    if (old != nullptr) {
        file.Replaced = IdentityOf(*old);
        // Best efforts both: a file system without owners or modes keeps its own.
        if (old->st_uid != geteuid() || old->st_gid != getegid())
            (void)!fchown(handle, old->st_uid, old->st_gid);
        (void)!fchmod(handle, old->st_mode & 07777);
    }
    SetOpen(file, handle, false);
    file.Replacing = true;
    HandleEndingSignals();
    Unfinished = &file;
}

// Gives the new file a name that held nothing, unless another program has
// put a file there since; a file system that cannot tell is asked to
// rename plainly.
int RenameToFreeName(RecordFile& file) {
    int result = renameat2(file.Folder, file.NewName, file.Folder, file.FinalName, RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS))
        result = renameat(file.Folder, file.NewName, file.Folder, file.FinalName);
    return result;
}

// The replacement is over: its folder and the old file are let go.
void EndReplacement(RecordFile& file) {
    file.Replacing = false;
    if (file.Guard >= 0) close(file.Guard);
    if (file.Folder >= 0) close(file.Folder);
    file.Guard = -1;
    file.Folder = -1;
}

}  // namespace

const char* FullDiskReason(const RecordFile& file) {
    // A pipe, a terminal or a device has no disk: its file system (pipefs,
    // devtmpfs) shows no free blocks whatever it holds.
    struct stat status;
    if (fstat(file.Handle, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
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

const char* OpenFailureReason(const RecordFile& file) {
    return file.SystemError != 0 ? std::strerror(file.SystemError) : "";
}

bool HeldByAnotherProgram(const RecordFile&) { return false; }

bool ReopenForWriting(RecordFile& file) {
    // A destination is open for writing from its creation; another file put
    // over its name since then must not be taken for it. A new file that is
    // to take the name is the program's own until then.
    if (!file.ReadOnly) return file.Replacing || NamesOpenFile(file, file.Path);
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
    file.Replacing = false;

    struct stat named;
    bool exists = stat(file.Path, &named) == 0;
    if (!exists && errno != ENOENT) Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
    if (exists && !S_ISREG(named.st_mode)) return OpenInPlace(file);
    if (exists && !GuardOldFile(file)) return false;
    // The file held open is the one to keep the name's state and bits of.
    if (exists && fstat(file.Guard, &named) != 0)
        Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
    OpenFolder(file);
    MakeNewFile(file, exists ? &named : nullptr);
    return true;
}

void MakeReplacement(RecordFile& file, RecordFile& original) {
    if (file.State == FileState::Open) close(file.Handle);
    file.Path = original.Path;
    file.State = FileState::Closed;
    file.Replacing = false;
    struct stat old = StatusOf(original);
    OpenFolder(file);
    MakeNewFile(file, &old);
}

bool TakeDestinationName(RecordFile& file) {
    if (!file.Replacing) {
        CloseHandleOf(file);
        return true;
    }
    struct stat written = StatusOf(file);
    file.State = FileState::Closed;
    int handle = file.Handle;
    file.Handle = -1;
    // A close may be where a network file system reports a failed write.
    if (close(handle) != 0 && errno != EINTR)
        Fail(file, errno, Direction::Writing, Operation::Close, 0);

    FileIdentity now = IdentityAt(file.Folder, file.FinalName);
    bool ours = IdentityAt(file.Folder, file.NewName).Inode == written.st_ino;
    if (!ours || !SameState(now, file.Replaced)) {
        if (ours) DiscardUnfinishedResult();
        EndReplacement(file);
        return false;
    }
    int result = file.Replaced.Exists ? renameat(file.Folder, file.NewName, file.Folder, file.FinalName)
                                      : RenameToFreeName(file);
    if (result != 0 && errno == EEXIST) {
        DiscardUnfinishedResult();
        EndReplacement(file);
        return false;
    }
    if (result != 0) Fail(file, errno, Direction::Writing, Operation::Replace, 0, true);
    Unfinished = nullptr;
    EndReplacement(file);
    return true;
}

void DiscardUnfinishedResult() {
    RecordFile* file = Unfinished;
    if (file == nullptr) return;
    Unfinished = nullptr;
    unlinkat(file->Folder, file->NewName, 0);
}

void AbandonFile(RecordFile& file) {
    if (file.State == FileState::Open) close(file.Handle);
    if (file.State == FileState::Open) file.State = FileState::Closed;
    file.Handle = -1;
    if (Unfinished == &file) DiscardUnfinishedResult();
    EndReplacement(file);
}

bool LockHandle(RecordFile& file) {
    if (!IsRegularHandle(file)) return true;
    int result;
    do result = flock(file.Handle, LOCK_EX | LOCK_NB);
    while (Interrupted(result));
    // ENOLCK, EOPNOTSUPP and the like: a file system that cannot lock.
    return result == 0 || errno != EWOULDBLOCK;
}

FileIdentity IdentityNow(RecordFile& file) { return IdentityOf(StatusOf(file)); }

FileIdentity RegularFileNamed(const char* path) {
    struct stat named;
    if (stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return {};
    return IdentityOf(named);
}

FileIdentity IdentityOfPath(const char* path) {
    struct stat named;
    if (stat(path, &named) != 0) return {};
    return IdentityOf(named);
}

bool IsRegularHandle(RecordFile& file) { return S_ISREG(StatusOf(file).st_mode); }

std::int64_t LengthOf(RecordFile& file) {
    struct stat info = StatusOf(file);
    if (S_ISREG(info.st_mode)) return info.st_size;
    // A device reports no size of its own: its end is where a seek gets to.
    off_t end = lseek(file.Handle, 0, SEEK_END);
    if (end < 0) return info.st_size;  // a pipe has no end to seek to
    if (lseek(file.Handle, file.Position, SEEK_SET) < 0)
        Fail(file, errno, Direction::Reading, Operation::Length, CurrentRecord(file));
    return end;
}

void MoveTo(RecordFile& file, std::int64_t target, Operation operation, std::int64_t record) {
    if (lseek(file.Handle, target, SEEK_SET) < 0) Fail(file, errno, Direction::Reading, operation, record);
}

std::size_t ReadSome(RecordFile& file, std::uint8_t* bytes, std::size_t size) {
    ssize_t got;
    do got = read(file.Handle, bytes, size);
    while (Interrupted(got));
    if (got < 0) Fail(file, errno, Direction::Reading, Operation::Read, CurrentRecord(file));
    return static_cast<std::size_t>(got);
}

std::size_t ReadPiecesSome(RecordFile& file, const Piece* pieces, int used, std::int64_t at) {
    iovec parts[MaxPieces];
    for (int k = 0; k < used; k++) parts[k] = {pieces[k].Bytes, pieces[k].Size};
    ssize_t got;
    do got = preadv(file.Handle, parts, used, at);
    while (Interrupted(got));
    if (got < 0) Fail(file, errno, Direction::Reading, Operation::Read, at / RecordSize);
    return static_cast<std::size_t>(got);
}

std::size_t WriteSome(RecordFile& file, const std::uint8_t* bytes, std::size_t size) {
    ssize_t put;
    do put = write(file.Handle, bytes, size);
    while (Interrupted(put));
    if (put < 0) Fail(file, errno, Direction::Writing, Operation::Write, CurrentRecord(file));
    return static_cast<std::size_t>(put);
}

std::size_t WritePiecesSome(RecordFile& file, const Piece* pieces, int used) {
    iovec parts[MaxPieces];
    for (int k = 0; k < used; k++) parts[k] = {pieces[k].Bytes, pieces[k].Size};
    ssize_t put;
    do put = writev(file.Handle, parts, used);
    while (Interrupted(put));
    if (put < 0) Fail(file, errno, Direction::Writing, Operation::Write, CurrentRecord(file));
    return static_cast<std::size_t>(put);
}

void CutAtPosition(RecordFile& file) {
    int result;
    do result = ftruncate(file.Handle, file.Position);
    while (Interrupted(result));
    if (result != 0) {
        // A file open for reading only refuses the cut with EINVAL: access denied.
        int err = file.ReadOnly && errno == EINVAL ? EACCES : errno;
        Fail(file, err, Direction::Writing, Operation::Truncate, CurrentRecord(file));
    }
}

void CloseHandleOf(RecordFile& file) {
    file.State = FileState::Closed;
    int handle = file.Handle;
    file.Handle = -1;
    if (file.Replacing) {
        // A result that never took its name is not kept.
        close(handle);
        DiscardUnfinishedResult();
        EndReplacement(file);
        return;
    }
    // A failed close has still released the descriptor; it is not repeated.
    // Nothing was written through a file that was only read (an image whose
    // trim went into a new file, too), so its failing close loses nothing.
    if (close(handle) != 0 && errno != EINTR && file.Written)
        Fail(file, errno, Direction::Writing, Operation::Close, 0);
}

bool NamesOpenFile(const RecordFile& file, const char* path) {
    struct stat open, named;
    if (file.State != FileState::Open || fstat(file.Handle, &open) != 0) return false;
    if (stat(path, &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool MayNameOpenFile(const RecordFile& file, const char* path) {
    struct stat open, named;
    if (file.State != FileState::Open || fstat(file.Handle, &open) != 0) return false;
    if (stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return false;
    bool sameTimes = open.st_size == named.st_size &&
                     ModificationTime(open) == ModificationTime(named);
    return open.st_ino == named.st_ino || sameTimes;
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

bool NamesDeviceAsFile(const char*) { return false; }
