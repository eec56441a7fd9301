// A fault injector for tests: a shared library loaded into the program under
// test with LD_PRELOAD, never linked into the program. It stands in front of
// open, read, write (and their vector and positioned forms readv, writev,
// preadv, pwritev), lseek, ftruncate and close, counts the calls that concern
// the test's own files, and makes the Nth of them fail with a chosen errno or
// transfer fewer bytes than asked; every other call goes straight through to
// the real function (found with dlsym(RTLD_NEXT)).
//
// Which calls are counted: an open (open, open64, openat, creat and their
// fortified forms) of a path inside ZELMORF_FAULT_FOLDER, and every read,
// write, lseek, ftruncate and close on a descriptor that such an open gave.
// A vector or positioned transfer counts as a read or a write; its offset in
// the log is the one it transfers at.
// Relative paths are taken from the working folder; an openat from another
// folder's descriptor is never counted. The console's descriptors 0, 1 and 2
// are counted only when ZELMORF_FAULT_CONSOLE is 1, so the program's own
// output does not shift the count.
//
// Settings, all from the environment:
//   ZELMORF_FAULT_FOLDER    absolute folder whose files are counted; unset: nothing is
//   ZELMORF_FAULT_CONSOLE   1: also count read and write on descriptors 0 to 2
//   ZELMORF_FAULT_OPS       the kinds counted, e.g. "read,write"; unset: all six
//   ZELMORF_FAULT_CALL      n: the nth counted call is the faulty one; unset or 0: none
//   ZELMORF_FAULT_ERRNO     the errno of the faulty call as a number (default EIO);
//                           the faulty call does nothing and returns -1
//   ZELMORF_FAULT_SHORT     n: instead of failing, the faulty read or write transfers
//                           n bytes fewer than asked (not below 0); other kinds fail
//   ZELMORF_FAULT_DELAY_MS  every counted read and write waits this long first, as on
//                           a slow disk; an interrupting signal ends the wait early
//   ZELMORF_FAULT_LOG       file to which a line is appended for every call on the
//                           folder's files (and the console's, when counted):
//                           "<n> <kind> <offset> <count> <result> <errno> <path>",
//                           n being the call's place in the count (0 for a kind not
//                           counted), offset the file position before the call (-1
//                           when there is none), count the bytes asked for (the target
//                           offset of an lseek, the length of an ftruncate, the flags
//                           of an open, or of the open that gave a closed descriptor),
//                           result what the caller got.
//   ZELMORF_FAULT_NO_LOCKS  an errno as a number: every flock of the folder's files
//                           fails with it, as on a file system that cannot lock
//                           (flock is never counted)
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum Kind { Open, Read, Write, Lseek, Ftruncate, Close, KindCount };
const char* const KindNames[KindCount] = {"open", "read", "write", "lseek", "ftruncate", "close"};

constexpr int MaxTracked = 1024;     // descriptors above this are never counted
constexpr int LogDescriptor = 1000;  // the log's descriptor, or the first free one above
constexpr int PathLength = 1024;

struct Settings {
    bool Ready = false;
    char Folder[PathLength] = "";
    bool Console = false;
    bool Counted[KindCount] = {};
    long FaultyCall = 0;
    int Errno = EIO;
    long Short = -1;  // -1: the faulty call fails instead
    long DelayMs = 0;
    int NoLocks = 0;  // the errno of every flock of the folder's files; 0: none
    int Log = -1;
};

Settings Config;
long Calls = 0;
bool Tracked[MaxTracked];
char TrackedPath[MaxTracked][PathLength];
int TrackedFlags[MaxTracked];

using OpenFunction = int (*)(const char*, int, ...);
using OpenatFunction = int (*)(int, const char*, int, ...);
using ReadFunction = ssize_t (*)(int, void*, size_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using LseekFunction = off_t (*)(int, off_t, int);
using FtruncateFunction = int (*)(int, off_t);
using CloseFunction = int (*)(int);
using VectorFunction = ssize_t (*)(int, const iovec*, int);
using PositionedFunction = ssize_t (*)(int, const iovec*, int, off_t);

template <typename Function>
Function Real(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        // Not through write, which may be the very function that is missing.
        static const char message[] = "fault injector: a real function is missing\n";
        syscall(SYS_write, 2, message, sizeof message - 1);
        _exit(125);
    }
    return reinterpret_cast<Function>(found);
}

OpenFunction RealOpen() {
    static auto f = Real<OpenFunction>("open");
    return f;
}
OpenatFunction RealOpenat() {
    static auto f = Real<OpenatFunction>("openat");
    return f;
}
ReadFunction RealRead() {
    static auto f = Real<ReadFunction>("read");
    return f;
}
WriteFunction RealWrite() {
    static auto f = Real<WriteFunction>("write");
    return f;
}
LseekFunction RealLseek() {
    static auto f = Real<LseekFunction>("lseek");
    return f;
}
FtruncateFunction RealFtruncate() {
    static auto f = Real<FtruncateFunction>("ftruncate");
    return f;
}
CloseFunction RealClose() {
    static auto f = Real<CloseFunction>("close");
    return f;
}
VectorFunction RealReadv() {
    static auto f = Real<VectorFunction>("readv");
    return f;
}
VectorFunction RealWritev() {
    static auto f = Real<VectorFunction>("writev");
    return f;
}
PositionedFunction RealPreadv() {
    static auto f = Real<PositionedFunction>("preadv");
    return f;
}
PositionedFunction RealPwritev() {
    static auto f = Real<PositionedFunction>("pwritev");
    return f;
}

long Setting(const char* name, long otherwise) {
    const char* text = getenv(name);
    return text != nullptr && *text != '\0' ? strtol(text, nullptr, 10) : otherwise;
}

void Configure() {
    if (Config.Ready) return;
    Config.Ready = true;
    int saved = errno;
    if (const char* folder = getenv("ZELMORF_FAULT_FOLDER")) {
        snprintf(Config.Folder, sizeof Config.Folder, "%s", folder);
        std::size_t length = strlen(Config.Folder);
        while (length > 1 && Config.Folder[length - 1] == '/') Config.Folder[--length] = '\0';
    }
    Config.Console = Setting("ZELMORF_FAULT_CONSOLE", 0) == 1;
    const char* kinds = getenv("ZELMORF_FAULT_OPS");
    for (int k = 0; k < KindCount; k++) {
        if (kinds == nullptr || *kinds == '\0') {
            Config.Counted[k] = true;
            continue;
        }
        // Each name must stand whole in the comma list.
        std::size_t length = strlen(KindNames[k]);
        for (const char* at = strstr(kinds, KindNames[k]); at != nullptr;
             at = strstr(at + 1, KindNames[k])) {
            bool starts = at == kinds || at[-1] == ',';
            bool ends = at[length] == '\0' || at[length] == ',';
            if (starts && ends) Config.Counted[k] = true;
        }
    }
    Config.FaultyCall = Setting("ZELMORF_FAULT_CALL", 0);
    Config.Errno = static_cast<int>(Setting("ZELMORF_FAULT_ERRNO", EIO));
    Config.Short = Setting("ZELMORF_FAULT_SHORT", -1);
    Config.DelayMs = Setting("ZELMORF_FAULT_DELAY_MS", 0);
    Config.NoLocks = static_cast<int>(Setting("ZELMORF_FAULT_NO_LOCKS", 0));
    if (const char* log = getenv("ZELMORF_FAULT_LOG"); log != nullptr && *log != '\0') {
        // Kept far above the descriptors the program gets, so that nothing
        // the program does to its own descriptors reaches the log.
        int fd = RealOpen()(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        int high = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, LogDescriptor) : -1;
        if (high >= 0) {
            RealClose()(fd);
            fd = high;
        }
        Config.Log = fd;
    }
    errno = saved;
}

// The path as an absolute one, lexically; false when it cannot be made so
// (also when it is too long to be kept).
bool Absolute(int folder, const char* path, char* absolute) {
    int length;
    if (path[0] == '/') {
        length = snprintf(absolute, PathLength, "%s", path);
    } else {
        if (folder != AT_FDCWD) return false;
        char cwd[PathLength];
        if (getcwd(cwd, sizeof cwd) == nullptr) return false;
        length = snprintf(absolute, PathLength, "%s/%s", cwd, path);
    }
    return length > 0 && length < PathLength;
}

bool InFolder(const char* absolute) {
    std::size_t length = strlen(Config.Folder);
    return length > 0 && strncmp(absolute, Config.Folder, length) == 0 && absolute[length] == '/';
}

// A call on fd concerns the test when fd is one of the folder's files, or a
// console descriptor when those are counted.
bool Watched(int fd, Kind kind) {
    if (fd < 0 || fd >= MaxTracked) return false;
    if (fd <= 2 && Config.Console && (kind == Read || kind == Write)) return true;
    return Tracked[fd];
}

// The place of a watched call in the count, or 0 when its kind is not counted.
long Place(Kind kind) { return Config.Counted[kind] ? ++Calls : 0; }

bool Faulty(long call) { return call > 0 && call == Config.FaultyCall; }

const char* PathOf(int fd) {
    if (fd >= 0 && fd < MaxTracked && Tracked[fd]) return TrackedPath[fd];
    return fd == 0 ? "<stdin>" : fd == 1 ? "<stdout>" : fd == 2 ? "<stderr>" : "<other>";
}

void Log(long call, Kind kind, long long offset, long long count, long long result, int err,
         const char* path) {
    if (Config.Log < 0) return;
    char line[PathLength + 160];
    int length = snprintf(line, sizeof line, "%ld %s %lld %lld %lld %d %s\n", call, KindNames[kind],
                          offset, count, result, err, path);
    if (length > 0) {
        ssize_t ignored = RealWrite()(Config.Log, line, static_cast<std::size_t>(length));
        (void)ignored;
    }
}

void Delay() {
    if (Config.DelayMs <= 0) return;
    timespec wait{Config.DelayMs / 1000, (Config.DelayMs % 1000) * 1000000L};
    nanosleep(&wait, nullptr);  // an interrupting signal cuts the wait short
}

long long PositionOf(int fd) {
    int saved = errno;
    long long position = RealLseek()(fd, 0, SEEK_CUR);
    errno = saved;
    return position;
}

// An open through real, the descriptor of a path in the folder tracked.
template <typename RealCall>
int WatchedOpen(int folder, const char* path, int flags, RealCall real) {
    Configure();
    char absolute[PathLength];
    if (!Absolute(folder, path, absolute) || !InFolder(absolute)) return real();
    long call = Place(Open);
    int fd = -1, err = Config.Errno;
    if (!Faulty(call)) {
        fd = real();
        err = fd < 0 ? errno : 0;
    }
    if (fd >= 0 && fd < MaxTracked) {
        Tracked[fd] = true;
        TrackedFlags[fd] = flags;
        snprintf(TrackedPath[fd], PathLength, "%s", absolute);
    }
    Log(call, Open, -1, flags, fd, err, absolute);
    errno = err;
    return fd;
}

mode_t ModeOf(int flags, va_list& rest) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
}

int DoOpen(const char* path, int flags, mode_t mode) {
    return WatchedOpen(AT_FDCWD, path, flags, [&] { return RealOpen()(path, flags, mode); });
}

int DoOpenat(int folder, const char* path, int flags, mode_t mode) {
    return WatchedOpen(folder, path, flags,
                       [&] { return RealOpenat()(folder, path, flags, mode); });
}

// A read or write through real(count): the faulty one fails, or moves
// fewer bytes.
// A positioned transfer gives the offset it works at as at.
template <typename Transfer>
ssize_t WatchedTransfer(int fd, std::size_t count, Kind kind, Transfer real, long long at = -1) {
    Configure();
    if (!Watched(fd, kind)) return real(count);
    long call = Place(kind);
    if (call > 0) Delay();
    long long offset = at >= 0 ? at : PositionOf(fd);
    ssize_t done = -1;
    int err = Config.Errno;
    if (!Faulty(call)) {
        done = real(count);
        err = done < 0 ? errno : 0;
    } else if (Config.Short >= 0) {
        auto fewer = static_cast<std::size_t>(Config.Short);
        done = fewer < count ? real(count - fewer) : 0;
        err = done < 0 ? errno : 0;
    }
    Log(call, kind, offset, static_cast<long long>(count), done, err, PathOf(fd));
    errno = err;
    return done;
}

// A call that moves no data: the faulty one fails whole.
template <typename RealCall>
long long WatchedCall(int fd, Kind kind, long long argument, RealCall real) {
    Configure();
    if (!Watched(fd, kind)) return real();
    long call = Place(kind);
    long long offset = PositionOf(fd);
    char path[PathLength];
    snprintf(path, sizeof path, "%s", PathOf(fd));
    long long result = -1;
    int err = Config.Errno;
    if (!Faulty(call)) {
        result = real();
        err = result < 0 ? errno : 0;
    } else if (kind == Close) {
        RealClose()(fd);  // a failing close has still released the descriptor
    }
    if (kind == Close) Tracked[fd] = false;
    Log(call, kind, offset, argument, result, err, path);
    errno = err;
    return result;
}

// The first parts of a vector that hold count bytes, the last one cut short,
// in into; returns how many parts that is.
int FirstBytes(const iovec* parts, int n, std::size_t count, iovec* into) {
    int used = 0;
    for (int k = 0; k < n && count > 0; k++, used++) {
        into[k] = parts[k];
        if (into[k].iov_len > count) into[k].iov_len = count;
        count -= into[k].iov_len;
    }
    return used;
}

std::size_t TotalOf(const iovec* parts, int n) {
    std::size_t total = 0;
    for (int k = 0; k < n; k++) total += parts[k].iov_len;
    return total;
}

constexpr int MaxParts = 1024;

// A vector transfer through real(parts, n), as WatchedTransfer sees it.
template <typename VectorCall>
ssize_t WatchedVector(int fd, const iovec* parts, int n, Kind kind, long long at, VectorCall real) {
    if (n < 0 || n > MaxParts) return real(parts, n);
    return WatchedTransfer(
        fd, TotalOf(parts, n), kind,
        [&](std::size_t count) {
            iovec cut[MaxParts];
            return real(cut, FirstBytes(parts, n, count, cut));
        },
        at);
}

ssize_t DoRead(int fd, void* buffer, std::size_t count) {
    return WatchedTransfer(fd, count, Read,
                           [&](std::size_t n) { return RealRead()(fd, buffer, n); });
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    mode_t mode = ModeOf(flags, rest);
    va_end(rest);
    return DoOpen(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    mode_t mode = ModeOf(flags, rest);
    va_end(rest);
    return DoOpen(path, flags | O_LARGEFILE, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    mode_t mode = ModeOf(flags, rest);
    va_end(rest);
    return DoOpenat(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    mode_t mode = ModeOf(flags, rest);
    va_end(rest);
    return DoOpenat(folder, path, flags | O_LARGEFILE, mode);
}

// The forms that fortified builds call for an open without a mode.
int __open_2(const char* path, int flags) { return DoOpen(path, flags, 0); }
int __open64_2(const char* path, int flags) { return DoOpen(path, flags | O_LARGEFILE, 0); }
int __openat_2(int folder, const char* path, int flags) { return DoOpenat(folder, path, flags, 0); }
int __openat64_2(int folder, const char* path, int flags) {
    return DoOpenat(folder, path, flags | O_LARGEFILE, 0);
}

int creat(const char* path, mode_t mode) {
    return DoOpen(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
    return DoOpen(path, O_CREAT | O_WRONLY | O_TRUNC | O_LARGEFILE, mode);
}

ssize_t read(int fd, void* buffer, size_t count) { return DoRead(fd, buffer, count); }

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t) { return DoRead(fd, buffer, count); }

ssize_t write(int fd, const void* buffer, size_t count) {
    return WatchedTransfer(fd, count, Write,
                           [&](std::size_t n) { return RealWrite()(fd, buffer, n); });
}

ssize_t readv(int fd, const iovec* parts, int n) {
    return WatchedVector(fd, parts, n, Read, -1,
                         [&](const iovec* p, int k) { return RealReadv()(fd, p, k); });
}

ssize_t writev(int fd, const iovec* parts, int n) {
    return WatchedVector(fd, parts, n, Write, -1,
                         [&](const iovec* p, int k) { return RealWritev()(fd, p, k); });
}

ssize_t preadv(int fd, const iovec* parts, int n, off_t offset) {
    return WatchedVector(fd, parts, n, Read, offset,
                         [&](const iovec* p, int k) { return RealPreadv()(fd, p, k, offset); });
}

ssize_t pwritev(int fd, const iovec* parts, int n, off_t offset) {
    return WatchedVector(fd, parts, n, Write, offset,
                         [&](const iovec* p, int k) { return RealPwritev()(fd, p, k, offset); });
}

ssize_t preadv64(int fd, const iovec* parts, int n, off64_t offset) {
    return preadv(fd, parts, n, offset);
}

ssize_t pwritev64(int fd, const iovec* parts, int n, off64_t offset) {
    return pwritev(fd, parts, n, offset);
}

off_t lseek(int fd, off_t offset, int whence) {
    return static_cast<off_t>(
        WatchedCall(fd, Lseek, offset, [&] { return RealLseek()(fd, offset, whence); }));
}

off64_t lseek64(int fd, off64_t offset, int whence) { return lseek(fd, offset, whence); }

int ftruncate(int fd, off_t length) {
    return static_cast<int>(
        WatchedCall(fd, Ftruncate, length, [&] { return RealFtruncate()(fd, length); }));
}

int ftruncate64(int fd, off64_t length) { return ftruncate(fd, length); }

int flock(int fd, int operation) {
    Configure();
    if (Config.NoLocks != 0 && fd >= 0 && fd < MaxTracked && Tracked[fd]) {
        errno = Config.NoLocks;
        return -1;
    }
    static auto real = Real<int (*)(int, int)>("flock");
    return real(fd, operation);
}

int close(int fd) {
    long long flags = fd >= 0 && fd < MaxTracked ? TrackedFlags[fd] : 0;
    return static_cast<int>(WatchedCall(fd, Close, flags, [&] { return RealClose()(fd); }));
}

}  // extern "C"
