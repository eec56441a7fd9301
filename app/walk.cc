// The walk over folders, with std::filesystem. Every name is held as UTF-8
// (u8string), which on POSIX is the name's bytes as they stand and on
// Windows the system's UTF-16 names converted, so the order is the byte
// order of the UTF-8 names everywhere.
#include "app/walk.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string TextOf(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string NameOf(const fs::path& path) { return TextOf(path.filename()); }

// The reason a call failed, as the system words it.
std::string ReasonOf(const std::error_code& error) { return error.message(); }

// The names of a folder's files or of its subfolders, in one buffer, each
// ended by a NUL (which no name holds): the walk keeps every name of the
// folders it is in, to go through them in order, and nothing else of them.
struct Names {
    std::string Bytes;
    std::vector<std::size_t> Starts;

    void Add(const std::string& name) {
        Starts.push_back(Bytes.size());
        Bytes += name;
        Bytes += '\0';
    }
    std::string_view At(std::size_t start) const { return Bytes.c_str() + start; }
    void Sort() {
        std::sort(Starts.begin(), Starts.end(),
                  [this](std::size_t a, std::size_t b) { return At(a) < At(b); });
    }
};

// text and name joined by '/', unless text ends with a separator already.
std::string Joined(const std::string& text, const std::string& name) {
    bool ends = !text.empty() && (text.back() == '/' ||
                                  fs::path::value_type(text.back()) == fs::path::preferred_separator);
    return ends ? text + name : text + "/" + name;
}

// Visits the files of folder, then walks its subfolders; text is the
// folder's path as the user wrote it with '/' and the names below it, below
// its path below the argument ("" for the argument itself). The paths are
// built from text, not from the system's join, so that a run shows the same
// paths on every system. False when visit ended the walk.
bool WalkFolder(const fs::path& folder, const std::string& text, const std::string& below,
                const WalkVisit& visit) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    Names files;
    Names folders;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        std::error_code kindError;
        // symlink_status first: a link to a folder is passed over, a link to
        // a file is taken as the file it names.
        fs::file_status own = entry.symlink_status(kindError);
        fs::file_status target = fs::is_symlink(own) ? entry.status(kindError) : own;
        if (fs::is_directory(own))
            folders.Add(NameOf(entry.path()));
        else if (fs::is_regular_file(target) || kindError)
            files.Add(NameOf(entry.path()));
    }
    if (error) return visit({text, below, ReasonOf(error)});
    files.Sort();
    folders.Sort();
    std::string prefix = below.empty() ? "" : below + "/";
    for (std::size_t start : files.Starts) {
        std::string name(files.At(start));
        if (!visit({Joined(text, name), prefix + name, ""})) return false;
    }
    files = Names();
    for (std::size_t start : folders.Starts) {
        std::string name(folders.At(start));
        if (!WalkFolder(folder / PathOf(name), Joined(text, name), prefix + name, visit))
            return false;
    }
    return true;
}

}  // namespace

void WalkPaths(const std::vector<std::string>& paths, const WalkVisit& visit) {
    for (const std::string& text : paths) {
        fs::path path = PathOf(text);
        std::error_code error;
        // A folder named on the command line is walked, also through a link:
        // the user named it.
        fs::file_status status = fs::status(path, error);
        bool goOn = error                       ? visit({text, NameOf(path), ReasonOf(error)})
                    : fs::is_directory(status) ? WalkFolder(path, text, "", visit)
                                               : visit({text, NameOf(path), ""});
        if (!goOn) return;
    }
}

WalkTotals CountPaths(const std::vector<std::string>& paths) {
    WalkTotals totals;
    WalkPaths(paths, [&totals](const WalkedFile& file) {
        totals.Files++;
        if (!file.Error.empty()) return true;
        std::error_code error;
        std::uintmax_t size = fs::file_size(PathOf(file.Path), error);
        if (!error) totals.Bytes += static_cast<std::int64_t>(size);
        return true;
    });
    return totals;
}
