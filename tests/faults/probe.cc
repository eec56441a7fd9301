// A program for the tests of the fault injector itself: it makes the calls
// its arguments name, one step after another, and prints a line for each
// step with what every call of it returned, so a test can compare what the
// program got with what the injector logged. The steps:
//
//   dir PATH          open(PATH, O_RDONLY | O_DIRECTORY): the folder of the steps below
//   create NAME       openat(folder, NAME, O_RDWR | O_CREAT | O_EXCL, 0600): the file below
//   open PATH         open(PATH, O_RDWR)
//   write N, writev N, pwritev N AT, read N, readv N, preadv N AT
//                     moves N bytes at the file's position (at AT), in as many calls
//                     as it takes, until one fails or moves nothing; the vector
//                     forms in two parts. Byte k of the file is k % 251.
//   fchmod MODE (octal), fchown (to the owner it has), fsync, fdatasync
//   rename OLD NEW    renameat(folder, OLD, folder, NEW)
//   renameat2 OLD NEW renameat2(folder, OLD, folder, NEW, RENAME_NOREPLACE)
//   unlink NAME       unlinkat(folder, NAME, 0)
//   link OLD NEW      linkat(folder, OLD, folder, NEW, 0)
//   close, closedir   close the file, the folder
//   pid               prints the process id
//   interruptible     catches SIGINT with a handler that returns, without SA_RESTART
//
// A line is the step's name and each call's result, "-1:<errno>" for a
// failure, e.g. "write 4096 4096 1808" or "rename -1:5".
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

int Folder = AT_FDCWD;
int File = -1;
long long Position = 0;  // the file's, kept here so that no lseek is made

void Print(const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t put = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (put <= 0) _exit(3);
        done += static_cast<std::size_t>(put);
    }
}

std::string Result(long result) {
    if (result >= 0) return std::to_string(result);
    std::string failure = "-1:";  // appended: gcc 12 wrongly warns of a string joined by +
    failure += std::to_string(errno);
    return failure;
}

// The line of a step of one call.
void Show(const std::string& step, long result) {
    std::string line = step;
    line += ' ';
    line += Result(result);
    Print(line);
}

void OnInterrupt(int) {}

// Moves n bytes from or to the file at offset at (-1: at its position) with
// the step's call, calls of it until done, one failure or nothing moved.
std::string Transfer(const std::string& step, std::size_t n, long long at) {
    std::string line = step;
    std::string bytes(n, '\0');
    long long start = at >= 0 ? at : Position;
    for (std::size_t k = 0; k < n; k++) bytes[k] = static_cast<char>((start + k) % 251);
    std::size_t done = 0;
    while (done < n) {
        char* from = bytes.data() + done;
        std::size_t left = n - done;
        iovec parts[2] = {{from, left / 2}, {from + left / 2, left - left / 2}};
        long long offset = start + static_cast<long long>(done);
        ssize_t moved = -1;
        if (step == "write") moved = ::write(File, from, left);
        if (step == "writev") moved = writev(File, parts, 2);
        if (step == "pwritev") moved = pwritev(File, parts, 2, offset);
        if (step == "read") moved = ::read(File, from, left);
        if (step == "readv") moved = readv(File, parts, 2);
        if (step == "preadv") moved = preadv(File, parts, 2, offset);
        line += ' ';
        line += Result(moved);
        if (moved <= 0) break;
        done += static_cast<std::size_t>(moved);
        if (at < 0) Position += moved;
    }
    if (step.find("read") != std::string::npos) {
        for (std::size_t k = 0; k < done; k++)
            if (bytes[k] != static_cast<char>((start + k) % 251)) return line + " (other bytes)";
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        std::string step = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                Print("missing argument of " + step);
                _exit(2);
            }
            return argv[++i];
        };
        if (step == "dir") {
            Folder = open(next(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            Show(step, Folder);
        } else if (step == "create") {
            File = openat(Folder, next(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            Position = 0;
            Show(step, File);
        } else if (step == "open") {
            File = open(next(), O_RDWR | O_CLOEXEC);
            Position = 0;
            Show(step, File);
        } else if (step == "write" || step == "writev" || step == "read" || step == "readv") {
            Print(Transfer(step, std::strtoul(next(), nullptr, 10), -1));
        } else if (step == "pwritev" || step == "preadv") {
            std::size_t n = std::strtoul(next(), nullptr, 10);
            Print(Transfer(step, n, std::strtoll(next(), nullptr, 10)));
        } else if (step == "fchmod") {
            Show(step, fchmod(File, static_cast<mode_t>(std::strtoul(next(), nullptr, 8))));
        } else if (step == "fchown") {
            Show(step, fchown(File, geteuid(), getegid()));
        } else if (step == "fsync") {
            Show(step, fsync(File));
        } else if (step == "fdatasync") {
            Show(step, fdatasync(File));
        } else if (step == "rename") {
            const char* from = next();
            Show(step, renameat(Folder, from, Folder, next()));
        } else if (step == "renameat2") {
            const char* from = next();
            Show(step, renameat2(Folder, from, Folder, next(), RENAME_NOREPLACE));
        } else if (step == "unlink") {
            Show(step, unlinkat(Folder, next(), 0));
        } else if (step == "link") {
            const char* from = next();
            Show(step, linkat(Folder, from, Folder, next(), 0));
        } else if (step == "close") {
            Show(step, close(File));
        } else if (step == "closedir") {
            Show(step, close(Folder));
        } else if (step == "pid") {
            Show(step, getpid());
        } else if (step == "interruptible") {
            struct sigaction action {};
            action.sa_handler = OnInterrupt;
            sigemptyset(&action.sa_mask);
            Show(step, sigaction(SIGINT, &action, nullptr));
        } else {
            Print("unknown step " + step);
            return 2;
        }
    }
    return 0;
}
