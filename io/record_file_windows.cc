// Record files on Windows: CreateFileW, ReadFile, WriteFile,
// SetFilePointerEx, SetEndOfFile, GetFileSizeEx and LockFileEx, with the
// path converted from the program's UTF-8 to UTF-16 where it is handed to
// the system. A file is known by its volume serial number and file index,
// as POSIX knows it by device and inode. The layer has no buffer of its own;
// it remembers only the byte position, so that a seek to where the file
// already stands costs no system call.
//
// Every file is opened sharing reading, writing and deleting with other
// programs, as files are on POSIX; two runs keep from writing one file at
// once by the exclusive lock of its whole length, which Windows enforces
// on every other handle. A program that holds a file without sharing it, or
// locked, keeps the run from it: "File is in use by another program!".
//
// A destination's new file is made with the right to delete it and marked
// for deletion (its delete disposition) until just before it takes its
// name: no program that would keep it from being renamed or removed may
// open it meanwhile, and the system removes it with the last handle when
// the process ends in any way. The move is tried again for about a second
// while another program holds a file.
//
// Paths reach the system through Widen (io/system_path_windows.h): a long
// one absolute under the \\?\ prefix, under which Windows takes paths of
// up to 32,767 units from Windows 7 on, and a walked one so always; every
// message shows it as it was typed or walked.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <initializer_list>

#include "io/console.h"
#include "io/error_codes.h"
#include "io/record_file.h"
#include "io/record_file_core.h"
#include "io/run_error.h"
#include "io/system_path_windows.h"

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
HANDLE OpenPath(const char* path, DWORD access, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(WidePath(path), access, ShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}


// Stops with the code of the system's error err, and its reason.
[[noreturn]] void Fail(const RecordFile& file, DWORD err, Direction direction,
                       Operation operation, std::int64_t record) {
    RunError(ErrorCode(static_cast<int>(err), direction), operation, record, file.Path,
             SystemMessage(err));
}

// The errors of a file that another program holds: opened without sharing
// what is asked, or locked.
bool InUse(DWORD err) { return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION; }

BY_HANDLE_FILE_INFORMATION InformationOf(const RecordFile& file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.Handle, &info))
        Fail(file, GetLastError(), Direction::Reading, Operation::Length, CurrentRecord(file));
    return info;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

// True when the file or folder at path is the one whose information is given.
bool PathNames(const char* path, const BY_HANDLE_FILE_INFORMATION& info) {
    // No access asked for, and folders allowed: only the file's identity is read.
    HANDLE handle = OpenPath(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION named;
    bool same = GetFileType(handle) == FILE_TYPE_DISK &&
                GetFileInformationByHandle(handle, &named) && SameFile(named, info);
    CloseHandle(handle);
    return same;
}

std::int64_t Join(DWORD high, DWORD low) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << 32 | low);
}

// A pipe or a console has no position: seeking it is refused as on POSIX.
bool Seekable(const RecordFile& file) { return GetFileType(file.Handle) == FILE_TYPE_DISK; }

void SetPosition(const RecordFile& file, std::int64_t target, Operation operation,
                 std::int64_t record) {
    LARGE_INTEGER at;
    at.QuadPart = target;
    if (!Seekable(file)) Fail(file, ERROR_SEEK_ON_DEVICE, Direction::Reading, operation, record);
    if (!SetFilePointerEx(file.Handle, at, nullptr, FILE_BEGIN))
        Fail(file, GetLastError(), Direction::Reading, operation, record);
}

// One ReadFile of size bytes into bytes, at offset when one is given (the
// system's position then moves past what was read). The end of the data,
// also of a pipe whose writer has gone, is a read of no bytes.
DWORD ReadOnce(RecordFile& file, void* bytes, std::size_t size, const std::int64_t* offset,
               std::int64_t record) {
    OVERLAPPED at{};
    if (offset != nullptr) {
        at.Offset = static_cast<DWORD>(*offset);
        at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
    }
    DWORD got = 0;
    if (!ReadFile(file.Handle, bytes, static_cast<DWORD>(size), &got,
                  offset != nullptr ? &at : nullptr)) {
        DWORD err = GetLastError();
        if (err != ERROR_HANDLE_EOF && err != ERROR_BROKEN_PIPE)
            Fail(file, err, Direction::Reading, Operation::Read, record);
        got = 0;
    }
    return got;
}

DWORD WriteOnce(RecordFile& file, const void* bytes, std::size_t size, std::int64_t record) {
    DWORD put = 0;
    if (!WriteFile(file.Handle, bytes, static_cast<DWORD>(size), &put, nullptr))
        Fail(file, GetLastError(), Direction::Writing, Operation::Write, record);
    return put;
}

void CloseQuietly(RecordFile& file) {
    if (file.State == FileState::Open) CloseHandle(file.Handle);
    file.Handle = NoHandle;
    file.Locked = false;
}

// A wide path back to UTF-8, into a buffer of ReplacementNameLength bytes.
bool Narrow(const wchar_t* wide, char* path) {
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, path, ReplacementNameLength, nullptr,
                               nullptr) > 0;
}

// Which file the handle is, its length and its two times; Exists is false
// when the system cannot tell.
FileIdentity IdentityOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return {};
    return {true,
            info.dwVolumeSerialNumber,
            static_cast<std::uint64_t>(Join(info.nFileIndexHigh, info.nFileIndexLow)),
            Join(info.nFileSizeHigh, info.nFileSizeLow),
            basic.LastWriteTime.QuadPart,
            basic.ChangeTime.QuadPart};
}

// What the path names now, or nothing.
FileIdentity IdentityAt(const char* path) {
    HANDLE handle = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return {};
    FileIdentity identity = GetFileType(handle) == FILE_TYPE_DISK ? IdentityOf(handle) : FileIdentity{};
    CloseHandle(handle);
    return identity;
}

// The destination whose new file is made and not renamed yet: the one the
// end of the program removes.
RecordFile* volatile Unfinished = nullptr;

// The open file that a replacement is to take the name of (the image a
// report trims). Windows moves no file over one that is open, so its handle
// is let go for the move and taken again afterwards, on the new file.
RecordFile* OpenOriginal = nullptr;

void LetGoOfOriginal() {
    if (OpenOriginal == nullptr) return;
    CloseHandle(OpenOriginal->Handle);
    OpenOriginal->Handle = INVALID_HANDLE_VALUE;
    OpenOriginal->Locked = false;
}

// A handle that cannot be had again stays invalid: its close then fails,
// which loses nothing, as nothing was written through it.
void TakeOriginalAgain() {
    if (OpenOriginal == nullptr) return;
    OpenOriginal->Handle = OpenPath(OpenOriginal->Path, GENERIC_READ, OPEN_EXISTING);
    OpenOriginal->ReadOnly = true;
    OpenOriginal = nullptr;
}

// Keeps the old file's handle, locked, while the new file is written;
// false, with the handle closed, when another program holds the lock.
bool GuardOldFile(RecordFile& file, HANDLE old) {
    OVERLAPPED whole{};
    if (!LockFileEx(old, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
        DWORD err = GetLastError();
        // ERROR_NOT_SUPPORTED and the like: a file system that cannot lock.
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
            CloseHandle(old);
            return false;
        }
    }
    file.Guard = old;
    file.Replaced = IdentityOf(old);
    return true;
}

// The full path of the name the result takes (the target of a link, which
// stays a link), into FinalName: that of old, the file the name holds, or
// of the path when it holds none.
void FindNames(RecordFile& file, HANDLE old) {
    thread_local wchar_t wide[LongestPath], full[LongestPath];
    DWORD length;
    if (old != NoHandle) {
        length = GetFinalPathNameByHandleW(old, full, LongestPath, VOLUME_NAME_DOS);
    } else {
        Widen(file.Path, wide);
        length = GetFullPathNameW(wide, LongestPath, full, nullptr);
    }
    if (length == 0 || length >= LongestPath)
        Fail(file, length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE, Direction::Writing,
             Operation::Create, 0);
    if (!Narrow(full, file.FinalName))
        Fail(file, ERROR_FILENAME_EXCED_RANGE, Direction::Writing, Operation::Create, 0);
}

// Six letters or digits that no other run is likely to pick.
void RandomPart(char* into) {
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    unsigned long long mixed = static_cast<unsigned long long>(now.QuadPart) * 6364136223846793005ull ^
                               GetCurrentProcessId();
    for (int k = 0; k < 6; k++) {
        mixed = mixed * 6364136223846793005ull + 1442695040888963407ull;
        into[k] = Letters[(mixed >> 33) % (sizeof Letters - 1)];
    }
    into[6] = '\0';
}

// Sets or clears the delete disposition of the open file: while it is
// set, the file goes when its last handle closes, whoever holds that
// handle, and no one may open it anew. Unlike FILE_FLAG_DELETE_ON_CLOSE it
// can be cleared. False where the file system refuses it.
bool MarkForDeletion(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Makes the new file beside the final name, exclusively, as ".NAME.XXXXXX":
// hidden by its dot on POSIX and named after its destination everywhere. A
// failure names the folder, which is what refused it.
void MakeNewFile(RecordFile& file) {
    const char* slash = std::strrchr(file.FinalName, '\\');
    std::size_t folder = slash == nullptr ? 0 : static_cast<std::size_t>(slash - file.FinalName) + 1;
    std::memcpy(file.FolderName, file.FinalName, folder > 0 ? folder - 1 : 0);
    file.FolderName[folder > 0 ? folder - 1 : 0] = '\0';
    const char* name = file.FinalName + folder;
    std::size_t kept = std::strlen(name);
    if (kept > 200) kept = 200;
    if (folder + kept + 9 >= ReplacementNameLength)
        Fail(file, ERROR_FILENAME_EXCED_RANGE, Direction::Writing, Operation::Create, 0);
    thread_local wchar_t wide[LongestPath];
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD err = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE && err == ERROR_FILE_EXISTS;
         attempt++) {
        std::memcpy(file.NewName, file.FinalName, folder);
        file.NewName[folder] = '.';
        std::memcpy(file.NewName + folder + 1, name, kept);
        file.NewName[folder + 1 + kept] = '.';
        RandomPart(file.NewName + folder + kept + 2);
        Widen(file.NewName, wide);
        handle = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE | DELETE, ShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) err = GetLastError();
    }
    // Gone when its last handle closes, until it is to take its name: a
    // kill, a closed window or a program that holds it meanwhile leaves
    // nothing behind. A file system without the disposition is written
    // without; the end of the run removes the file there.
    if (handle != INVALID_HANDLE_VALUE) MarkForDeletion(handle, true);
    if (handle == INVALID_HANDLE_VALUE) {
        if (file.Guard != NoHandle) CloseHandle(file.Guard);
        file.Guard = NoHandle;
        RunError(ErrorCode(static_cast<int>(err), Direction::Writing), Operation::Create, 0,
                 file.FolderName, SystemMessage(err));
    }
    SetOpen(file, handle, false);
    file.Replacing = true;
    Unfinished = &file;
}

// The replacement is over: the old file is let go.
void EndReplacement(RecordFile& file) {
    file.Replacing = false;
    if (file.Guard != NoHandle) CloseHandle(file.Guard);
    file.Guard = NoHandle;
}

// Lets go of a new file that is not to take its name: marked for deletion
// and closed, it goes as soon as no other program holds it either. True
// when it is gone at once; false, named on standard error, when another
// program still holds it: it goes when that program lets go, or, where
// that program keeps it from being deleted at all, stays.
bool GiveUpNewFile(RecordFile& file) {
    bool ours = Unfinished == &file;
    if (ours) Unfinished = nullptr;
    bool marked = false;
    if (file.Handle != NoHandle) {
        marked = MarkForDeletion(file.Handle, true);
        CloseHandle(file.Handle);
    } else if (ours) {
        // The new file was let go for ReplaceFileW: held again to be deleted.
        HANDLE again = CreateFileW(WidePath(file.NewName), DELETE, ShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
        if (again != INVALID_HANDLE_VALUE) {
            marked = MarkForDeletion(again, true);
            CloseHandle(again);
        }
    }
    file.Handle = NoHandle;
    file.State = FileState::Closed;
    // Only the run's own file is removed by its name.
    if (ours && !marked) marked = DeleteFileW(WidePath(file.NewName));
    EndReplacement(file);
    if (!ours) return true;
    // A file whose deletion waits for another program's handle is still
    // listed, and cannot be opened (access denied).
    DWORD attributes = GetFileAttributesW(WidePath(file.NewName));
    bool gone = attributes == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_ACCESS_DENIED;
    if (!gone)
        TellFailure(file.NewName, marked ? "held by another program: removed once it lets go"
                                         : "held by another program: not removed");
    return gone;
}

// What Windows keeps on a replaced file, set on the new file before the
// move, for where ReplaceFileW cannot keep it: the attributes (the
// read-only one only after the move, as a read-only file may not be
// marked for deletion). Returns the attributes the result is to have; 0
// for a new name.
DWORD KeepAttributes(RecordFile& file) {
    // The old file is the guarded one, or the image a report trims.
    HANDLE replaced = file.Guard != NoHandle ? file.Guard : OpenOriginal != nullptr ? OpenOriginal->Handle : NoHandle;
    BY_HANDLE_FILE_INFORMATION old;
    if (replaced == NoHandle || !GetFileInformationByHandle(replaced, &old)) return 0;
    constexpr DWORD Kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = old.dwFileAttributes & Kept;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    if (basic.FileAttributes != FILE_ATTRIBUTE_NORMAL) basic.FileAttributes &= ~FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file.Handle, FileBasicInfo, &basic, sizeof basic);
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// The errors of a move that another program may end by letting go of a
// file: a scanner or a backup client that holds it for a moment.
bool PassingError(DWORD err) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_ACCESS_DENIED;
}

constexpr int MoveAttempts = 10;         // tries of the move, over about a second
constexpr DWORD MoveRetryWait = 100;     // milliseconds between two of them

// One move of the new file to the final name: over an existing file with
// ReplaceFileW, which keeps the replaced file's attributes, ACL, streams
// and creation time; where it cannot (a read-only file it refuses, a file
// system without it), or to a new name, with MoveFileExW. The new file
// stays open (its handle shares everything) but for ReplaceFileW, which
// opens it without sharing. The system's error, or ERROR_SUCCESS.
// The new file is closed (no handle) after a ReplaceFileW that took the name.
DWORD MoveOnce(RecordFile& file, DWORD kept, const wchar_t* from, const wchar_t* to) {
    if (file.Replaced.Exists && !(kept & FILE_ATTRIBUTE_READONLY)) {
        if (file.Handle != NoHandle) CloseHandle(file.Handle);
        file.Handle = NoHandle;
        if (ReplaceFileW(to, from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                         nullptr, nullptr)) {
            file.Handle = NoHandle;
            return ERROR_SUCCESS;
        }
        DWORD err = GetLastError();
        // The new file is held again, before anything else may hold it; a
        // program that holds it already keeps it unheld until a later try.
        file.Handle = CreateFileW(from, GENERIC_READ | GENERIC_WRITE | DELETE, ShareAll, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file.Handle == INVALID_HANDLE_VALUE) {
            DWORD held = GetLastError();
            file.Handle = NoHandle;
            return PassingError(err) ? err : held;
        }
        if (PassingError(err)) return err;
    }
    // A read-only destination is let be replaced; the result takes the
    // attribute after the move.
    if (file.Replaced.Exists && (kept & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(to, kept & ~FILE_ATTRIBUTE_READONLY);
    DWORD flags = MOVEFILE_WRITE_THROUGH | (file.Replaced.Exists ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(from, to, flags)) return ERROR_SUCCESS;
    DWORD err = GetLastError();
    if (file.Replaced.Exists && (kept & FILE_ATTRIBUTE_READONLY)) SetFileAttributesW(to, kept);
    return err;
}

// The move, tried again while another program holds one of the files, for
// about a second. The system's error of the last try, or ERROR_SUCCESS.
DWORD MoveWithRetries(RecordFile& file, DWORD kept) {
    thread_local wchar_t from[LongestPath], to[LongestPath];
    Widen(file.NewName, from);
    Widen(file.FinalName, to);
    DWORD err = ERROR_SUCCESS;
    for (int attempt = 0; attempt < MoveAttempts; attempt++) {
        if (attempt > 0) Sleep(MoveRetryWait);
        err = MoveOnce(file, kept, from, to);
        if (err == ERROR_SUCCESS || !PassingError(err)) break;
    }
    return err;
}

}  // namespace

const char* FullDiskReason(const RecordFile& file) {
    // A pipe, the console or a device has no volume of its own to be full.
    if (!Seekable(file)) return nullptr;
    // The free space of the volume the file is on, by the file's own path.
    wchar_t folder[LongestPath];
    DWORD length = GetFinalPathNameByHandleW(file.Handle, folder, LongestPath, 0);
    if (length == 0 || length >= LongestPath) return nullptr;
    for (DWORD k = length; k > 0; k--)
        if (folder[k - 1] == L'\\') {
            folder[k] = L'\0';
            break;
        }
    ULARGE_INTEGER free;
    if (!GetDiskFreeSpaceExW(folder, &free, nullptr, nullptr) || free.QuadPart != 0)
        return nullptr;
    return SystemMessage(ERROR_DISK_FULL);
}

int OpenExisting(RecordFile& file) {
    CloseQuietly(file);
    file.State = file.Path == nullptr ? FileState::Unassigned : FileState::Closed;
    file.SystemError = 0;
    if (file.Path == nullptr) return NoPath;

    // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS: access denied.
    HANDLE handle = OpenPath(file.Path, GENERIC_READ, OPEN_EXISTING);
    DWORD err = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    // A file that another run or program has locked whole would fail the
    // first read; it is in use, as one opened without sharing is. Only a
    // lock of the file's first byte is asked after, and let go at once.
    OVERLAPPED first{};
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK) {
        if (LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first))
            UnlockFileEx(handle, 0, 1, 0, &first);
        else if (GetLastError() == ERROR_LOCK_VIOLATION)
            err = ERROR_LOCK_VIOLATION;
    }
    if (err != ERROR_SUCCESS) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        file.SystemError = static_cast<int>(err);
        return ErrorCode(static_cast<int>(err), Direction::Reading);
    }
    SetOpen(file, handle, true);
    return 0;
}

const char* OpenFailureReason(const RecordFile& file) {
    return file.SystemError != 0 ? SystemMessage(static_cast<DWORD>(file.SystemError)) : "";
}

bool HeldByAnotherProgram(const RecordFile& file) {
    return InUse(static_cast<DWORD>(file.SystemError));
}

bool ReopenForWriting(RecordFile& file) {
    // A destination is open for writing from its creation; another file put
    // over its name since then must not be taken for it.
    if (!file.ReadOnly) return file.Replacing || NamesOpenFile(file, file.Path);
    // The cut copy is to be renamed over the file, which the rename deletes:
    // that is asked now, so that a program holding the file without sharing
    // its deletion is seen before anything is copied, and kept out after.
    HANDLE handle = OpenPath(file.Path, GENERIC_READ | GENERIC_WRITE | DELETE, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (!InUse(err)) Fail(file, err, Direction::Writing, Operation::Open, 0);
        file.SystemError = static_cast<int>(err);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION reported = InformationOf(file), named;
    if (!GetFileInformationByHandle(handle, &named) || !SameFile(named, reported)) {
        CloseHandle(handle);
        return false;
    }
    CloseHandle(file.Handle);
    SetOpen(file, handle, false);
    return true;
}

bool CreateEmpty(RecordFile& file) {
    CloseQuietly(file);
    if (file.Path == nullptr) RunError(NoPath, Operation::Create, 0);
    file.State = FileState::Closed;
    file.Replacing = false;
    file.Replaced = {};

    // The old file is opened for writing, which it must allow, and locked;
    // nothing of it is changed.
    HANDLE old = OpenPath(file.Path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    DWORD err = old == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (InUse(err)) return false;
    if (old == INVALID_HANDLE_VALUE && err != ERROR_FILE_NOT_FOUND)
        Fail(file, err, Direction::Writing, Operation::Create, 0);
    if (old != INVALID_HANDLE_VALUE && GetFileType(old) != FILE_TYPE_DISK) {
        // A device, a pipe or a console is written itself, as it stands.
        SetOpen(file, old, false);
        return true;
    }
    if (old != INVALID_HANDLE_VALUE) {
        // The result is to be renamed over the old file, which the rename
        // deletes: a program holding it without sharing its deletion (as a
        // file opened by fopen is held) would refuse that only at the end of
        // the conversion. The deletion is asked for now, and the handle that
        // holds it keeps such a program out until the rename.
        HANDLE guard = ReOpenFile(old, GENERIC_READ | GENERIC_WRITE | DELETE, ShareAll, 0);
        err = guard == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        CloseHandle(old);
        if (InUse(err)) return false;
        if (guard == INVALID_HANDLE_VALUE) Fail(file, err, Direction::Writing, Operation::Create, 0);
        old = guard;
    }
    if (old != INVALID_HANDLE_VALUE && !GuardOldFile(file, old)) return false;
    FindNames(file, file.Guard);
    MakeNewFile(file);
    return true;
}

void MakeReplacement(RecordFile& file, RecordFile& original) {
    CloseQuietly(file);
    OpenOriginal = &original;
    file.Path = original.Path;
    file.State = FileState::Closed;
    file.Replacing = false;
    file.Replaced = IdentityOf(original.Handle);
    FindNames(file, original.Handle);
    MakeNewFile(file);
}

bool TakeDestinationName(RecordFile& file) {
    if (!file.Replacing) {
        CloseHandleOf(file);
        return true;
    }
    BY_HANDLE_FILE_INFORMATION written = InformationOf(file);
    // The bytes on the disk before the name is taken: a power cut after the
    // move finds them under it. A failure stops as a failed write does.
    if (!FlushFileBuffers(file.Handle))
        Fail(file, GetLastError(), Direction::Writing, Operation::Close, 0);
    file.State = FileState::Closed;
    file.Locked = false;

    if (!SameState(IdentityAt(file.FinalName), file.Replaced)) {
        GiveUpNewFile(file);
        return false;
    }
    // Only now may the new file be looked at by its name, and kept.
    MarkForDeletion(file.Handle, false);
    FileIdentity mine = IdentityAt(file.NewName);
    bool ours = mine.Exists && mine.Device == written.dwVolumeSerialNumber &&
                mine.Inode == static_cast<std::uint64_t>(Join(written.nFileIndexHigh, written.nFileIndexLow));
    if (!ours) {
        // The new name is left alone only where another file has taken it.
        if (mine.Exists) Unfinished = nullptr;
        GiveUpNewFile(file);
        return false;
    }
    DWORD kept = KeepAttributes(file);
    // The old file's handle would keep the name from being replaced.
    EndReplacement(file);
    LetGoOfOriginal();
    DWORD err = MoveWithRetries(file, kept);
    TakeOriginalAgain();
    if (err != ERROR_SUCCESS) {
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
            GiveUpNewFile(file);
            return false;
        }
        const char* left = GiveUpNewFile(file) ? file.Path : file.NewName;
        RunError(ErrorCode(static_cast<int>(err), Direction::Writing), Operation::Replace, 0, left,
                 SystemMessage(err));
    }
    Unfinished = nullptr;
    HANDLE handle = file.Handle;
    file.Handle = NoHandle;
    // A close may be where a network file system reports a failed write
    // (ReplaceFileW has closed it already).
    if (handle != NoHandle && !CloseHandle(handle))
        Fail(file, GetLastError(), Direction::Writing, Operation::Close, 0);
    if (kept & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(WidePath(file.FinalName), kept);
    return true;
}

void DiscardUnfinishedResult() {
    RecordFile* file = Unfinished;
    if (file == nullptr) return;
    Unfinished = nullptr;
    thread_local wchar_t name[LongestPath];
    Widen(file->NewName, name);
    DeleteFileW(name);
}

void AbandonFile(RecordFile& file) {
    CloseQuietly(file);
    if (file.State == FileState::Open) file.State = FileState::Closed;
    if (Unfinished == &file) DiscardUnfinishedResult();
    EndReplacement(file);
}

bool LockHandle(RecordFile& file) {
    if (file.Locked || !IsRegularHandle(file)) return true;
    OVERLAPPED whole{};
    if (LockFileEx(file.Handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole)) {
        file.Locked = true;
        return true;
    }
    // ERROR_NOT_SUPPORTED and the like: a file system that cannot lock.
    DWORD err = GetLastError();
    return err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING;
}

// A device, a pipe or the console is no file that could be changed or put
// in another's place (and the system tells no identity of one): nothing is
// noted of it, and nothing is found changed.
FileIdentity IdentityNow(RecordFile& file) {
    if (!IsRegularHandle(file)) return {};
    FileIdentity now = IdentityOf(file.Handle);
    if (!now.Exists)
        Fail(file, GetLastError(), Direction::Reading, Operation::Length, CurrentRecord(file));
    return now;
}

FileIdentity RegularFileNamed(const char* path) { return IdentityAt(path); }

FileIdentity IdentityOfPath(const char* path) { return IdentityAt(path); }

bool IsRegularHandle(RecordFile& file) {
    if (GetFileType(file.Handle) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file.Handle, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::int64_t LengthOf(RecordFile& file) {
    LARGE_INTEGER size;
    if (GetFileSizeEx(file.Handle, &size)) return size.QuadPart;
    // A pipe or a console has no length: nothing of it is a whole record.
    if (!Seekable(file)) return 0;
    // A device reports no size of its own: its end is where a seek gets to.
    LARGE_INTEGER none{}, end;
    if (!SetFilePointerEx(file.Handle, none, &end, FILE_END))
        Fail(file, GetLastError(), Direction::Reading, Operation::Length, CurrentRecord(file));
    SetPosition(file, file.Position, Operation::Length, CurrentRecord(file));
    return end.QuadPart;
}

void MoveTo(RecordFile& file, std::int64_t target, Operation operation, std::int64_t record) {
    SetPosition(file, target, operation, record);
}

std::size_t ReadSome(RecordFile& file, std::uint8_t* bytes, std::size_t size) {
    return ReadOnce(file, bytes, size, nullptr, CurrentRecord(file));
}

// Windows scatters a read into pieces only for unbuffered, overlapped files
// of whole pages, so each call reads the first piece left, positioned.
std::size_t ReadPiecesSome(RecordFile& file, const Piece* pieces, int used, std::int64_t at) {
    std::int64_t record = at / RecordSize;
    if (!Seekable(file))
        Fail(file, ERROR_SEEK_ON_DEVICE, Direction::Reading, Operation::Read, record);
    if (used == 0) return 0;
    DWORD got = ReadOnce(file, pieces[0].Bytes, pieces[0].Size, &at, record);
    // A positioned read moves the system's position; it goes back to the
    // file's after the last read of the pieces: the end of the data, or the
    // last piece read whole.
    if (got == 0 || (used == 1 && got == pieces[0].Size))
        SetPosition(file, file.Position, Operation::Read, record);
    return got;
}

std::size_t WriteSome(RecordFile& file, const std::uint8_t* bytes, std::size_t size) {
    return WriteOnce(file, bytes, size, CurrentRecord(file));
}

// Each call writes the first piece left, for the reason ReadPiecesSome gives.
std::size_t WritePiecesSome(RecordFile& file, const Piece* pieces, int used) {
    if (used == 0) return 0;
    return WriteOnce(file, pieces[0].Bytes, pieces[0].Size, CurrentRecord(file));
}

void ReserveOnDisk(RecordFile& file, std::int64_t bytes) {
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.QuadPart = bytes;
    if (SetFileInformationByHandle(file.Handle, FileAllocationInfo, &room, sizeof room)) return;
    // A file system that cannot reserve is written without.
    DWORD err = GetLastError();
    if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL)
        Fail(file, err, Direction::Writing, Operation::Write, 0);
}

void CutAtPosition(RecordFile& file) {
    // SetEndOfFile cuts at the system's position, which is the file's.
    if (!SetEndOfFile(file.Handle))
        Fail(file, GetLastError(), Direction::Writing, Operation::Truncate, CurrentRecord(file));
}

void CloseHandleOf(RecordFile& file) {
    file.State = FileState::Closed;
    HANDLE handle = file.Handle;
    file.Handle = NoHandle;
    file.Locked = false;
    if (file.Replacing) {
        // A result that never took its name is not kept.
        CloseHandle(handle);
        DiscardUnfinishedResult();
        EndReplacement(file);
        return;
    }
    // Nothing was written through a file that was only read (an image whose
    // trim went into a new file, too), so its failing close loses nothing.
    if (!CloseHandle(handle) && file.Written)
        Fail(file, GetLastError(), Direction::Writing, Operation::Close, 0);
}

bool NamesOpenFile(const RecordFile& file, const char* path) {
    BY_HANDLE_FILE_INFORMATION open;
    if (file.State != FileState::Open || !GetFileInformationByHandle(file.Handle, &open))
        return false;
    return PathNames(path, open);
}

bool MayNameOpenFile(const RecordFile& file, const char* path) {
    if (file.State != FileState::Open) return false;
    FileIdentity open = IdentityOf(file.Handle), named = IdentityAt(path);
    if (!open.Exists || !named.Exists) return false;
    bool sameTimes = open.Size == named.Size && open.Modified == named.Modified;
    return open.Inode == named.Inode || sameTimes;
}

// The identity of the file a standard handle writes to. A handle opened for
// writing only may not read the file's attributes; the file opened anew
// through it may.
bool StreamFile(HANDLE stream, BY_HANDLE_FILE_INFORMATION& info) {
    if (GetFileInformationByHandle(stream, &info)) return true;
    HANDLE again = ReOpenFile(stream, FILE_READ_ATTRIBUTES, ShareAll, 0);
    if (again == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(again, &info);
    CloseHandle(again);
    return known;
}

bool NamesConsoleOutput(const char* path) {
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE stream = GetStdHandle(which);
        BY_HANDLE_FILE_INFORMATION info;
        // A console, a pipe or the NUL device may be shared; only a file is refused.
        if (stream != nullptr && stream != INVALID_HANDLE_VALUE &&
            GetFileType(stream) == FILE_TYPE_DISK && StreamFile(stream, info) &&
            PathNames(path, info))
            return true;
    }
    return false;
}

bool IsDanglingLink(const char* path) {
    DWORD attributes = GetFileAttributesW(WidePath(path));
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // Opened through the link: its target is missing when that fails so.
    HANDLE target = OpenPath(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (target != INVALID_HANDLE_VALUE) {
        CloseHandle(target);
        return false;
    }
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

namespace {

// True when the path, as typed, names a device on purpose: NUL or CON
// alone, in any case, or a path into the device space.
bool DeviceOnPurpose(const char* path) {
    if ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') &&
        path[2] == '.' && (path[3] == '\\' || path[3] == '/'))
        return true;
    for (const char* name : {"NUL", "CON"}) {
        int k = 0;
        while (name[k] != '\0' && (path[k] & ~0x20) == name[k]) k++;
        if (name[k] == '\0' && path[k] == '\0') return true;
    }
    return false;
}

}  // namespace

bool NamesDeviceAsFile(const char* path) {
    if (DeviceOnPurpose(path)) return false;
    // The system's own rule first, which opens nothing: a name it takes for a
    // device (nul.bin, sub\aux.smd, COM1.smd up to Windows 10) becomes a path
    // into the device space when made absolute.
    thread_local wchar_t wide[LongestPath], full[LongestPath];
    Widen(path, wide);
    if (wide[0] == L'\0') return false;
    DWORD length = GetFullPathNameW(wide, LongestPath, full, nullptr);
    if (length > 0 && length < LongestPath && StartsWith(full, L"\\\\.\\")) return true;
    // Whatever else the path opens that is no disk file. No access is asked
    // for: only the kind of the file is read.
    HANDLE handle = OpenPath(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool device = GetFileType(handle) != FILE_TYPE_DISK;
    CloseHandle(handle);
    return device;
}

bool ReadWholeFile(const char* path, std::size_t most, std::string& text, std::string& error) {
    text.clear();
    HANDLE handle = OpenPath(path, GENERIC_READ, OPEN_EXISTING);
    DWORD err = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    // A disk file is read into a buffer of its length; whatever else (a
    // pipe, a file that grows meanwhile) in pieces after it.
    LARGE_INTEGER length{};
    if (err == ERROR_SUCCESS && GetFileType(handle) == FILE_TYPE_DISK &&
        GetFileSizeEx(handle, &length)) {
        if (static_cast<std::uint64_t>(length.QuadPart) > most) err = ERROR_FILE_TOO_LARGE;
        else text.resize(static_cast<std::size_t>(length.QuadPart));
    }
    std::size_t have = 0;
    thread_local char piece[1 << 16];
    while (err == ERROR_SUCCESS) {
        bool inPlace = have < text.size();
        char* into = inPlace ? text.data() + have : piece;
        DWORD asked = inPlace ? static_cast<DWORD>(std::min<std::size_t>(text.size() - have, 1u << 30))
                              : static_cast<DWORD>(sizeof piece);
        DWORD got = 0;
        if (!ReadFile(handle, into, asked, &got, nullptr)) {
            err = GetLastError();
            // The writer of a pipe has closed it: the end of the data.
            if (err == ERROR_BROKEN_PIPE) err = ERROR_SUCCESS;
            break;
        }
        if (got == 0) break;
        if (!inPlace) text.append(piece, got);
        have += got;
        // A device or a pipe that never ends stops at the limit.
        if (have > most) err = ERROR_FILE_TOO_LARGE;
    }
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    text.resize(have);
    if (err == ERROR_SUCCESS) return true;
    text.clear();
    text.shrink_to_fit();
    error = SystemMessage(err);
    return false;
}
