// Shuts down the file system that holds PATH as a power cut would stop it:
// the journal is written, the data still in memory is dropped, and every
// later call on the file system fails until it is mounted again. The
// ext4 shutdown call (EXT4_IOC_SHUTDOWN, which XFS knows by the same number)
// with EXT4_GOING_FLAGS_LOGFLUSH. Ends with 0, or 1 and the reason.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr unsigned long Shutdown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t WriteTheJournal = 1;  // EXT4_GOING_FLAGS_LOGFLUSH

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shut_down PATH\n");
        return 2;
    }
    int handle = open(argv[1], O_RDONLY | O_CLOEXEC);
    std::uint32_t flags = WriteTheJournal;
    if (handle < 0 || ioctl(handle, Shutdown, &flags) != 0) {
        std::fprintf(stderr, "shut_down: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    close(handle);
    return 0;
}
