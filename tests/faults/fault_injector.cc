// A fault injector for tests: a shared library loaded into the program under
// test with LD_PRELOAD, never linked into the program. It stands in front of
// open, read, write (and their vector and positioned forms readv, writev,
// preadv, pwritev), lseek, ftruncate, close and the calls that change a
// folder or a file's metadata (rename, unlink, link, chmod and chown, fsync),
// counts the calls that concern the test's own files, and makes the Nth of
// them fail with a chosen errno, transfer fewer bytes than asked, wait for
// the test, or kill the process; every other call goes straight through to
// the real function (found with dlsym(RTLD_NEXT)).
//
// Which calls are counted: an open (open, open64, openat, creat and their
// fortified forms) of a path inside ZELMORF_FAULT_FOLDER, and every read,
// write, lseek, ftruncate, fchmod, fchown, fsync, fdatasync and close on a
// descriptor that such an open gave; a rename, unlink, link, chmod or chown
// of a path inside the folder (of a rename or link, either path). A vector
// or positioned transfer counts as a read or a write; its offset in the log
// is the one it transfers at. Paths are made absolute lexically ("." and
// ".." taken out): a relative one from the working folder, or from the
// folder of the descriptor an *at call names, whose path the injector
// remembers from the open that gave it (the open of ZELMORF_FAULT_FOLDER
// itself, or of a folder outside it, is remembered, not counted); an *at
// call from a descriptor of unknown path is never counted. A rename carries
// the path of a descriptor open on its old name over to the new one; a
// dup2 or dup3 onto a descriptor forgets what it was. The console's
// descriptors 0, 1 and 2 are counted only when ZELMORF_FAULT_CONSOLE is 1,
// so the program's own output does not shift the count. flock is never
// counted.
//
// The kinds, as ZELMORF_FAULT_OPS and the log name them: open, read, write,
// lseek, ftruncate, close; rename (rename, renameat, renameat2), unlink
// (unlink, unlinkat, remove), link (link, linkat), chmod (fchmod, fchmodat,
// chmod, fchown, fchownat, chown, lchown), sync (fsync, fdatasync, syncfs).
//
// Settings, all from the environment:
//   ZELMORF_FAULT_FOLDER    absolute folder whose files are counted; unset: nothing is
//   ZELMORF_FAULT_CONSOLE   1: also count read and write on descriptors 0 to 2
//   ZELMORF_FAULT_OPS       the kinds counted, e.g. "read,write"; unset: every kind
//   ZELMORF_FAULT_CALL      n: the nth counted call is the faulty one; unset or 0: none
//   ZELMORF_FAULT_PERSIST   1: every counted call after the nth is faulty too, as on a
//                           disk that has gone for good (each as the nth is, but for a
//                           hold, which only the nth waits at)
//   ZELMORF_FAULT_ERRNO     the errno of the faulty call as a number (default EIO);
//                           the faulty call does nothing and returns -1
//   ZELMORF_FAULT_SHORT     n: instead of failing, the faulty read or write transfers
//                           n bytes fewer than asked (not below 0); other kinds fail
//   ZELMORF_FAULT_HOLD      the path of a FIFO, or of several with ':' between them
//                           (at most 8), each for the faulty call and the calls right
//                           after it in turn, which are faulty too: the faulty call first waits for the
//                           test. The injector opens the FIFO for reading (so the
//                           test's open for writing returns once the program stands
//                           there) and waits until the test writes a byte or closes
//                           its end; then the call goes on as any other call, unless
//                           ZELMORF_FAULT_ERRNO, _SHORT or _KILL is set as well. A
//                           signal whose handler returns cuts the wait: the call then
//                           returns -1 with EINTR without running (nor killing).
//                           Signals are blocked from just before the FIFO is opened
//                           until the wait, so one sent after the test's open has
//                           returned always cuts it.
//   ZELMORF_FAULT_KILL      1: the faulty call ends the process with SIGKILL before
//                           it does anything (after the hold, when there is one); it
//                           is logged first, with result -1 and errno 0
//   ZELMORF_FAULT_SHORT_EVERY n > 0: every counted read and write (plain, vector and
//                           positioned) transfers at most n bytes, as a slow pipe or
//                           a transfer cut by a signal does (a faulty call with SHORT
//                           moves the lesser of its own count and n)
//   ZELMORF_FAULT_DELAY_MS  every counted read and write waits this long first, as on
//                           a slow disk; an interrupting signal ends the wait early
//   ZELMORF_FAULT_LOG       file to which a line is appended for every call on the
//                           folder's files (and the console's, when counted):
//                           "<n> <kind> <offset> <count> <result> <errno> <path>",
//                           n being the call's place in the count (0 for a kind not
//                           counted), offset the file position before the call (-1
//                           when there is none), count the bytes asked for (the target
//                           offset of an lseek, the length of an ftruncate, the flags
//                           of an open, or of the open that gave a closed descriptor,
//                           the flags of an unlinkat, of a linkat, the mode of a chmod,
//                           -1 for a chown, 0 otherwise), result what the caller got.
//                           The path of a rename or a link is "<old> -> <new>".
//   ZELMORF_FAULT_NO_LOCKS  an errno as a number: every flock of the folder's files
//                           fails with it, as on a file system that cannot lock
//                           (flock is never counted)
//   ZELMORF_FAULT_NO_SYNC   1: every fsync, fdatasync and syncfs of the process, of
//                           any descriptor, returns 0 at once and flushes nothing
//                           (counted and logged as usual), so that a benchmark can
//                           time the program without its waits for the disk
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

enum Kind { Open, Read, Write, Lseek, Ftruncate, Close, Rename, Unlink, Link, Chmod, Sync, KindCount };
const char* const KindNames[KindCount] = {"open",  "read",   "write", "lseek", "ftruncate", "close",
                                          "rename", "unlink", "link",  "chmod", "sync"};

constexpr int MaxTracked = 1024;     // descriptors above this are never counted
constexpr int LogDescriptor = 1000;  // the log's descriptor, or the first free one above
constexpr int PathLength = 1024;

constexpr int MostHolds = 8;  // FIFOs in ZELMORF_FAULT_HOLD

struct Settings {
    bool Ready = false;
    char Folder[PathLength] = "";
    bool Console = false;
    bool Counted[KindCount] = {};
    long FaultyCall = 0;
    bool Persist = false;  // every counted call after FaultyCall is faulty too
    int Errno = EIO;
    bool ErrnoGiven = false;  // ZELMORF_FAULT_ERRNO is set
    long Short = -1;          // -1: the faulty call fails instead
    long ShortEvery = 0;      // > 0: the most bytes any counted transfer moves
    char Hold[MostHolds][PathLength] = {};  // the FIFOs the faulty calls wait at, in turn
    long Holds = 0;                          // how many; 0: none
    bool Kill = false;
    long DelayMs = 0;
    int NoLocks = 0;  // the errno of every flock of the folder's files; 0: none
    bool NoSync = false;  // every flush returns at once
    int Log = -1;
};

Settings Config;
std::atomic<long> Calls{0};  // the program's threads count as one
bool Tracked[MaxTracked];     // the descriptor is one of the folder's files: counted
bool Remembered[MaxTracked];  // its path is known (an open gave it)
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

// Writes a message and ends the process, not through write, which may be
// the very function that is missing or that the message is about.
[[noreturn]] void Abort(const char* message) {
    syscall(SYS_write, 2, message, strlen(message));
    _exit(125);
}

template <typename Function>
Function Real(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) Abort("fault injector: a real function is missing\n");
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

// Makes an absolute path lexical in place: no empty or "." parts, each
// ".." taking the part before it away, no slash at the end but for "/".
void Normalise(char* path) {
    char* out = path;  // the end of what is kept, after its last part
    const char* in = path;
    while (*in != '\0') {
        while (*in == '/') in++;
        const char* end = in;
        while (*end != '\0' && *end != '/') end++;
        std::size_t length = static_cast<std::size_t>(end - in);
        if (length == 0 || (length == 1 && in[0] == '.')) {
            // nothing kept
        } else if (length == 2 && in[0] == '.' && in[1] == '.') {
            while (out > path && *--out != '/') {
            }
        } else {
            *out++ = '/';
            memmove(out, in, length);
            out += length;
        }
        in = end;
    }
    if (out == path) *out++ = '/';
    *out = '\0';
}

void Configure() {
    if (Config.Ready) return;
    Config.Ready = true;
    int saved = errno;
    if (const char* folder = getenv("ZELMORF_FAULT_FOLDER"); folder != nullptr && folder[0] == '/') {
        snprintf(Config.Folder, sizeof Config.Folder, "%s", folder);
        Normalise(Config.Folder);
        if (strcmp(Config.Folder, "/") == 0) Config.Folder[0] = '\0';  // would hold every path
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
    Config.Persist = Setting("ZELMORF_FAULT_PERSIST", 0) == 1;
    Config.Errno = static_cast<int>(Setting("ZELMORF_FAULT_ERRNO", EIO));
    Config.ErrnoGiven = Setting("ZELMORF_FAULT_ERRNO", 0) != 0;
    Config.Short = Setting("ZELMORF_FAULT_SHORT", -1);
    Config.ShortEvery = Setting("ZELMORF_FAULT_SHORT_EVERY", 0);
    if (const char* hold = getenv("ZELMORF_FAULT_HOLD"); hold != nullptr && *hold != '\0') {
        for (const char* from = hold; Config.Holds < MostHolds; Config.Holds++) {
            const char* end = strchr(from, ':');
            int length = end == nullptr ? static_cast<int>(strlen(from)) : static_cast<int>(end - from);
            snprintf(Config.Hold[Config.Holds], PathLength, "%.*s", length, from);
            if (end == nullptr) {
                Config.Holds++;
                break;
            }
            from = end + 1;
        }
    }
    Config.Kill = Setting("ZELMORF_FAULT_KILL", 0) == 1;
    Config.DelayMs = Setting("ZELMORF_FAULT_DELAY_MS", 0);
    Config.NoLocks = static_cast<int>(Setting("ZELMORF_FAULT_NO_LOCKS", 0));
    Config.NoSync = Setting("ZELMORF_FAULT_NO_SYNC", 0) == 1;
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

// The path as an absolute, lexical one: from the working folder, or from
// the remembered folder of the descriptor folder; an empty path (as
// AT_EMPTY_PATH takes it) is that descriptor's own. False when it cannot be
// made so (also when it is too long to be kept).
bool Absolute(int folder, const char* path, char* absolute) {
    int length;
    if (path[0] == '/') {
        length = snprintf(absolute, PathLength, "%s", path);
    } else if (folder == AT_FDCWD) {
        char cwd[PathLength];
        if (getcwd(cwd, sizeof cwd) == nullptr) return false;
        length = snprintf(absolute, PathLength, "%s/%s", cwd, path);
    } else if (folder >= 0 && folder < MaxTracked && Remembered[folder]) {
        length = snprintf(absolute, PathLength, "%s/%s", TrackedPath[folder], path);
    } else {
        return false;
    }
    if (length <= 0 || length >= PathLength) return false;
    Normalise(absolute);
    return true;
}

bool InFolder(const char* absolute) {
    std::size_t length = strlen(Config.Folder);
    return length > 0 && strncmp(absolute, Config.Folder, length) == 0 && absolute[length] == '/';
}

bool IsFolder(const char* absolute) {
    return Config.Folder[0] != '\0' && strcmp(absolute, Config.Folder) == 0;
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

bool Faulty(long call) {
    if (call <= 0 || Config.FaultyCall <= 0) return false;
    return call == Config.FaultyCall || (Config.Persist && call > Config.FaultyCall) ||
           (call > Config.FaultyCall && call < Config.FaultyCall + Config.Holds);
}

const char* PathOf(int fd) {
    if (fd >= 0 && fd < MaxTracked && Tracked[fd]) return TrackedPath[fd];
    return fd == 0 ? "<stdin>" : fd == 1 ? "<stdout>" : fd == 2 ? "<stderr>" : "<other>";
}

void Remember(int fd, const char* absolute, bool counted, int flags) {
    if (fd < 0 || fd >= MaxTracked) return;
    Tracked[fd] = counted;
    Remembered[fd] = true;
    TrackedFlags[fd] = flags;
    snprintf(TrackedPath[fd], PathLength, "%s", absolute);
}

void Forget(int fd) {
    if (fd < 0 || fd >= MaxTracked) return;
    Tracked[fd] = false;
    Remembered[fd] = false;
}

void Log(long call, Kind kind, long long offset, long long count, long long result, int err,
         const char* path) {
    if (Config.Log < 0) return;
    char line[2 * PathLength + 160];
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

// Waits at the FIFO of ZELMORF_FAULT_HOLD until the test writes a byte or
// closes its end; false when a signal cut the wait. Every signal is blocked
// from before the FIFO is open until the wait, which unblocks them, so a
// signal sent once the test's open has returned always cuts the wait; its
// handler runs inside the wait.
bool HoldHere(const char* path) {
    int saved = errno;
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    // Without O_NONBLOCK the open would wait for the test with the signals
    // blocked. A FIFO no writer has opened yet shows no hang-up, so the wait
    // below lasts until the test has opened its end and then written or
    // closed it.
    int fifo = RealOpen()(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0) Abort("fault injector: the FIFO of ZELMORF_FAULT_HOLD cannot be opened\n");
    bool interrupted = false;
    for (;;) {
        pollfd wanted{fifo, POLLIN, 0};
        int ready = ppoll(&wanted, 1, nullptr, &before);
        if (ready > 0) break;
        if (ready < 0 && errno == EINTR) {
            interrupted = true;
            break;
        }
        if (ready < 0) Abort("fault injector: the wait at the FIFO failed\n");
    }
    if (!interrupted) {
        char byte;
        ssize_t ignored = RealRead()(fifo, &byte, 1);  // the byte, or the end of the test's side
        (void)ignored;
    }
    RealClose()(fifo);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
    return !interrupted;
}

// What the faulty call does.
enum class Fate {
    Normal,       // it runs as any call (not the faulty one, or only held)
    Fail,         // it does nothing and fails with the errno
    Cut,          // a read or write moves fewer bytes (SHORT)
    Interrupted,  // the hold was cut by a signal: -1 with EINTR, not run
    Killed,       // the process is to end now
};

// The fate of the counted call numbered call, after its hold.
Fate FateOf(long call) {
    if (!Faulty(call)) return Fate::Normal;
    long hold = call - Config.FaultyCall;
    bool held = hold >= 0 && hold < Config.Holds;
    if (held && !HoldHere(Config.Hold[hold])) return Fate::Interrupted;
    if (Config.Kill) return Fate::Killed;
    if (Config.Short >= 0) return Fate::Cut;
    if (held && !Config.ErrnoGiven) return Fate::Normal;
    return Fate::Fail;
}

// The killed call is logged, then the process ends as by a crash.
[[noreturn]] void Die(long call, Kind kind, long long offset, long long count, const char* path) {
    Log(call, kind, offset, count, -1, 0, path);
    kill(getpid(), SIGKILL);
    _exit(137);  // not reached
}

// A counted call that moves no data, as its fate has it: real() runs when
// it is a normal call; a faulty one fails whole with the errno (a cut one
// too); a hold cut by a signal gives EINTR without running; a killed one
// ends the process. err is what errno is to be.
template <typename RealCall>
long long RunWhole(long call, Kind kind, long long offset, long long argument, const char* path,
                   RealCall real, int& err) {
    err = Config.Errno;
    switch (FateOf(call)) {
    case Fate::Normal: {
        long long result = real();
        err = result < 0 ? errno : 0;
        return result;
    }
    case Fate::Interrupted:
        err = EINTR;
        return -1;
    case Fate::Killed:
        Die(call, kind, offset, argument, path);
    case Fate::Fail:
    case Fate::Cut:
        break;
    }
    return -1;
}

// An open through real, the descriptor of a path in the folder tracked,
// the path of every other one remembered. An O_TMPFILE open makes a file in
// the folder it names.
template <typename RealCall>
int WatchedOpen(int folder, const char* path, int flags, RealCall real) {
    Configure();
    char absolute[PathLength];
    if (!Absolute(folder, path, absolute)) return real();
    bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    bool counted = InFolder(absolute) || (unnamed && IsFolder(absolute));
    if (!counted) {
        int fd = real();
        Remember(fd, absolute, false, flags);
        return fd;
    }
    long call = Place(Open);
    int err;
    int fd = static_cast<int>(RunWhole(call, Open, -1, flags, absolute, real, err));
    Remember(fd, absolute, true, flags);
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
// fewer bytes; with SHORT_EVERY none moves more than that.
// A positioned transfer gives the offset it works at as at.
template <typename Transfer>
ssize_t WatchedTransfer(int fd, std::size_t count, Kind kind, Transfer real, long long at = -1) {
    Configure();
    if (!Watched(fd, kind)) return real(count);
    long call = Place(kind);
    if (call > 0) Delay();
    long long offset = at >= 0 ? at : PositionOf(fd);
    std::size_t most = count;
    if (call > 0 && Config.ShortEvery > 0 && most > static_cast<std::size_t>(Config.ShortEvery))
        most = static_cast<std::size_t>(Config.ShortEvery);
    ssize_t done = -1;
    int err = Config.Errno;
    switch (FateOf(call)) {
    case Fate::Normal:
        done = real(most);
        err = done < 0 ? errno : 0;
        break;
    case Fate::Cut: {
        auto fewer = static_cast<std::size_t>(Config.Short);
        std::size_t wanted = fewer < count ? count - fewer : 0;
        done = wanted > 0 ? real(wanted < most ? wanted : most) : 0;
        err = done < 0 ? errno : 0;
        break;
    }
    case Fate::Interrupted:
        err = EINTR;
        break;
    case Fate::Killed:
        Die(call, kind, offset, static_cast<long long>(count), PathOf(fd));
    case Fate::Fail:
        break;
    }
    Log(call, kind, offset, static_cast<long long>(count), done, err, PathOf(fd));
    errno = err;
    return done;
}

// A call on a descriptor that moves no data: the faulty one fails whole.
// A close forgets the descriptor once it is released.
template <typename RealCall>
long long WatchedCall(int fd, Kind kind, long long argument, RealCall real) {
    Configure();
    if (!Watched(fd, kind)) {
        long long result = real();
        if (kind == Close) Forget(fd);
        return result;
    }
    long call = Place(kind);
    long long offset = PositionOf(fd);
    char path[PathLength];
    snprintf(path, sizeof path, "%s", PathOf(fd));
    long long result = -1;
    int err = Config.Errno;
    bool released = kind == Close;
    switch (FateOf(call)) {
    case Fate::Normal:
        result = real();
        err = result < 0 ? errno : 0;
        break;
    case Fate::Interrupted:
        err = EINTR;
        released = false;  // not run: the descriptor stays open
        break;
    case Fate::Killed:
        Die(call, kind, offset, argument, path);
    case Fate::Fail:
    case Fate::Cut:
        if (kind == Close) RealClose()(fd);  // a failing close has still released the descriptor
        break;
    }
    if (released) Forget(fd);
    Log(call, kind, offset, argument, result, err, path);
    errno = err;
    return result;
}

// A call on one or two paths (folder-relative as for an *at call), counted
// when either lies inside the folder; with a second path, the log names
// both as "<first> -> <second>". real() is the call itself.
template <typename RealCall>
int WatchedPathCall(Kind kind, int folder, const char* path, int otherFolder, const char* other,
                    long long argument, RealCall real) {
    Configure();
    char first[PathLength], second[PathLength] = "";
    bool known = path != nullptr && Absolute(folder, path, first);
    bool otherKnown = other != nullptr && Absolute(otherFolder, other, second);
    if (!(known && InFolder(first)) && !(otherKnown && InFolder(second))) return real();
    if (!known) snprintf(first, sizeof first, "%s", path);
    if (other != nullptr && !otherKnown) snprintf(second, sizeof second, "%s", other);
    char named[2 * PathLength + 8];
    if (other != nullptr)
        snprintf(named, sizeof named, "%s -> %s", first, second);
    else
        snprintf(named, sizeof named, "%s", first);

    long call = Place(kind);
    int err;
    int result = static_cast<int>(RunWhole(call, kind, -1, argument, named, real, err));
    // The descriptors open on a renamed file go by its new name.
    if (kind == Rename && result == 0 && known && otherKnown) {
        for (int fd = 0; fd < MaxTracked; fd++) {
            if (Remembered[fd] && strcmp(TrackedPath[fd], first) == 0)
                snprintf(TrackedPath[fd], PathLength, "%s", second);
        }
    }
    Log(call, kind, -1, argument, result, err, named);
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

// A descriptor made a copy of another's is no longer the file it was.
int dup2(int fd, int onto) {
    static auto real = Real<int (*)(int, int)>("dup2");
    int result = real(fd, onto);
    if (result >= 0 && onto != fd) Forget(onto);
    return result;
}

int dup3(int fd, int onto, int flags) {
    static auto real = Real<int (*)(int, int, int)>("dup3");
    int result = real(fd, onto, flags);
    if (result >= 0) Forget(onto);
    return result;
}

// A flush, or nothing with ZELMORF_FAULT_NO_SYNC; which (FlushKind) is
// logged as its count.
enum FlushKind { FlushFile = 0, FlushData = 1, FlushFileSystem = 2 };

static int Flush(int fd, int (*real)(int), FlushKind which) {
    Configure();
    return static_cast<int>(WatchedCall(fd, Sync, which, [&] { return Config.NoSync ? 0 : real(fd); }));
}

int fsync(int fd) {
    static auto real = Real<int (*)(int)>("fsync");
    return Flush(fd, real, FlushFile);
}

int fdatasync(int fd) {
    static auto real = Real<int (*)(int)>("fdatasync");
    return Flush(fd, real, FlushData);
}

int syncfs(int fd) {
    static auto real = Real<int (*)(int)>("syncfs");
    return Flush(fd, real, FlushFileSystem);
}

int fchmod(int fd, mode_t mode) {
    static auto real = Real<int (*)(int, mode_t)>("fchmod");
    return static_cast<int>(WatchedCall(fd, Chmod, mode, [&] { return real(fd, mode); }));
}

int fchown(int fd, uid_t owner, gid_t group) {
    static auto real = Real<int (*)(int, uid_t, gid_t)>("fchown");
    return static_cast<int>(WatchedCall(fd, Chmod, -1, [&] { return real(fd, owner, group); }));
}

int fchmodat(int folder, const char* path, mode_t mode, int flags) {
    static auto real = Real<int (*)(int, const char*, mode_t, int)>("fchmodat");
    return WatchedPathCall(Chmod, folder, path, AT_FDCWD, nullptr, mode,
                           [&] { return real(folder, path, mode, flags); });
}

int chmod(const char* path, mode_t mode) {
    static auto real = Real<int (*)(const char*, mode_t)>("chmod");
    return WatchedPathCall(Chmod, AT_FDCWD, path, AT_FDCWD, nullptr, mode,
                           [&] { return real(path, mode); });
}

int fchownat(int folder, const char* path, uid_t owner, gid_t group, int flags) {
    static auto real = Real<int (*)(int, const char*, uid_t, gid_t, int)>("fchownat");
    return WatchedPathCall(Chmod, folder, path, AT_FDCWD, nullptr, -1,
                           [&] { return real(folder, path, owner, group, flags); });
}

int chown(const char* path, uid_t owner, gid_t group) {
    static auto real = Real<int (*)(const char*, uid_t, gid_t)>("chown");
    return WatchedPathCall(Chmod, AT_FDCWD, path, AT_FDCWD, nullptr, -1,
                           [&] { return real(path, owner, group); });
}

int lchown(const char* path, uid_t owner, gid_t group) {
    static auto real = Real<int (*)(const char*, uid_t, gid_t)>("lchown");
    return WatchedPathCall(Chmod, AT_FDCWD, path, AT_FDCWD, nullptr, -1,
                           [&] { return real(path, owner, group); });
}

int rename(const char* from, const char* to) {
    static auto real = Real<int (*)(const char*, const char*)>("rename");
    return WatchedPathCall(Rename, AT_FDCWD, from, AT_FDCWD, to, 0, [&] { return real(from, to); });
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
    return WatchedPathCall(Rename, fromFolder, from, toFolder, to, 0,
                           [&] { return real(fromFolder, from, toFolder, to); });
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    static auto real =
        Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return WatchedPathCall(Rename, fromFolder, from, toFolder, to, 0,
                           [&] { return real(fromFolder, from, toFolder, to, flags); });
}

int unlink(const char* path) {
    static auto real = Real<int (*)(const char*)>("unlink");
    return WatchedPathCall(Unlink, AT_FDCWD, path, AT_FDCWD, nullptr, 0, [&] { return real(path); });
}

int unlinkat(int folder, const char* path, int flags) {
    static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
    return WatchedPathCall(Unlink, folder, path, AT_FDCWD, nullptr, flags,
                           [&] { return real(folder, path, flags); });
}

int remove(const char* path) {
    static auto real = Real<int (*)(const char*)>("remove");
    return WatchedPathCall(Unlink, AT_FDCWD, path, AT_FDCWD, nullptr, 0, [&] { return real(path); });
}

int link(const char* from, const char* to) {
    static auto real = Real<int (*)(const char*, const char*)>("link");
    return WatchedPathCall(Link, AT_FDCWD, from, AT_FDCWD, to, 0, [&] { return real(from, to); });
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    static auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return WatchedPathCall(Link, fromFolder, from, toFolder, to, flags,
                           [&] { return real(fromFolder, from, toFolder, to, flags); });
}

}  // extern "C"
