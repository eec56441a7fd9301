// Folders on POSIX: a folder is a descriptor, opened with O_DIRECTORY; a
// subfolder is opened with openat from its parent's descriptor and
// O_NOFOLLOW, so only a folder itself is ever entered, and the walk never
// hands the system a path longer than the user's own text. A folder is
// listed through a copy of its descriptor (fdopendir takes the descriptor
// it is given), so that the stream and its buffer go at once and the
// folder's own descriptor stays for opening its subfolders.
#include "io/folders.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

std::string ReasonOf(int err) { return std::strerror(err); }

FolderIdentity IdentityOf(const struct stat& info) {
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The descriptor's identity; not Known when fstat fails.
FolderIdentity IdentityOf(int descriptor) {
    struct stat info;
    return fstat(descriptor, &info) == 0 ? IdentityOf(info) : FolderIdentity{};
}

// A link in a folder is taken where it names a file, or where what it
// names cannot be told (the check then says why).
EntryKind KindOfLink(int folder, const char* name) {
    struct stat info;
    if (fstatat(folder, name, &info, 0) != 0) return EntryKind::File;
    return S_ISREG(info.st_mode) ? EntryKind::File : EntryKind::Other;
}

EntryKind KindOf(int folder, const dirent& entry) {
    switch (entry.d_type) {
        case DT_DIR:
            return EntryKind::Folder;
        case DT_REG:
            return EntryKind::File;
        case DT_LNK:
            return KindOfLink(folder, entry.d_name);
        case DT_UNKNOWN:
            break;
        default:
            return EntryKind::Other;
    }
    // A file system that does not tell the kind in its listing.
    struct stat info;
    if (fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::File;
    if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
    if (S_ISREG(info.st_mode)) return EntryKind::File;
    return S_ISLNK(info.st_mode) ? KindOfLink(folder, entry.d_name) : EntryKind::Other;
}

int OpenFolderAtDescriptor(int parent, const char* path, int flags) {
    int descriptor;
    do descriptor = openat(parent, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

}  // namespace

std::string InSystemSpelling(const std::string& path) { return path; }

void NameBelowLiterally(const std::string&) {}

bool NameKeptAsItStands(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos;
}

bool MakeFolders(const std::string& path, std::string& reason) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    std::size_t end = path.find_last_not_of('/');
    std::size_t split = end == std::string::npos ? std::string::npos : path.rfind('/', end);
    // The folders above first; where one of them fails, so does this one,
    // and its own failure is the reason.
    if (split != std::string::npos && split > 0) {
        std::string ignored;
        MakeFolders(path.substr(0, split), ignored);
    }
    if (mkdir(path.c_str(), 0777) == 0) return true;
    int err = errno;
    if (err == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    reason = ReasonOf(err);
    return false;
}

bool SameFolder(const FolderIdentity& one, const FolderIdentity& other) {
    return one.Known && other.Known && one.Device == other.Device && one.Inode == other.Inode;
}

bool KindOfPath(const std::string& path, bool& folder, std::string& reason) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        reason = ReasonOf(errno);
        return false;
    }
    folder = S_ISDIR(info.st_mode);
    return true;
}

bool OpenFolderAt(const std::string& path, OpenFolder& folder, std::string& reason) {
    int descriptor = OpenFolderAtDescriptor(AT_FDCWD, path.c_str(), 0);
    if (descriptor < 0) {
        reason = ReasonOf(errno);
        return false;
    }
    folder.Descriptor = descriptor;
    folder.Identity = IdentityOf(descriptor);
    return true;
}

Opening OpenSubfolder(const OpenFolder& parent, const char* name, std::size_t pathLength, OpenFolder& folder,
                      std::string& reason) {
    // The shortest path of anything in it: its own, '/', one byte and the end.
    if (pathLength + 3 > PATH_MAX) {
        reason = ReasonOf(ENAMETOOLONG);
        return Opening::Failed;
    }
    int descriptor = OpenFolderAtDescriptor(parent.Descriptor, name, O_NOFOLLOW);
    if (descriptor < 0) {
        // ENOTDIR for a link or a file, ELOOP where a system says so of a link.
        if (errno == ENOTDIR || errno == ELOOP) return Opening::NotFolder;
        reason = ReasonOf(errno);
        return Opening::Failed;
    }
    folder.Descriptor = descriptor;
    folder.Identity = IdentityOf(descriptor);
    return Opening::Opened;
}

bool ListFolder(const OpenFolder& folder, const TakeEntry& take, std::string& reason) {
    int copy = fcntl(folder.Descriptor, F_DUPFD_CLOEXEC, 0);
    DIR* stream = copy < 0 ? nullptr : fdopendir(copy);
    if (stream == nullptr) {
        reason = ReasonOf(errno);
        if (copy >= 0) close(copy);
        return false;
    }
    bool whole = true;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) {
                reason = ReasonOf(errno);
                whole = false;
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        take(entry->d_name, KindOf(folder.Descriptor, *entry));
    }
    closedir(stream);
    return whole;
}

void CloseFolder(OpenFolder& folder) {
    if (folder.Descriptor >= 0) close(folder.Descriptor);
    folder.Descriptor = -1;
}

bool IsOpen(const OpenFolder& folder) { return folder.Descriptor >= 0; }

FolderIdentity FolderIdentityAt(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return IdentityOf(info);
}

std::int64_t FileLengthAt(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

int ProcessorsToRunOn() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int>(count) : 1;
}

namespace {

// The first character of the file at path: '1' for a rotational queue.
char FirstCharacter(const std::string& path) {
    int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) return '\0';
    char c = '\0';
    if (read(handle, &c, 1) != 1) c = '\0';
    close(handle);
    return c;
}

}  // namespace

bool OnRotationalDisk(const std::string& path) {
#ifdef __linux__
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    // A partition's block device has no queue of its own: its whole disk,
    // the folder above it in /sys, has.
    std::string device = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                         std::to_string(minor(info.st_dev));
    char c = FirstCharacter(device + "/queue/rotational");
    if (c == '\0') c = FirstCharacter(device + "/../queue/rotational");
    return c == '1';
#else
    (void)path;
    return false;
#endif
}

const char* NameRefusedBySystem(const std::string& name) {
    // NAME_MAX bytes: what the common file systems take for one name.
    return name.size() > NAME_MAX ? "it is longer than the file system takes" : nullptr;
}
