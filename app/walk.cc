// The walk over folders (io/folders.h). It holds one path text, the path
// of the folder it is in, which grows by a name on the way down and is cut
// back on the way up, and for each folder it is in only the names of the
// subfolders it has still to enter: its memory grows with the depth, not
// with the depth times the length of the path. Names are held as the
// system gives them (UTF-8 on Windows), so the order is the byte order of
// the names everywhere.
//
// A folder is opened by its name in its open parent, never by a path that
// could lead elsewhere now. A folder stays open while it has subfolders
// left to enter, up to HeldFolders of them; one closed for that bound is
// opened again from the nearest open folder above it, name by name, and
// must be the folder it was.
#include "app/walk.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "io/folders.h"

namespace {

// The most folders below an argument that the walk holds open at once: far
// below any system's limit of open files, and deeper than most trees.
constexpr std::size_t HeldFolders = 32;

// The reason of a folder closed for the bound that is not the folder it
// was when it is opened again.
constexpr const char* ReplacedFolder = "replaced while it was walked";

std::string NameOf(const std::string& text) {
    std::u8string name = std::filesystem::path(std::u8string(text.begin(), text.end())).filename().u8string();
    return std::string(name.begin(), name.end());
}

bool EndsWithSeparator(const std::string& text) {
    return !text.empty() && (text.back() == '/' || text.back() == PathSeparator);
}


// ASCII letters compared without case: the names compared with are ASCII.
bool SameNameIgnoringCase(std::string_view name, std::string_view lower) {
    if (name.size() != lower.size()) return false;
    for (std::size_t k = 0; k < name.size(); k++) {
        char c = name[k] >= 'A' && name[k] <= 'Z' ? static_cast<char>(name[k] - 'A' + 'a') : name[k];
        if (c != lower[k]) return false;
    }
    return true;
}

// Hidden names (which include a run's unfinished .NAME.XXXXXX files and the
// ._NAME companions a Mac leaves on other file systems) and the companions
// Windows leaves in folders are no one's images.
bool IsPassedOver(std::string_view name) {
    return name.front() == '.' || SameNameIgnoringCase(name, "thumbs.db") ||
           SameNameIgnoringCase(name, "desktop.ini");
}

// The names of a folder's files or of its subfolders, in one buffer, each
// ended by a NUL (which no name holds).
struct Names {
    std::string Bytes;
    std::vector<std::size_t> Starts;

    void Add(const char* name) {
        Starts.push_back(Bytes.size());
        Bytes += name;
        Bytes += '\0';
    }
    const char* At(std::size_t k) const { return Bytes.c_str() + Starts[k]; }
    std::size_t Count() const { return Starts.size(); }
    void Sort() {
        std::sort(Starts.begin(), Starts.end(), [this](std::size_t a, std::size_t b) {
            return std::string_view(Bytes.c_str() + a) < std::string_view(Bytes.c_str() + b);
        });
    }
};

// A folder the walk is in.
struct Level {
    OpenFolder Folder;
    Names Subfolders;           // sorted
    std::size_t Next = 0;       // the subfolder to enter next
    std::size_t NameStart = 0;  // where its name begins in the path text
    std::size_t PathEnd = 0;    // where its path ends in the path text

    bool Pending() const { return Next < Subfolders.Count(); }
};

// True when a folder opened again is not the one first entered there; a
// folder whose identity the system could not tell is taken as it comes.
bool Replaced(const FolderIdentity& now, const FolderIdentity& then) {
    return then.Known && !SameFolder(now, then);
}

// One walk of WalkPaths, over every path it is given.
class Walk {
  public:
    Walk(const WalkVisit& visit, const std::string& results) : visit_(visit), results_(results) {}

    // Visits every file below the folder at text; false when a visit ended
    // the walk.
    bool Tree(const std::string& typed);

    std::int64_t PassedOver = 0;

  private:
    bool Enter(OpenFolder& folder, std::size_t nameStart);
    bool VisitFiles(Names& files);
    bool EnterNext();
    std::size_t Reopen(std::size_t depth, std::string& reason);
    void Hold(std::size_t depth, const OpenFolder& folder);
    void LetGo(std::size_t depth);
    void KeepWithinBound(std::size_t deepest);
    bool IsResults(const FolderIdentity& identity);
    std::string Below(std::size_t end) const;
    bool Visit(std::size_t end, const std::string& reason) {
        return visit_({path_.substr(0, end), Below(end), reason});
    }

    const WalkVisit& visit_;
    std::string results_;             // the folder the walk never enters; empty when none
    FolderIdentity resultsIdentity_;  // noted once that folder exists
    std::string path_;                // the path of the folder the walk is in
    std::size_t belowStart_ = 0;      // where the path below the argument begins in path_
    std::vector<Level> levels_;
    std::size_t held_ = 0;        // the open folders of the levels below the argument's
    std::size_t shallowest_ = 1;  // no level above this one, but the argument's, is open
};

// The path below the argument of what path_ holds up to end.
std::string Walk::Below(std::size_t end) const {
    return end <= belowStart_ ? std::string() : path_.substr(belowStart_, end - belowStart_);
}

// The results folder may not exist when the walk begins and be made during
// it: its identity is looked up until it is there.
bool Walk::IsResults(const FolderIdentity& identity) {
    if (results_.empty()) return false;
    if (!resultsIdentity_.Known) resultsIdentity_ = FolderIdentityAt(results_);
    return SameFolder(identity, resultsIdentity_);
}

// The level at depth holds folder, open.
void Walk::Hold(std::size_t depth, const OpenFolder& folder) {
    levels_[depth].Folder = folder;
    if (depth == 0) return;
    held_++;
    shallowest_ = std::min(shallowest_, depth);
}

// Closes the folder of the level at depth, if open.
void Walk::LetGo(std::size_t depth) {
    if (!IsOpen(levels_[depth].Folder)) return;
    CloseFolder(levels_[depth].Folder);
    if (depth > 0) held_--;
}

// Closes the open folders nearest the argument, above the level at
// deepest, while more than HeldFolders below the argument are open.
void Walk::KeepWithinBound(std::size_t deepest) {
    for (; held_ > HeldFolders && shallowest_ < deepest; shallowest_++) LetGo(shallowest_);
}

bool Walk::Tree(const std::string& typed) {
    std::string text = InSystemSpelling(typed);
    NameBelowLiterally(text);
    path_ = text;
    belowStart_ = text.size() + (EndsWithSeparator(text) ? 0 : 1);
    OpenFolder folder;
    std::string reason;
    if (!OpenFolderAt(text, folder, reason)) return Visit(text.size(), reason);
    bool goOn = Enter(folder, 0);
    while (goOn && !levels_.empty()) goOn = EnterNext();
    for (std::size_t depth = 0; depth < levels_.size(); depth++) LetGo(depth);
    levels_.clear();
    shallowest_ = 1;
    return goOn;
}

// Lists folder, whose path is path_, visits its files and, when it has
// subfolders, stands in it as the deepest level; false when a visit ended
// the walk.
bool Walk::Enter(OpenFolder& folder, std::size_t nameStart) {
    Names files, subfolders;
    std::int64_t passedOver = 0;
    std::string reason;
    bool listed = ListFolder(
        folder,
        [&](const char* name, EntryKind kind) {
            if (IsPassedOver(name) || kind == EntryKind::Hidden)
                passedOver++;
            else if (kind == EntryKind::Folder)
                subfolders.Add(name);
            else if (kind == EntryKind::File)
                files.Add(name);
        },
        reason);
    if (!listed) {
        CloseFolder(folder);
        return Visit(path_.size(), reason);
    }
    PassedOver += passedOver;
    if (!VisitFiles(files)) {
        CloseFolder(folder);
        return false;
    }
    if (subfolders.Count() == 0) {
        CloseFolder(folder);
        return true;
    }
    subfolders.Sort();
    levels_.push_back({OpenFolder{}, std::move(subfolders), 0, nameStart, path_.size()});
    Hold(levels_.size() - 1, folder);
    KeepWithinBound(levels_.size() - 1);
    return true;
}

// Visits the files, by name, of the folder whose path is path_; the path
// text grows by each name in turn and is cut back after. False when a visit
// ended the walk.
bool Walk::VisitFiles(Names& files) {
    if (files.Count() == 0) return true;
    files.Sort();
    std::size_t end = path_.size();
    std::string below = Below(end);
    if (!below.empty()) below += PathSeparator;
    std::size_t belowEnd = below.size();
    if (!EndsWithSeparator(path_)) path_ += PathSeparator;
    std::size_t nameStart = path_.size();
    bool goOn = true;
    for (std::size_t k = 0; goOn && k < files.Count(); k++) {
        path_.resize(nameStart);
        path_ += files.At(k);
        below.resize(belowEnd);
        below += files.At(k);
        goOn = visit_({path_, below, ""});
    }
    path_.resize(end);
    return goOn;
}

// Enters the deepest level's next subfolder, or leaves that level when it
// has none left; false when a visit ended the walk.
bool Walk::EnterNext() {
    std::size_t depth = levels_.size() - 1;
    if (!levels_[depth].Pending()) {
        LetGo(depth);
        levels_.pop_back();
        return true;
    }
    std::string reason;
    if (!IsOpen(levels_[depth].Folder)) {
        std::size_t lost = Reopen(depth, reason);
        if (lost <= depth) {
            // What is left of that folder and of those below it cannot be
            // reached as it was listed: one line for it, and the walk goes on
            // above it.
            for (std::size_t k = lost; k <= depth; k++) levels_[k].Next = levels_[k].Subfolders.Count();
            return Visit(levels_[lost].PathEnd, reason);
        }
    }
    Level& level = levels_[depth];
    const char* name = level.Subfolders.At(level.Next++);
    path_.resize(level.PathEnd);
    if (!EndsWithSeparator(path_)) path_ += PathSeparator;
    std::size_t nameStart = path_.size();
    path_ += name;
    OpenFolder folder;
    Opening opening = OpenSubfolder(level.Folder, name, path_.size(), folder, reason);
    // The last subfolder opened, the folder itself is needed no more.
    if (!level.Pending()) LetGo(depth);
    if (opening == Opening::NotFolder) return true;
    if (opening == Opening::Failed) return Visit(path_.size(), reason);
    if (IsResults(folder.Identity)) {
        CloseFolder(folder);
        PassedOver++;
        return true;
    }
    return Enter(folder, nameStart);
}

// Opens the folder of the level at depth again, from the nearest open
// folder above it, each level between by its name; each must be the folder
// it was when the walk first entered it. Returns depth + 1 when it is open,
// or the level that could not be opened or is another folder now, with the
// reason.
std::size_t Walk::Reopen(std::size_t depth, std::string& reason) {
    std::size_t open = depth;
    while (open > 0 && !IsOpen(levels_[open].Folder)) open--;
    if (!IsOpen(levels_[open].Folder)) {
        OpenFolder top;
        if (!OpenFolderAt(path_.substr(0, levels_[0].PathEnd), top, reason)) return 0;
        if (Replaced(top.Identity, levels_[0].Folder.Identity)) {
            CloseFolder(top);
            reason = ReplacedFolder;
            return 0;
        }
        Hold(0, top);
    }
    for (std::size_t k = open + 1; k <= depth; k++) {
        Level& level = levels_[k];
        std::string name = path_.substr(level.NameStart, level.PathEnd - level.NameStart);
        OpenFolder folder;
        Opening opening = OpenSubfolder(levels_[k - 1].Folder, name.c_str(), level.PathEnd, folder, reason);
        if (!levels_[k - 1].Pending()) LetGo(k - 1);
        if (opening != Opening::Opened || Replaced(folder.Identity, level.Folder.Identity)) {
            if (opening == Opening::Opened) CloseFolder(folder);
            if (opening != Opening::Failed) reason = ReplacedFolder;
            return k;
        }
        Hold(k, folder);
        KeepWithinBound(k);
    }
    return depth + 1;
}

}  // namespace

std::int64_t WalkPaths(const std::vector<std::string>& paths, const WalkVisit& visit,
                       const std::string& results) {
    Walk walk(visit, results);
    for (const std::string& text : paths) {
        bool folder = false;
        std::string reason;
        // A folder named on the command line is walked, also through a link
        // and whatever its name: the user named it.
        bool goOn = !KindOfPath(text, folder, reason) ? visit({text, NameOf(text), reason})
                    : folder                          ? walk.Tree(text)
                                                      : visit({text, NameOf(text), ""});
        if (!goOn) break;
    }
    return walk.PassedOver;
}

WalkTotals CountPaths(const std::vector<std::string>& paths, const std::string& results) {
    WalkTotals totals;
    WalkPaths(
        paths,
        [&totals](const WalkedFile& file) {
            totals.Files++;
            if (file.Error.empty()) totals.Bytes += std::max<std::int64_t>(FileLengthAt(file.Path), 0);
            return true;
        },
        results);
    return totals;
}
