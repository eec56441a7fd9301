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
    int Errno = 0;         // the faulty call's errno; 0: the injector's default (EIO)
    long Short = -1;       // >= 0: the faulty read or write moves this many bytes fewer
    int NoLocks = 0;       // nonzero: every flock of the folder's files fails with this errno
    long DelayMs = 0;      // every counted read and write waits this long
    std::string Log;       // the call log's path; empty: no log
};

// The environment settings that load the injector into a child with these
// settings; they also let a sanitized program accept the preloaded library.
std::vector<std::string> Environment(const Injection& injection);

// The path of the injector library.
std::string LibraryPath();

// One counted call as the injector logged it.
struct Call {
    long Number = 0;
    std::string Kind;          // open, read, write, lseek, ftruncate or close
    std::int64_t Offset = -1;  // the file position before the call
    std::int64_t Count = 0;    // bytes asked, lseek target, ftruncate length, the flags of
                               // an open (for a close, of the open that gave its descriptor)
    std::int64_t Result = 0;   // what the program got back
    int Errno = 0;
    std::string Path;
};

// The calls of a log file, in order; an empty list when there is no log.
std::vector<Call> ReadLog(const std::string& path);

}  // namespace faults
