// Folders as the walk reads them: a folder is opened once, listed through
// what was opened, and a subfolder is opened by its name in its open
// parent. On POSIX that is a descriptor and openat without following a
// link, so a folder that a symbolic link has replaced since its parent was
// listed is never entered, however the path to it reads now; on Windows it
// is the folder's path, its names below the walked folder handed to the
// system exactly as listed (NameBelowLiterally).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The separator the system's own paths are joined with: '\\' on Windows.
#ifdef _WIN32
constexpr char PathSeparator = '\\';
#else
constexpr char PathSeparator = '/';
#endif

// path as the system spells it, so that a path joined to it has one
// separator in text and in JSON: on Windows every '/' a '\\'; on POSIX as
// it stands.
std::string InSystemSpelling(const std::string& path);

// From now on, a path that goes on below folder (as typed, with one
// separator or more after it) names the file or folder the listing of
// folder gave by those names, on Windows handed to the system absolute
// under \\?\, where none of Win32's rules changes a name (its dots and
// blanks at the end, a device's name). Safe beside jobs that open files.
// Nothing to do on POSIX, where every name is taken as it stands.
void NameBelowLiterally(const std::string& folder);

// True when the system keeps name (one name, no separator) as it stands
// when it is typed in a path: on Windows a name that ends with a dot or a
// blank, holds a character Win32 takes for something else (< > : " | ? *
// or a control character) or is a device's (CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9, CONIN$, CONOUT$, with any extension) would name
// another file or a device. Always true on POSIX but for "" and names
// with '/'.
bool NameKeptAsItStands(const std::string& name);

// Makes the folder at path and every folder above it that is missing.
// False, with the system's reason, when one cannot be made or something
// other than a folder is there.
bool MakeFolders(const std::string& path, std::string& reason);

// Which folder a folder is: its device and inode (on Windows its volume
// serial number and file index), the same by every road to it.
struct FolderIdentity {
    bool Known = false;  // false where the system could not tell
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
};

// True when both are known and are one folder.
bool SameFolder(const FolderIdentity& one, const FolderIdentity& other);

// A folder opened for the walk; its identity stays when it is closed.
struct OpenFolder {
#ifdef _WIN32
    std::string Path;  // the folder's path (UTF-8) as the system joins it; empty when closed
#else
    int Descriptor = -1;  // -1 when closed
#endif
    FolderIdentity Identity;
};

// What an entry of a folder is to the walk.
enum class EntryKind {
    File,    // a file, a link to a file, or an entry whose kind cannot be told
    Folder,  // a folder itself, not a link to one
    Other,   // a link to a folder, a pipe, a device, a socket: never walked
    Hidden,  // a file or folder the system hides (on Windows, the hidden or system attribute)
};

// Whether path names a folder (a link followed: the user named it). False,
// with the system's reason, when what it names cannot be told.
bool KindOfPath(const std::string& path, bool& folder, std::string& reason);

// Opens the folder at path, a link followed. False, with the reason, when
// it cannot be opened.
bool OpenFolderAt(const std::string& path, OpenFolder& folder, std::string& reason);

enum class Opening { Opened, NotFolder, Failed };

// Opens the subfolder name of the open folder parent, pathLength being the
// length of the path the walk shows for it. NotFolder (POSIX) when the name
// holds no folder any more (a link, or anything else, took its place since
// the listing); Failed, with the reason, when it cannot be opened, or when
// no name below it would fit the system's longest path, so that none of
// its files could be opened by its path.
Opening OpenSubfolder(const OpenFolder& parent, const char* name, std::size_t pathLength, OpenFolder& folder,
                      std::string& reason);

// Calls take for each entry of folder but "." and "..", in the system's
// order, with its kind. False, with the reason, when the folder cannot be
// read; take may have been called for some entries before.
using TakeEntry = std::function<void(const char* name, EntryKind kind)>;
bool ListFolder(const OpenFolder& folder, const TakeEntry& take, std::string& reason);

// Closes folder, if open, and keeps its identity.
void CloseFolder(OpenFolder& folder);

// True when folder is open.
bool IsOpen(const OpenFolder& folder);

// The identity of the folder at path, a link followed; not Known when no
// folder is there (yet).
FolderIdentity FolderIdentityAt(const std::string& path);

// The length in bytes of the file at path, a link followed; -1 when it
// cannot be told or it is no file (a pipe, a device).
std::int64_t FileLengthAt(const std::string& path);

// The number of processors the program may run on (its affinity), at least 1.
int ProcessorsToRunOn();

// True where the system says the file or folder at path lies on a
// rotational disk, which side-by-side reads would make seek; false where it
// says otherwise or says nothing. Windows says nothing on the systems the
// build targets.
bool OnRotationalDisk(const std::string& path);

// Why the system would refuse name (a name in a folder, no path) for a
// file, or nullptr: where it is longer than a name may be, and on Windows a
// device's name (CON, NUL, COM1.bin...), one of <>:"|?* or a name that ends
// in a dot or a blank.
const char* NameRefusedBySystem(const std::string& name);
