// The one table of error codes. Codes below 100 keep the meanings that users
// of copier tools know (2 file not found, 3 path not found, ...); 100 to 103
// are the record layer's own; 150 and up are device failures.
//
//   code  meaning                         errno
//   2     file not found                  ENOENT (the folder exists)
//   3     path not found                  ENOENT (a folder is missing), ENOTDIR,
//                                         ENAMETOOLONG, ELOOP
//   4     too many open files             EMFILE, ENFILE
//   5     access denied                   EACCES, EPERM, EISDIR, ETXTBSY,
//                                         EBADF (a write to a file opened for
//                                         reading only)
//   8     not enough memory               ENOMEM
//   25    seek error                      ESPIPE (a pipe or FIFO)
//   100   short read                      (fewer whole records arrived)
//   101   short write, disk full          ENOSPC, EDQUOT, EFBIG
//   102   no path                         (nothing assigned)
//   103   file not open                   (also a second close)
//   150   write-protected medium          EROFS when writing
//   152   drive not ready                 ENXIO, ENODEV
//   160   write fault                     EIO when writing
//   161   read fault                      EIO when reading
//   162   general failure                 every other errno
#include "io/error_codes.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// True when the folder part of path exists (or the path has none).
bool FolderExists(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return true;
    char folder[4096];
    std::size_t length = static_cast<std::size_t>(slash - path);
    if (length == 0) return true;  // the root folder
    if (length >= sizeof folder) return false;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    struct stat info;
    return stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int ErrorCode(int err, Direction direction, const char* path) {
    switch (err) {
        case ENOENT:
            return (path == nullptr || FolderExists(path)) ? 2 : 3;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
        case EBADF:
            return 5;
        case ENOMEM:
            return 8;
        case ESPIPE:
            return 25;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ShortWrite;
        case EROFS:
            return direction == Direction::Writing ? 150 : 5;
        case ENXIO:
        case ENODEV:
            return 152;
        case EIO:
            return direction == Direction::Writing ? 160 : 161;
        default:
            return 162;
    }
}
