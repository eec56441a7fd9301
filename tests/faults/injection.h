// Running the real program with the fault injector loaded, and reading the
// injector's log of the calls it counted (see fault_injector.cc for the
// settings and the counting rule).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace faults {

// The settings of one run; the folder is the only one that is required.
struct Injection {
    std::string Folder;    // files under it are counted; an absolute path
    std::string Kinds;     // e.g. "read,write"; empty: every kind
    bool Console = false;  // also count reads and writes of descriptors 0 to 2
    long Call = 0;         // the faulty call, counted from 1; 0: none
    bool Persist = false;  // every counted call after Call is faulty too
    int Errno = 0;         // the faulty call's errno; 0: the injector's default (EIO)
    long Short = -1;       // >= 0: the faulty read or write moves this many bytes fewer
    int NoLocks = 0;       // nonzero: every flock of the folder's files fails with this errno
    long DelayMs = 0;      // every counted read and write waits this long
    std::string Log;       // the call log's path; empty: no log
    std::string Hold;      // a FIFO (HeldCall::Path) the faulty call waits at; then it runs,
                           //   unless Errno, Short or Kill is set too; empty: no wait. Several,
                           //   with ':' between them: the faulty call and those right after
                           //   it wait at each in turn
    bool Kill = false;     // the faulty call ends the process with SIGKILL instead
    long ShortEvery = 0;   // > 0: no counted read or write moves more bytes than this
    bool NoSync = false;   // every flush of the process returns at once, flushing nothing
};

// The environment settings that load the injector into a child with these
// settings; they also let a sanitized program accept the preloaded library.
std::vector<std::string> Environment(const Injection& injection);

// The path of the injector library.
std::string LibraryPath();

// The command line that runs command with the injector loaded with these
// settings: env, the settings, then command.
std::vector<std::string> Injected(const Injection& injection, const std::vector<std::string>& command);

// The test's side of a hold (Injection::Hold): a FIFO in a folder of its
// own. The program stands at the faulty call from the moment WaitUntilHeld
// returns true until Release; the injector waits there with every signal
// deliverable, so a signal sent meanwhile cuts the call short (EINTR).
class HeldCall {
  public:
    HeldCall();   // makes the FIFO
    ~HeldCall();  // releases the program, should it still wait, and removes the FIFO
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;

    const std::string& Path() const { return fifo_; }
    // Opens the FIFO for writing, which succeeds once the program waits at it;
    // false when it has not come there within timeoutSeconds (a safety net:
    // the open itself is the synchronisation).
    bool WaitUntilHeld(double timeoutSeconds = 30);
    // Lets the held call go on (a byte, then the end of the FIFO).
    void Release();

  private:
    std::string folder_, fifo_;
    int end_ = -1;  // the test's end of the FIFO, once held
};

// The injection that holds the call-th counted call of kinds on the files
// under folder at held, until held lets it go on.
Injection HeldAt(const HeldCall& held, const std::string& folder, const std::string& kinds, long call);

// One counted call as the injector logged it.
struct Call {
    long Number = 0;
    std::string Kind;          // open, read, write, lseek, ftruncate, close, rename, unlink,
                               // link, chmod or sync
    std::int64_t Offset = -1;  // the file position before the call
    std::int64_t Count = 0;    // bytes asked, lseek target, ftruncate length, the flags of
                               // an open (for a close, of the open that gave its descriptor);
                               // of a sync, which: 0 fsync, 1 fdatasync, 2 syncfs
    std::int64_t Result = 0;   // what the program got back
    int Errno = 0;             // a call the injector killed: Result -1, Errno 0
    std::string Path;          // of a rename or a link, the old path
    std::string Target;        // of a rename or a link, the new path; empty otherwise
};

// The calls of a log file, in order; an empty list when there is no log.
std::vector<Call> ReadLog(const std::string& path);

}  // namespace faults
