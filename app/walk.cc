// The walk over folders, with std::filesystem. Every name is held as UTF-8
// (u8string), which on POSIX is the name's bytes as they stand and on
// Windows the system's UTF-16 names converted, so the order is the byte
// order of the UTF-8 names everywhere.
#include "app/walk.h"

#include <algorithm>
#include <filesystem>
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

struct Entry {
    std::string Name;
    fs::path Path;
};

bool ByName(const Entry& a, const Entry& b) { return a.Name < b.Name; }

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
// paths on every system.
void WalkFolder(const fs::path& folder, const std::string& text, const std::string& below,
                const std::function<void(const WalkedFile&)>& visit) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    std::vector<Entry> files;
    std::vector<Entry> folders;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        std::error_code kindError;
        // symlink_status first: a link to a folder is passed over, a link to
        // a file is taken as the file it names.
        fs::file_status own = entry.symlink_status(kindError);
        fs::file_status target = fs::is_symlink(own) ? entry.status(kindError) : own;
        Entry item{NameOf(entry.path()), entry.path()};
        if (fs::is_directory(own))
            folders.push_back(item);
        else if (fs::is_regular_file(target) || kindError)
            files.push_back(item);
    }
    if (error) {
        visit({text, below, ReasonOf(error)});
        return;
    }
    std::sort(files.begin(), files.end(), ByName);
    std::sort(folders.begin(), folders.end(), ByName);
    std::string prefix = below.empty() ? "" : below + "/";
    for (const Entry& file : files) visit({Joined(text, file.Name), prefix + file.Name, ""});
    for (const Entry& sub : folders) WalkFolder(sub.Path, Joined(text, sub.Name), prefix + sub.Name, visit);
}

}  // namespace

void WalkPaths(const std::vector<std::string>& paths,
               const std::function<void(const WalkedFile&)>& visit) {
    for (const std::string& text : paths) {
        fs::path path = PathOf(text);
        std::error_code error;
        // A folder named on the command line is walked, also through a link:
        // the user named it.
        fs::file_status status = fs::status(path, error);
        if (error) {
            visit({text, NameOf(path), ReasonOf(error)});
        } else if (fs::is_directory(status)) {
            WalkFolder(path, text, "", visit);
        } else {
            visit({text, NameOf(path), ""});
        }
    }
}

WalkTotals CountPaths(const std::vector<std::string>& paths) {
    WalkTotals totals;
    WalkPaths(paths, [&totals](const WalkedFile& file) {
        totals.Files++;
        if (!file.Error.empty()) return;
        std::error_code error;
        std::uintmax_t size = fs::file_size(PathOf(file.Path), error);
        if (!error) totals.Bytes += static_cast<std::int64_t>(size);
    });
    return totals;
}
