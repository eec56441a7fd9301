// The walk over the paths of a command that takes many images: each path
// that names a file is that file, each that names a folder is every file in
// it and below it. A folder's files come in the byte order of their names,
// then its subfolders in that order, each walked whole before the next, so
// two runs over the same tree visit it in the same order on every system.
// Symbolic links to folders are not followed inside a folder (a tree with a
// loop is walked once), not even when one takes a folder's place during the
// walk; a link to a file is a file. Inside a folder, hidden names (those
// that begin with a dot, a run's own unfinished files among them), those
// the system hides (on Windows, the hidden or system attribute) and the
// companions Windows leaves (Thumbs.db, desktop.ini, in any case) are passed
// over, and so is the folder the run writes its results into. Paths are
// UTF-8, as the program holds every argument; every name below a folder
// argument is opened as the file the listing named (NameBelowLiterally).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct WalkedFile {
    std::string Path;   // the file (or the folder that could not be listed) to open: a file
                        //   argument as given, a folder argument in the system's spelling
                        //   (on Windows every '/' a '\\'), then the system's separator
                        //   ('\\' on Windows) and the names below it
    std::string Below;  // its path below the folder argument it was found in (the
                        //   system's separator between the parts), or its file name for
                        //   a file argument
    std::string Error;  // why Path could not be listed or looked at; empty when fine
};

// The files and bytes a walk will visit, for a progress line.
struct WalkTotals {
    std::int64_t Files = 0;
    std::int64_t Bytes = 0;
};

// Calls visit for every file the paths name, in the order above: each path
// in the order given, a folder's files by name, then its subfolders by name.
// A path that does not exist, a folder that cannot be listed or opened (one
// whose files' paths would be longer than the system takes included) and a
// file whose kind cannot be told are visited once with Error set. Inside a
// folder, links to folders and entries that are neither files nor folders
// (pipes, devices, sockets) are passed over; a path given itself is always
// visited, whatever it is or its name, unless it is a folder, which is
// walked. The folder results (the run's --into; "" for none), met by any
// road below a path, is never entered, also when it is made during the walk.
// When visit returns false the walk ends at once: no file after it is
// visited. Returns the number of entries passed over for their names, and
// the results folder where it was met.
using WalkVisit = std::function<bool(const WalkedFile&)>;
std::int64_t WalkPaths(const std::vector<std::string>& paths, const WalkVisit& visit,
                       const std::string& results = "");

// The number of files WalkPaths would visit with the same results folder
// (entries with Error included) and the sum of their lengths.
WalkTotals CountPaths(const std::vector<std::string>& paths, const std::string& results = "");
