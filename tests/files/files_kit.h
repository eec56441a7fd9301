// What the tests of shared and special files need beyond running the
// program: file systems mounted for one test (a read-only bind mount, an
// overlay, a small tmpfs), a loop device holding an image, a real terminal
// for standard output, a watch on the writes a file gets, and a FIFO that
// the test reads to its end. Each thing is undone at the end of its scope;
// where the machine does not allow it, the reason comes back for the test's
// skip message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "run.h"

namespace files {

// File systems mounted for one test; all are unmounted, last first, at the
// end of the scope. Each call returns "" once mounted, or why it could not
// mount (not root, or mounting not permitted here).
class Mounts {
  public:
    Mounts() = default;
    ~Mounts();
    Mounts(const Mounts&) = delete;
    Mounts& operator=(const Mounts&) = delete;

    // folder shown again at at (an existing folder), read-only.
    std::string ReadOnlyBind(const std::string& folder, const std::string& at);
    // lower with upper over it, at at; work is the overlay's scratch folder.
    std::string Overlay(const std::string& lower, const std::string& upper, const std::string& work,
                        const std::string& at);
    // An empty tmpfs of bytes bytes at at.
    std::string Tmpfs(std::size_t bytes, const std::string& at);
    // folder shown again at at through a FUSE pool of disks (mergerfs), which
    // gives its files a device and inodes of its own.
    std::string Pool(const std::string& folder, const std::string& at);

  private:
    std::string Mount(const char* type, const std::string& from, const std::string& at,
                      unsigned long flags, const std::string& options);
    std::vector<std::string> points_;
};

// A loop device that shows a file as a block device, read-only unless
// asked to be writable; detached at the end of the scope.
class LoopDevice {
  public:
    // Attaches file. Skip() tells why the test cannot have one (not root, no
    // losetup); a losetup that is there but fails for root is a failure,
    // told by Failure().
    explicit LoopDevice(const std::string& file, bool writable = false);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& Path() const { return path_; }  // e.g. /dev/loop3; empty when none
    const std::string& Skip() const { return skip_; }
    const std::string& Failure() const { return failure_; }

  private:
    std::string path_, skip_, failure_;
};

// A file system of its own, made on a file and mounted through a writable
// loop device: ext4 (mkfs.ext4, Debian package e2fsprogs) or vfat
// (mkfs.vfat, dosfstools). Unmounted and detached at the end of the scope.
class Disk {
  public:
    // Makes a file system of type on file, bytes long, and mounts it at at
    // (an existing folder) with options (those of mount -o; may be empty).
    // "exfat" is mounted through FUSE (mount.exfat-fuse), without options.
    Disk(const std::string& type, const std::string& file, std::size_t bytes, const std::string& at,
         const std::string& options = "");
    ~Disk();
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    // Why the test cannot have one (not root, no losetup, no mkfs), or ""
    // once mounted; what failed where it should have worked, or "".
    const std::string& Skip() const { return skip_; }
    const std::string& Failure() const { return failure_; }
    // Why this kernel cannot mount one (it lacks the file system), or "".
    const std::string& Unavailable() const { return unavailable_; }
    // Unmounts and mounts again, as after a power cut once the file system
    // has been shut down: what the disk itself holds. "" or what failed.
    std::string Remount();

  private:
    std::string Mount();
    std::string type_, at_, options_, skip_, failure_, unavailable_;
    std::unique_ptr<LoopDevice> loop_;
    bool mounted_ = false;
};

// Runs argv in folder with standard input, output and error on a new
// terminal (a pseudo-terminal in raw mode, so the bytes arrive as written),
// and returns what the terminal received, and the exit status.
run::Result OnTerminal(const std::vector<std::string>& argv, const std::string& folder);

// The inotify events that a file gets while the watch lasts.
class Watch {
  public:
    explicit Watch(const std::string& path);  // Error() is set when it cannot watch
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    const std::string& Error() const { return error_; }
    // Every event mask read so far, or-ed together; takes those that are there
    // now, without waiting.
    std::uint32_t Seen();

  private:
    int handle_ = -1;
    std::uint32_t seen_ = 0;
    std::string error_;
};

// The events of a mask by name, for messages: "IN_OPEN IN_CLOSE_NOWRITE".
std::string EventNames(std::uint32_t mask);

// Starts argv (argv[0] looked up on PATH) in folder with environment added,
// standard input on /dev/null, standard output and error into the files
// screen.txt and errors.txt of the folder, and every descriptor of the test
// that is not close-on-exec still open (the writing end of a pipe it is to
// write to); returns its process id. Nothing but what the test holds can
// hold it up.
pid_t StartQuietly(const std::vector<std::string>& argv, const std::string& folder,
                   const std::vector<std::string>& environment = {});

// The exit status of the child pid, once it has ended (128 + the signal when
// killed).
int StatusOf(pid_t pid);

// Everything that can be read from handle, waiting, until every writer has gone.
std::string ReadToTheEnd(int handle);

// A FIFO made at path, as a destination that a thread of the test reads to
// its end from the moment a program opens it for writing.
class FifoReader {
  public:
    explicit FifoReader(const std::string& path);
    ~FifoReader();
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // Everything that arrived, once the program has ended. Should it never
    // have opened the FIFO, a writer that comes and goes ends the reading.
    const std::string& Received();

  private:
    std::string path_;
    int handle_ = -1;
    std::thread reading_;
    std::string received_;
};

}  // namespace files
