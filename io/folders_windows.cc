// Folders on Windows, with std::filesystem: a folder is its path, a
// subfolder the system's join of its parent's path and its name, and a
// listing a directory_iterator. Every name is held as UTF-8 (u8string), the
// system's UTF-16 names converted, so the walk orders the same bytes as on
// POSIX. A folder's identity is its volume serial number and file index.
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "io/folders.h"

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string TextOf(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

FolderIdentity IdentityOf(const fs::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info;
    FolderIdentity identity;
    if (GetFileInformationByHandle(handle, &info)) {
        identity.Known = true;
        identity.Device = info.dwVolumeSerialNumber;
        identity.Inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    }
    CloseHandle(handle);
    return identity;
}

}  // namespace

bool SameFolder(const FolderIdentity& one, const FolderIdentity& other) {
    return one.Known && other.Known && one.Device == other.Device && one.Inode == other.Inode;
}

bool KindOfPath(const std::string& path, bool& folder, std::string& reason) {
    std::error_code error;
    fs::file_status status = fs::status(PathOf(path), error);
    if (error) {
        reason = error.message();
        return false;
    }
    folder = fs::is_directory(status);
    return true;
}

bool OpenFolderAt(const std::string& path, OpenFolder& folder, std::string& /*reason*/) {
    // A folder that cannot be read says so when it is listed.
    folder.Path = path;
    folder.Identity = IdentityOf(PathOf(path));
    return true;
}

Opening OpenSubfolder(const OpenFolder& parent, const char* name, std::size_t /*pathLength*/,
                      OpenFolder& folder, std::string& /*reason*/) {
    fs::path path = PathOf(parent.Path) / PathOf(name);
    folder.Path = TextOf(path);
    folder.Identity = IdentityOf(path);
    return Opening::Opened;
}

bool ListFolder(const OpenFolder& folder, const TakeEntry& take, std::string& reason) {
    std::error_code error;
    fs::directory_iterator entries(PathOf(folder.Path), error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        std::error_code kindError;
        // symlink_status first: a link to a folder is passed over, a link to
        // a file is taken as the file it names.
        fs::file_status own = entry.symlink_status(kindError);
        fs::file_status target = fs::is_symlink(own) ? entry.status(kindError) : own;
        std::string name = TextOf(entry.path().filename());
        if (fs::is_directory(own))
            take(name.c_str(), EntryKind::Folder);
        else if (fs::is_regular_file(target) || kindError)
            take(name.c_str(), EntryKind::File);
        else
            take(name.c_str(), EntryKind::Other);
    }
    if (!error) return true;
    reason = error.message();
    return false;
}

void CloseFolder(OpenFolder& folder) { folder.Path.clear(); }

bool IsOpen(const OpenFolder& folder) { return !folder.Path.empty(); }

FolderIdentity FolderIdentityAt(const std::string& path) {
    std::error_code error;
    if (!fs::is_directory(PathOf(path), error)) return {};
    return IdentityOf(PathOf(path));
}

std::int64_t FileLengthAt(const std::string& path) {
    std::error_code error;
    std::uintmax_t size = fs::file_size(PathOf(path), error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

int ProcessorsToRunOn() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        for (; process != 0; process &= process - 1) count++;
        return count;
    }
    return 1;
}

// The seek penalty query is not there on Windows 7, which the build
// targets: the processors' count stands.
bool OnRotationalDisk(const std::string&) { return false; }

const char* NameRefusedBySystem(const std::string& name) {
    // 255 UTF-16 units at most; a UTF-8 byte never stands for more than one.
    int units = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    if (units > 255) return "it is longer than the file system takes";
    if (name.find_first_of("<>:\"|?*") != std::string::npos) return "it holds a character Windows refuses";
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return "it ends in a dot or a blank";
    // A device's name, with any extension, in any case: CON, PRN, AUX, NUL,
    // COM1 to COM9, LPT1 to LPT9 (and their superscript digits).
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
        return "it is the name of a device";
    if (stem.size() >= 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0)) {
        std::string digit = stem.substr(3);
        if ((digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
            digit == "\xC2\xB3")
            return "it is the name of a device";
    }
    return nullptr;
}
