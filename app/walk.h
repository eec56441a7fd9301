// The walk over the paths of a command that takes many images: each path
// that names a file is that file, each that names a folder is every file in
// it and below it. A folder's files come in the byte order of their names,
// then its subfolders in that order, each walked whole before the next, so
// two runs over the same tree visit it in the same order on every system.
// Symbolic links to folders are not followed inside a folder (a tree with a
// loop is walked once); a link to a file is a file. Paths are UTF-8, as the
// program holds every argument.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct WalkedFile {
    std::string Path;   // the file (or the folder that could not be listed) to open: the
                        //   argument as given, then '/' and the names below it
    std::string Below;  // its path below the folder argument it was found in ('/'
                        //   between the parts), or its file name for a file argument
    std::string Error;  // why Path could not be listed or looked at; empty when fine
};

// The files and bytes a walk will visit, for a progress line.
struct WalkTotals {
    std::int64_t Files = 0;
    std::int64_t Bytes = 0;
};

// Calls visit for every file the paths name, in the order above: each path
// in the order given, a folder's files by name, then its subfolders by name.
// A path that does not exist, a folder that cannot be listed and a file
// whose kind cannot be told are visited once with Error set. Inside a
// folder, links to folders and entries that are neither files nor folders
// (pipes, devices, sockets) are passed over; a path given itself is always
// visited, whatever it is, unless it is a folder. When visit returns false
// the walk ends at once: no file after it is visited.
using WalkVisit = std::function<bool(const WalkedFile&)>;
void WalkPaths(const std::vector<std::string>& paths, const WalkVisit& visit);

// The number of files WalkPaths would visit (entries with Error included)
// and the sum of their lengths.
WalkTotals CountPaths(const std::vector<std::string>& paths);
