// Record files on POSIX: open, read, write, lseek, fstat, fstatvfs, flock
// and ftruncate with 64-bit offsets, and preadv and writev for the pieces of
// a batch; a result's new file is flushed with fdatasync (a group's with one
// syncfs) and its folder with fsync, and gets the old file's attributes
// through fchown, fchmod and the
// f*xattr calls. The layer has no buffer of its own; it remembers only the
// byte position, so that a seek to where the file already stands costs no
// system call.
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
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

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

// Stops at the making of file's new file with the code of err, naming the
// folder, which is what refused it, with reason (the system's words for err
// when none is given).
[[noreturn]] void FailInFolder(const RecordFile& file, int err, const char* reason = nullptr) {
    RunError(ErrorCode(err, Direction::Writing, file.Path), Operation::Create, 0, file.FolderName,
             reason != nullptr ? reason : std::strerror(err));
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

// Removes the new file of a destination, taken out of the unfinished table.
void RemoveTaken(RecordFile& file) { unlinkat(file.Folder, file.NewName, 0); }

// Removes the new file of a destination, unless the end of the program has
// taken it already.
void RemoveNewFile(RecordFile& file) {
    if (ForgetUnfinished(file)) RemoveTaken(file);
}

// A signal that ends the program takes the unfinished result with it, then
// ends the program as it would have without a handler.
void OnEndingSignal(int signal) {
    int saved = errno;
    StopMakingNewFiles();
    DiscardUnfinishedResult();
    errno = saved;
    raise(signal);  // the handler was reset: this one ends the program
}

constexpr int EndingSignals[] = {SIGHUP, SIGTERM, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

void HandleEndingSignals() {
    for (int signal : EndingSignals) {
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
    // Without O_NONBLOCK a FIFO put at the name since it was looked at
    // would hold the run here for good.
    int handle = OpenPath(file.Path, O_WRONLY | O_NOCTTY | O_NONBLOCK);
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
// from one folder, whatever happens to the path meanwhile. It is opened
// for reading, which its flush needs; a folder that may not be listed is
// held by its path alone.
void OpenFolder(RecordFile& file) {
    char target[PATH_MAX];
    struct stat link;
    const char* path = file.Path;
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        if (realpath(path, target) == nullptr)
            Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
        path = target;
    }
    if (!SplitPath(path, file.FolderName, file.FinalName))
        Fail(file, ENAMETOOLONG, Direction::Writing, Operation::Create, 0, true);
    // An empty path, or one that ends in a slash, names no file to make.
    if (file.FinalName[0] == '\0') Fail(file, ENOENT, Direction::Writing, Operation::Create, 0, true);
    int handle = OpenPath(file.FolderName, O_RDONLY | O_DIRECTORY);
#ifdef O_PATH
    if (handle < 0 && errno == EACCES) handle = OpenPath(file.FolderName, O_PATH | O_DIRECTORY);
#endif
    if (handle < 0) Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
    file.Folder = handle;
}

// A folder that takes a new file but lets it take no name would keep the
// whole result under the new file's name, where nothing removes it: an
// append-only folder, or a sticky one where the name holds a file of
// another user, which only that user, the folder's owner or root may
// replace. Refused, naming the folder, before anything is made. old is the
// file at the name, or nullptr.
void RequireRenamingFolder(RecordFile& file, const struct stat* old) {
    int flags = 0;
    if (ioctl(file.Folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0)
        FailInFolder(file, EPERM, "Operation not permitted: the folder is append-only, "
                                  "no file in it can be renamed");
    struct stat folder;
    uid_t me = geteuid();
    if (old == nullptr || me == 0 || old->st_uid == me || fstat(file.Folder, &folder) != 0) return;
    if ((folder.st_mode & S_ISVTX) != 0 && folder.st_uid != me)
        FailInFolder(file, EPERM, "Operation not permitted: the folder is sticky and the file "
                                  "at the name is another user's");
}

// True when the writer is a member of the group, which it may then give.
bool IsMember(gid_t group) {
    if (group == getegid()) return true;
    int most = getgroups(0, nullptr);
    if (most <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(most));
    int count = getgroups(most, groups.data());
    for (int k = 0; k < count; k++)
        if (groups[static_cast<std::size_t>(k)] == group) return true;
    return false;
}

// True when a new file can keep the owner or the group of old: the
// writer's own file, a group the writer belongs to, or root writing.
bool KeepsOwnerOrGroup(const struct stat& old) {
    uid_t me = geteuid();
    return me == 0 || old.st_uid == me || IsMember(old.st_gid);
}

// Names what the new file could not keep on standard error; the result goes on.
void TellNotKept(const RecordFile& file, const char* what, int err) {
    char reason[512];
    std::snprintf(reason, sizeof reason, "could not keep %s: %s", what, std::strerror(err));
    TellFailure(file.Path, reason);
}

constexpr const char* AccessAcl = "system.posix_acl_access";
constexpr std::size_t XattrRoom = 65536;  // the largest extended attribute, and list of names

// The old file's access ACL on the new file, or none where it has none (a
// default ACL of the folder gave the new file one). A file system without
// ACLs under the old file has none to keep.
void KeepAccessAcl(const RecordFile& file, int from) {
    std::vector<char> value(XattrRoom);
    ssize_t length = fgetxattr(from, AccessAcl, value.data(), value.size());
    if (length >= 0) {
        if (fsetxattr(file.Handle, AccessAcl, value.data(), static_cast<std::size_t>(length), 0) != 0)
            TellNotKept(file, "the access ACL", errno);
    } else if (errno == ENODATA) {
        (void)!fremovexattr(file.Handle, AccessAcl);
    }
}

// Each user. extended attribute of the old file on the new one.
void KeepUserAttributes(const RecordFile& file, int from) {
    std::vector<char> names(XattrRoom), value(XattrRoom);
    ssize_t listed = flistxattr(from, names.data(), names.size());
    const char* end = names.data() + (listed > 0 ? listed : 0);
    for (const char* name = names.data(); name < end; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "user.", 5) != 0) continue;
        ssize_t length = fgetxattr(from, name, value.data(), value.size());
        if (length < 0 ||
            fsetxattr(file.Handle, name, value.data(), static_cast<std::size_t>(length), 0) != 0) {
            char what[300];
            std::snprintf(what, sizeof what, "the extended attribute %.255s", name);
            TellNotKept(file, what, errno);
        }
    }
}

// Gives the new file what its user set on old, the file open as from, as
// cp --preserve=all keeps it: its owner where the writer may give it
// (root), else its group where the writer may (a member of it), then its
// access ACL, its user. attributes and its permission bits, last, as the
// change of owner clears the set-user-ID bit. What the new file's system
// refuses is named on standard error, and the result still stands.
void KeepAttributes(const RecordFile& file, int from, const struct stat& old) {
    struct stat made;
    if (fstat(file.Handle, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        fchown(file.Handle, old.st_uid, old.st_gid) != 0) {
        int err = errno;
        if (made.st_gid != old.st_gid && fchown(file.Handle, static_cast<uid_t>(-1), old.st_gid) != 0)
            TellNotKept(file, "the group", errno);
        else if (made.st_uid != old.st_uid && err != EPERM)  // only root gives an owner
            TellNotKept(file, "the owner", err);
    }
    KeepAccessAcl(file, from);
    KeepUserAttributes(file, from);
    if (fchmod(file.Handle, old.st_mode & 07777) != 0) TellNotKept(file, "the permission bits", errno);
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
// named after its destination, and no other program's file. It gets what
// old, open as from, keeps (KeepAttributes); a new name (old nullptr) gets
// what a new file gets. The handlers of the ending signals are in place
// before, and those signals wait while it is made, so that one never ends
// the program between the making and the noting of the file to remove.
void MakeNewFile(RecordFile& file, const struct stat* old, int from) {
    constexpr std::size_t Room = NAME_MAX - 8;  // the dot before, and ".XXXXXX" after
    std::size_t kept = std::strlen(file.FinalName);
    if (kept > Room) kept = Room;
    HandleEndingSignals();
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int signal : EndingSignals) sigaddset(&ending, signal);
    sigprocmask(SIG_BLOCK, &ending, &before);
    BeginMakingNewFile();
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
    int err = errno;
    if (handle >= 0 && !NoteUnfinished(file)) {
        unlinkat(file.Folder, file.NewName, 0);
        close(handle);
        handle = -1;
        err = EMFILE;
    }
    if (handle >= 0) {
        SetOpen(file, handle, false);
        file.Replacing = true;
        file.DataFlushed = false;
        file.FolderLater = false;
    }
    EndMakingNewFile();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (handle < 0) FailInFolder(file, err);
    file.Replaced = {};
    if (old == nullptr) return;
    file.Replaced = IdentityOf(*old);
    KeepAttributes(file, from, *old);
}

// Gives the new file a name that held nothing, unless another program has
// put a file there since. A file system that cannot rename so (a FUSE pool
// without RENAME_NOREPLACE) gives the new file the name as a second name,
// by a hard link, which refuses such a file as well, and the first name
// goes. One without hard links either (FAT, exFAT) renames plainly: a file
// put there between the caller's check and the rename is replaced.
int TakeFreeName(RecordFile& file) {
    int result = renameat2(file.Folder, file.NewName, file.Folder, file.FinalName, RENAME_NOREPLACE);
    if (result == 0 || (errno != EINVAL && errno != ENOSYS)) return result;
    result = linkat(file.Folder, file.NewName, file.Folder, file.FinalName, 0);
    if (result == 0) {
        (void)unlinkat(file.Folder, file.NewName, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return result;
    return renameat(file.Folder, file.NewName, file.Folder, file.FinalName);
}

// The new file's bytes on the disk before it takes the name: a power cut
// after the rename then finds them under it, never an empty file. A file
// system that cannot flush (EINVAL) keeps nothing across a power cut to
// flush for. A failure stops as a failed write does.
void FlushData(RecordFile& file) {
    int result;
    do result = fdatasync(file.Handle);
    while (Interrupted(result));
    if (result != 0 && errno != EINVAL) Fail(file, errno, Direction::Writing, Operation::Close, 0);
}

// The folder's entries on the disk once the new file has the name: after a
// power cut the name then holds the result, not what it held before. A
// folder held by its path alone is flushed with the whole file system
// through the result. 0, or the system's error.
int FlushFolder(RecordFile& file) {
    if (fsync(file.Folder) == 0 || errno == EINVAL) return 0;
    if (errno != EBADF) return errno;
    int result = openat(file.Folder, file.FinalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (result < 0) return errno;
    int err = syncfs(result) == 0 ? 0 : errno;
    close(result);
    return err;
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
    file.OthersFile = false;

    struct stat named;
    bool exists = stat(file.Path, &named) == 0;
    if (!exists && errno != ENOENT) Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
    if (exists && !S_ISREG(named.st_mode)) return OpenInPlace(file);
    if (exists && !GuardOldFile(file)) return false;
    // The file held open is the one to keep the name's state and bits of.
    if (exists && fstat(file.Guard, &named) != 0)
        Fail(file, errno, Direction::Writing, Operation::Create, 0, true);
    // Those who shared another user's file through its group would lose it.
    if (exists && !KeepsOwnerOrGroup(named)) {
        EndReplacement(file);
        file.OthersFile = true;
        return false;
    }
    OpenFolder(file);
    RequireRenamingFolder(file, exists ? &named : nullptr);
    MakeNewFile(file, exists ? &named : nullptr, file.Guard);
    return true;
}

void MakeReplacement(RecordFile& file, RecordFile& original) {
    if (file.State == FileState::Open) close(file.Handle);
    file.Path = original.Path;
    file.State = FileState::Closed;
    file.Replacing = false;
    struct stat old = StatusOf(original);
    OpenFolder(file);
    RequireRenamingFolder(file, &old);
    MakeNewFile(file, &old, original.Handle);
}

// A result's folder that could not be flushed: the result stands under its
// name, and the failure says so.
[[noreturn]] static void FailFolderFlush(RecordFile& file, int err) {
    char reason[512];
    std::snprintf(reason, sizeof reason, "%s; the result is in place but may not survive a power cut",
                  std::strerror(err));
    RunError(ErrorCode(err, Direction::Writing), Operation::Replace, 0, file.Path, reason);
}

bool TakeDestinationName(RecordFile& file) {
    if (!file.Replacing) {
        CloseHandleOf(file);
        return true;
    }
    struct stat written = StatusOf(file);
    if (!file.DataFlushed) FlushData(file);
    file.State = FileState::Closed;
    int handle = file.Handle;
    file.Handle = -1;
    // A close may be where a network file system reports a failed write.
    if (close(handle) != 0 && errno != EINTR)
        Fail(file, errno, Direction::Writing, Operation::Close, 0);

    FileIdentity now = IdentityAt(file.Folder, file.FinalName);
    FileIdentity mine = IdentityAt(file.Folder, file.NewName);
    bool ours = mine.Exists && mine.Device == written.st_dev && mine.Inode == written.st_ino;
    if (!ours || !SameState(now, file.Replaced)) {
        // The new name is left alone only where another file has taken it.
        if (mine.Exists && !ours) ForgetUnfinished(file);
        RemoveNewFile(file);
        EndReplacement(file);
        return false;
    }
    int result = file.Replaced.Exists ? renameat(file.Folder, file.NewName, file.Folder, file.FinalName)
                                      : TakeFreeName(file);
    if (result != 0 && errno == EEXIST) {
        RemoveNewFile(file);
        EndReplacement(file);
        return false;
    }
    if (result != 0) Fail(file, errno, Direction::Writing, Operation::Replace, 0, true);
    ForgetUnfinished(file);
    if (file.FolderLater) {
        // FlushResultFolder flushes the folder and lets it go.
        file.Replacing = false;
        if (file.Guard >= 0) close(file.Guard);
        file.Guard = -1;
        return true;
    }
    int err = FlushFolder(file);
    EndReplacement(file);
    if (err != 0) FailFolderFlush(file, err);
    return true;
}

void DiscardUnfinishedResult() { TakeEveryUnfinished(RemoveTaken); }

void FlushFileSystemOf(RecordFile& file, RecordFile* const* others, int count) {
    struct stat mine = StatusOf(file);
    int result;
    do result = syncfs(file.Handle);
    while (Interrupted(result));
    if (result != 0 && errno == ENOSYS) return;
    if (result != 0) Fail(file, errno, Direction::Writing, Operation::Close, 0);
    file.DataFlushed = file.FolderLater = true;
    for (int k = 0; k < count; k++) {
        RecordFile& other = *others[k];
        struct stat theirs;
        if (!other.Replacing || other.State != FileState::Open || fstat(other.Handle, &theirs) != 0 ||
            theirs.st_dev != mine.st_dev)
            continue;
        other.DataFlushed = other.FolderLater = true;
    }
}

bool FlushResultFolder(RecordFile& file, RecordFile* const* flushed, int count) {
    if (!file.FolderLater || file.Folder < 0) return false;
    file.FolderLater = false;
    struct stat folder, other;
    if (fstat(file.Folder, &folder) == 0) {
        for (int k = 0; k < count; k++)
            if (flushed[k]->Folder >= 0 && fstat(flushed[k]->Folder, &other) == 0 &&
                other.st_dev == folder.st_dev && other.st_ino == folder.st_ino)
                return false;
    }
    int err = FlushFolder(file);
    if (err != 0) FailFolderFlush(file, err);
    return true;
}

void AbandonFile(RecordFile& file) {
    if (file.State == FileState::Open) close(file.Handle);
    if (file.State == FileState::Open) file.State = FileState::Closed;
    file.Handle = -1;
    RemoveNewFile(file);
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

void ReserveOnDisk(RecordFile& file, std::int64_t bytes) {
    int result;
    do result = fallocate(file.Handle, FALLOC_FL_KEEP_SIZE, 0, bytes);
    while (Interrupted(result));
    // EOPNOTSUPP and the like: a file system that cannot reserve is written without.
    if (result != 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO))
        Fail(file, errno, Direction::Writing, Operation::Write, 0);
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
        RemoveNewFile(file);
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

bool ReadWholeFile(const char* path, std::size_t most, std::string& text, std::string& error) {
    text.clear();
    int handle = OpenPath(path, O_RDONLY);
    int err = handle < 0 ? errno : 0;
    struct stat info;
    if (handle >= 0 && fstat(handle, &info) != 0) err = errno;
    else if (handle >= 0 && S_ISDIR(info.st_mode)) err = EISDIR;
    else if (handle >= 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > most)
        err = EFBIG;
    // A regular file is read into a buffer of its length; whatever else
    // (a pipe, a file that grows meanwhile) in pieces after it, so that the
    // buffer of a file is never larger than the file.
    std::size_t have = 0;
    if (err == 0 && S_ISREG(info.st_mode)) text.resize(static_cast<std::size_t>(info.st_size));
    char piece[1 << 16];
    while (err == 0) {
        bool inPlace = have < text.size();
        ssize_t got;
        do got = inPlace ? read(handle, text.data() + have, text.size() - have)
                         : read(handle, piece, sizeof piece);
        while (Interrupted(got));
        if (got < 0) err = errno;
        if (got <= 0) break;
        if (!inPlace) text.append(piece, static_cast<std::size_t>(got));
        have += static_cast<std::size_t>(got);
        // A device or a pipe that never ends (/dev/zero) stops at the limit.
        if (have > most) err = EFBIG;
    }
    if (handle >= 0) close(handle);
    text.resize(have);
    if (err == 0) return true;
    text.clear();
    text.shrink_to_fit();
    error = std::strerror(err);
    return false;
}
