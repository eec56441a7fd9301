/*
 * Mounts file systems, attaches loop devices, starts programs and records what happens to a file,
 * by way of Linux system calls and the system's own tools. Mounting and attaching need root; what
 * stands in the way is handed back as text, kept apart as a reason to skip or a failure, while the
 * process and FIFO helpers throw when their setup fails. A disk is built in layers: a plain file
 * is sized and formatted, a loop device is attached to it, and that device is mounted. Destructors
 * undo the setup in the opposite order, so the objects must outlive the work done on their paths.
 */
#include "files_kit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace files {

namespace {

std::string NotRoot(const std::string& what) {
    return what + " needs root, and the test runs as uid " + std::to_string(geteuid());
}

}  // namespace

Mounts::~Mounts() {
    // The newest mount goes first, since a later one may lie inside an earlier one. MNT_DETACH
    // takes the mount out of the tree even while something still holds a file open in it.
    for (auto point = points_.rbegin(); point != points_.rend(); ++point)
        umount2(point->c_str(), MNT_DETACH);
}

// An empty result means mounted; other text is the reason it was not. The point is recorded only
// after success, so the destructor leaves alone a folder that was not mounted here.
std::string Mounts::Mount(const char* type, const std::string& from, const std::string& at,
                          unsigned long flags, const std::string& options) {
    if (geteuid() != 0) return NotRoot(std::string("mounting ") + type);
    if (mount(from.c_str(), at.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) != 0)
        return std::string("mounting ") + type + " is not possible here: " + std::strerror(errno);
    points_.push_back(at);
    return "";
}

std::string Mounts::ReadOnlyBind(const std::string& folder, const std::string& at) {
    // With MS_BIND the kernel ignores the type, so the words given in its place serve only the
    // message. The point is recorded at this step, so the bind is undone even when the read-only
    // remount below fails.
    std::string why = Mount("a bind mount", folder, at, MS_BIND, "");
    if (!why.empty()) return why;
    // A bind mount takes its own flags only when it is mounted again.
    if (mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return std::string("a bind mount cannot be made read-only here: ") + std::strerror(errno);
    return "";
}

std::string Mounts::Overlay(const std::string& lower, const std::string& upper,
                            const std::string& work, const std::string& at) {
    return Mount("overlay", "overlay", at, 0,
                 "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work);
}

std::string Mounts::Tmpfs(std::size_t bytes, const std::string& at) {
    // The size option is in bytes and the kernel rounds it up to whole pages: 64 * 1024 gives
    // "size=65536", sixteen pages of 4096 bytes.
    return Mount("tmpfs", "tmpfs", at, 0, "size=" + std::to_string(bytes));
}

std::string Mounts::Pool(const std::string& folder, const std::string& at) {
    if (geteuid() != 0) return NotRoot("a FUSE pool of disks");
    if (run::Program({"mergerfs", "--version"}).Status == 127)
        return "mergerfs is not installed (Debian packages mergerfs and fuse3)";
    // The mount stands once mergerfs has gone into the background.
    run::Result mounted = run::Program({"mergerfs", "-o", "cache.files=off", folder, at});
    if (mounted.Status != 0)
        return "a FUSE pool is not possible here (" + std::to_string(mounted.Status) +
               "): " + mounted.Errors;
    // Mergerfs makes this mount itself, without the helper above, so its point has to be recorded
    // here to be undone.
    points_.push_back(at);
    return "";
}

// Ends in one of three states: a reason to skip, a failure, or a path. The path stays empty unless
// losetup attached a device, and the destructor relies on that to detach only its own.
LoopDevice::LoopDevice(const std::string& file, bool writable) {
    if (geteuid() != 0) {
        skip_ = NotRoot("a loop device");
        return;
    }
    if (run::Program({"losetup", "--version"}).Status == 127) {
        skip_ = "losetup is not installed (Debian package mount), so no loop device can be attached";
        return;
    }
    std::vector<std::string> argv{"losetup", "--find", "--show"};
    if (!writable) argv.push_back("--read-only");
    argv.push_back(file);
    run::Result attached = run::Program(argv);
    if (attached.Status != 0) {
        failure_ = "losetup failed (" + std::to_string(attached.Status) + "): " + attached.Errors;
        return;
    }
    // With --show, losetup prints the device's path and a newline; only the text before the
    // newline is the path.
    path_ = attached.Output.substr(0, attached.Output.find('\n'));
}

LoopDevice::~LoopDevice() {
    if (!path_.empty()) run::Program({"losetup", "--detach", path_});
}

Disk::Disk(const std::string& type, const std::string& file, std::size_t bytes, const std::string& at,
           const std::string& options)
    : type_(type), at_(at), options_(options) {
    if (geteuid() != 0) {
        skip_ = NotRoot("a file system of its own");
        return;
    }
    std::string mkfs = "mkfs." + type;
    if (run::Program({"sh", "-c", "command -v " + mkfs}).Status != 0) {
        const char* package = type == "vfat" ? "dosfstools" : type == "exfat" ? "exfatprogs" : "e2fsprogs";
        skip_ = mkfs + " is not installed (Debian package " + package + ")";
        return;
    }
    int made = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The new file is empty, and ftruncate extends it to the full size without writing data, so a
    // large disk takes little room until it is used.
    bool sized = made >= 0 && ftruncate(made, static_cast<off_t>(bytes)) == 0;
    if (made >= 0) close(made);
    if (!sized) {
        failure_ = "the disk's file cannot be made: " + std::string(std::strerror(errno));
        return;
    }
    std::vector<std::string> argv{mkfs};
    // The -F makes mkfs.ext4 accept a plain file where it expects a block device.
    if (type == "ext4") argv.insert(argv.end(), {"-q", "-F"});
    argv.push_back(file);
    run::Result formatted = run::Program(argv);
    if (formatted.Status != 0) {
        failure_ = mkfs + " failed: " + formatted.Errors;
        return;
    }
    loop_ = std::make_unique<LoopDevice>(file, true);
    if (!loop_->Skip().empty() || !loop_->Failure().empty()) {
        skip_ = loop_->Skip();
        failure_ = loop_->Failure();
        return;
    }
    failure_ = Mount();
}

// An empty result means no failure, not necessarily a mount: a kernel without this file system
// (ENODEV) is noted in unavailable_, and mounted_ stays false. It needs the loop device that the
// constructor attached.
std::string Disk::Mount() {
    // exFAT is mounted through FUSE, which every kernel here has.
    if (type_ == "exfat") {
        run::Result mounted = run::Program({"mount.exfat-fuse", loop_->Path(), at_});
        if (mounted.Status != 0) return "mount.exfat-fuse failed: " + mounted.Output + mounted.Errors;
        mounted_ = true;
        return "";
    }
    if (mount(loop_->Path().c_str(), at_.c_str(), type_.c_str(), 0,
              options_.empty() ? nullptr : options_.c_str()) != 0) {
        // Kept at once, because building the message may change errno.
        int err = errno;
        if (err != ENODEV) return "mounting " + type_ + " failed: " + std::strerror(err);
        unavailable_ = "this kernel has no " + type_ + " file system";
        return "";
    }
    mounted_ = true;
    return "";
}

std::string Disk::Remount() {
    // A plain umount, unlike a detaching one, refuses while a file is still open there, and
    // otherwise finishes the file system's writes, so the next mount reads from the device. On
    // refusal mounted_ stays true and the destructor still takes the mount away.
    if (mounted_ && umount(at_.c_str()) != 0) return std::string("unmounting failed: ") + std::strerror(errno);
    mounted_ = false;
    return Mount();
}

Disk::~Disk() {
    // The body runs before the members are destroyed, so the file system is unmounted before loop_
    // detaches its device.
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
}

// The program gets the terminal as input, output and errors alike, so what it writes to either
// stream arrives mixed in Output, and nothing is put in Errors.
run::Result OnTerminal(const std::vector<std::string>& argv, const std::string& folder) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    std::string slave = ptsname(master);
    // The child's end of this pipe closes when it has its terminal and runs
    // the program; reading the terminal before could see it closed.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // Only a session leader without a terminal gains one by opening it, so this must come
        // before the open.
        setsid();
        int terminal = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
        if (terminal < 0) _exit(126);
        termios modes;
        tcgetattr(terminal, &modes);
        // Raw mode turns off echo and the change of "\n" into "\r\n", so the bytes read are the
        // bytes the program wrote.
        cfmakeraw(&modes);
        tcsetattr(terminal, TCSANOW, &modes);
        for (int k = 0; k <= 2; k++) dup2(terminal, k);
        if (terminal > 2) close(terminal);
        run::Exec(argv, folder);
    }
    // The parent's own copy of the writing end would keep the read below from ever seeing the end
    // of the pipe.
    close(ready[1]);
    for (char ignored;;) {
        ssize_t got = read(ready[0], &ignored, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    close(ready[0]);

    run::Result result;
    char bytes[65536];
    for (;;) {
        ssize_t got = read(master, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EIO: the last holder of the terminal has closed it
        result.Output.append(bytes, static_cast<std::size_t>(got));
    }
    close(master);
    int status = 0;
    // Waited for only after the terminal is drained: a program blocked on a full terminal would
    // never end. Death by a signal is reported as the shell does, so signal 9 gives 137.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

Watch::Watch(const std::string& path) {
    handle_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (handle_ < 0 || inotify_add_watch(handle_, path.c_str(), IN_ALL_EVENTS) < 0)
        error_ = "inotify cannot watch " + path + ": " + std::strerror(errno);
}

Watch::~Watch() {
    if (handle_ >= 0) close(handle_);
}

// Adds the events queued since the last call to those seen before, and returns them all together.
// The handle does not block, so an empty queue ends the loop.
std::uint32_t Watch::Seen() {
    alignas(inotify_event) char events[65536];
    for (;;) {
        ssize_t got = read(handle_, events, sizeof events);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            seen_ |= event->mask;
            // Records vary in length: a fixed head, then len bytes of name, padding included. With
            // a head of 16 bytes and a len of 16, the next record starts 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return seen_;
}

// Names follow the table's order, not the order of the events: an open and a close without writing
// read "IN_CLOSE_NOWRITE IN_OPEN". Bits outside the table add nothing, so a mask of only such bits
// gives "none".
std::string EventNames(std::uint32_t mask) {
    static const std::pair<std::uint32_t, const char*> names[] = {
        {IN_ACCESS, "IN_ACCESS"},           {IN_MODIFY, "IN_MODIFY"},
        {IN_ATTRIB, "IN_ATTRIB"},           {IN_CLOSE_WRITE, "IN_CLOSE_WRITE"},
        {IN_CLOSE_NOWRITE, "IN_CLOSE_NOWRITE"}, {IN_OPEN, "IN_OPEN"},
        {IN_MOVE_SELF, "IN_MOVE_SELF"},     {IN_DELETE_SELF, "IN_DELETE_SELF"},
    };
    std::string text;
    for (const auto& [bit, name] : names) {
        if (!(mask & bit)) continue;
        if (!text.empty()) text.push_back(' ');
        text.append(name);
    }
    return text.empty() ? "none" : text;
}

// Returns while the program is still running; the caller collects it with StatusOf. Output goes to
// files in the folder, so the program cannot stall on a pipe that nobody reads, and its input is
// at its end from the start.
pid_t StartQuietly(const std::vector<std::string>& argv, const std::string& folder,
                   const std::vector<std::string>& environment) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        int screen = open((folder + "/screen.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errors = open((folder + "/errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || screen < 0 || errors < 0) _exit(126);
        dup2(null, STDIN_FILENO);
        dup2(screen, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        run::Exec(argv, folder, environment);
    }
    return pid;
}

// Waits until the process ends. The wait also reaps it, so a pid is good for one call.
int StatusOf(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// On a blocking handle this returns once the last writer has closed; a read error also ends it,
// with the text so far. The handle stays open and belongs to the caller.
std::string ReadToTheEnd(int handle) {
    std::string text;
    char bytes[65536];
    for (;;) {
        ssize_t got = read(handle, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(bytes, static_cast<std::size_t>(got));
    }
}

FifoReader::FifoReader(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
    // Opened before any writer, without waiting; the reads then wait for data.
    handle_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle_ < 0) throw std::runtime_error("open " + path);
    reading_ = std::thread([this] {
        for (;;) {
            pollfd ready{handle_, POLLIN, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR) return;
            char bytes[65536];
            ssize_t got = read(handle_, bytes, sizeof bytes);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // A read of 0 means that the last writer has closed, so collecting ends there and a
            // later writer is not read.
            if (got <= 0) return;
            received_.append(bytes, static_cast<std::size_t>(got));
        }
    });
}

FifoReader::~FifoReader() {
    // The thread must be joined before its handle is closed, and destroying a thread that is still
    // joinable would end the program.
    Received();
    close(handle_);
}

const std::string& FifoReader::Received() {
    if (reading_.joinable()) {
        // If no writer ever came, the thread would wait in poll for good; opening and closing a
        // writing end gives it the end it waits for. Data still in the FIFO is read before that
        // end, and a real writer still open is waited for.
        int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
        // After the join nothing else touches received_, which is why it needs no lock. Later
        // calls find no thread to join and return the same text.
        reading_.join();
    }
    return received_;
}

}  // namespace files
