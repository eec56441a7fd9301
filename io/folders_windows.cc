// Folders on Windows: a folder is its path, a subfolder its parent's path,
// a back slash and its name, and a listing FindFirstFileExW and
// FindNextFileW on the folder's path and "\*", every path handed to the
// system through Widen: a long one absolute under \\?\, and every name
// below a walked folder exactly as listed. Names are held as UTF-8, the
// system's UTF-16 converted, so the walk orders the same bytes as on POSIX.
// A folder's identity is its volume serial number and file index. Every
// failure is in the system's own words (FormatMessageW).
#include <windows.h>

#include <cwchar>
#include <string_view>

#include "io/error_codes.h"
#include "io/folders.h"
#include "io/system_path_windows.h"

namespace {

std::string ReasonOf(DWORD err) { return SystemMessage(err); }

FolderIdentity IdentityOf(const std::string& path) {
    HANDLE handle = CreateFileW(WidePath(path.c_str()), FILE_READ_ATTRIBUTES,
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

// A folder's path and a name below it, joined by one separator.
std::string Joined(const std::string& folder, const std::string& name) {
    bool ended = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    return folder + (ended ? "" : "\\") + name;
}

// The attributes at path; INVALID_FILE_ATTRIBUTES, with the error, when
// there is nothing the system can tell of.
DWORD AttributesAt(const std::string& path) { return GetFileAttributesW(WidePath(path.c_str())); }

bool IsFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The kind of a listed entry: a folder itself, a link to a folder (a
// junction or a symbolic link), or a file, a link to a file included.
EntryKind KindOf(const WIN32_FIND_DATAW& entry) {
    DWORD attributes = entry.dwFileAttributes;
    if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) return EntryKind::Hidden;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return EntryKind::File;
    return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? EntryKind::Other : EntryKind::Folder;
}

bool SameLetters(std::string_view name, std::string_view upper) {
    if (name.size() != upper.size()) return false;
    for (std::size_t k = 0; k < name.size(); k++) {
        char c = name[k] >= 'a' && name[k] <= 'z' ? static_cast<char>(name[k] - 'a' + 'A') : name[k];
        if (c != upper[k]) return false;
    }
    return true;
}

// True for the names Win32 takes for a device, whatever follows the first
// dot and whatever blanks stand before it.
bool IsDeviceName(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (SameLetters(base, device)) return true;
    // COM1 to COM9 and LPT1 to LPT9, and with the superscript digits 1, 2
    // and 3 (in UTF-8), which Windows takes for devices too.
    if (base.size() < 4 || !(SameLetters(base.substr(0, 3), "COM") || SameLetters(base.substr(0, 3), "LPT")))
        return false;
    std::string_view digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

std::string InSystemSpelling(const std::string& path) {
    std::string spelled = path;
    for (char& c : spelled)
        if (c == '/') c = '\\';
    return spelled;
}

bool NameKeptAsItStands(const std::string& name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return false;
    return !IsDeviceName(name);
}

bool MakeFolders(const std::string& path, std::string& reason) {
    DWORD attributes = AttributesAt(path);
    if (IsFolder(attributes)) return true;
    std::size_t end = path.find_last_not_of("\\/");
    std::size_t split = end == std::string::npos ? std::string::npos : path.find_last_of("\\/", end);
    // The folders above first; where one of them fails, so does this one,
    // and its own failure is the reason.
    if (split != std::string::npos && split > 0) {
        std::string ignored;
        MakeFolders(path.substr(0, split), ignored);
    }
    if (CreateDirectoryW(WidePath(path.c_str()), nullptr)) return true;
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && IsFolder(AttributesAt(path))) return true;
    reason = ReasonOf(err);
    return false;
}

bool SameFolder(const FolderIdentity& one, const FolderIdentity& other) {
    return one.Known && other.Known && one.Device == other.Device && one.Inode == other.Inode;
}

bool KindOfPath(const std::string& path, bool& folder, std::string& reason) {
    DWORD attributes = AttributesAt(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        reason = ReasonOf(GetLastError());
        return false;
    }
    folder = IsFolder(attributes);
    return true;
}

bool OpenFolderAt(const std::string& path, OpenFolder& folder, std::string& /*reason*/) {
    // A folder that cannot be read says so when it is listed.
    folder.Path = path;
    folder.Identity = IdentityOf(path);
    return true;
}

Opening OpenSubfolder(const OpenFolder& parent, const char* name, std::size_t /*pathLength*/,
                      OpenFolder& folder, std::string& reason) {
    std::string path = Joined(parent.Path, name);
    // The shortest path of anything in it, as the system is handed it:
    // its own, '\', one unit and the end.
    thread_local wchar_t wide[LongestPath];
    Widen(path.c_str(), wide);
    if (wcslen(wide) + 3 > LongestPath) {
        reason = ReasonOf(ERROR_FILENAME_EXCED_RANGE);
        return Opening::Failed;
    }
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        reason = ReasonOf(GetLastError());
        return Opening::Failed;
    }
    if (!IsFolder(attributes) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return Opening::NotFolder;
    folder.Path = path;
    folder.Identity = IdentityOf(path);
    return Opening::Opened;
}

bool ListFolder(const OpenFolder& folder, const TakeEntry& take, std::string& reason) {
    thread_local wchar_t pattern[LongestPath];
    Widen(Joined(folder.Path, "*").c_str(), pattern);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        // A drive's root folder that holds nothing lists not even "." and "..".
        if (err == ERROR_FILE_NOT_FOUND) return true;
        reason = ReasonOf(err);
        return false;
    }
    thread_local char name[MAX_PATH * 4];
    do {
        if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0)
            continue;
        if (WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, name, sizeof name, nullptr, nullptr) <= 0)
            continue;
        take(name, KindOf(entry));
    } while (FindNextFileW(search, &entry));
    DWORD err = GetLastError();
    FindClose(search);
    if (err == ERROR_NO_MORE_FILES) return true;
    reason = ReasonOf(err);
    return false;
}

void CloseFolder(OpenFolder& folder) { folder.Path.clear(); }

bool IsOpen(const OpenFolder& folder) { return !folder.Path.empty(); }

FolderIdentity FolderIdentityAt(const std::string& path) {
    if (!IsFolder(AttributesAt(path))) return {};
    return IdentityOf(path);
}

std::int64_t FileLengthAt(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(WidePath(path.c_str()), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    return static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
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
    if (IsDeviceName(name)) return "it is the name of a device";
    return nullptr;
}
