// Paths for the system. A folder the walk lists is typed by the user, and
// Win32's rules apply to it as typed; the names below it come from the
// file system's own listing, and are handed back to it under \\?\, the
// form in which the system takes each name exactly as it stands. The
// folders so noted are few (the walk's and the results' folders), kept in
// one list that every thread reads.
#include "io/system_path_windows.h"

#include <mutex>
#include <string_view>
#include <string>
#include <vector>

#include "io/folders.h"

namespace {

// A folder whose names below are taken as they stand: as typed, without
// separators at its end, and its absolute path under \\?\, without its
// separator at the end either.
struct LiteralFolder {
    std::string Typed;
    std::wstring Full;
};

std::mutex LiteralLock;
std::vector<LiteralFolder> LiteralFolders;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The absolute form of wide under \\?\ (or \\?\UNC\ on a share), into
// full; false when the system cannot make it absolute.
bool Prefixed(const wchar_t* wide, std::wstring& full) {
    if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) {
        full = wide;
        return true;
    }
    thread_local wchar_t absolute[LongestPath];
    DWORD length = GetFullPathNameW(wide, LongestPath, absolute, nullptr);
    if (length == 0 || length >= LongestPath - 8) return false;
    bool share = StartsWith(absolute, L"\\\\");
    full = share ? L"\\\\?\\UNC" : L"\\\\?\\";
    full += share ? absolute + 1 : absolute;  // \\server\share: one back slash kept
    return true;
}

// The noted folder that path lies below, the one of the longest text; and
// where the names below it begin in path.
const LiteralFolder* FolderAbove(const char* path, std::size_t& rest) {
    const LiteralFolder* found = nullptr;
    std::string_view text(path);
    for (const LiteralFolder& folder : LiteralFolders) {
        std::size_t end = folder.Typed.size();
        if (text.size() <= end + 1 || text.compare(0, end, folder.Typed) != 0 || !IsSeparator(text[end]))
            continue;
        if (found != nullptr && found->Typed.size() >= end) continue;
        found = &folder;
        rest = end;
    }
    if (found == nullptr) return nullptr;
    while (rest < text.size() && IsSeparator(text[rest])) rest++;
    return rest < text.size() ? found : nullptr;
}

// The path below a noted folder, under \\?\; false when it is below none.
bool WidenLiterally(const char* path, wchar_t* wide) {
    std::lock_guard<std::mutex> hold(LiteralLock);
    std::size_t rest = 0;
    const LiteralFolder* folder = FolderAbove(path, rest);
    if (folder == nullptr) return false;
    std::size_t at = folder->Full.size();
    if (at + 2 >= LongestPath) return false;
    folder->Full.copy(wide, at);
    wide[at++] = L'\\';
    int length = MultiByteToWideChar(CP_UTF8, 0, path + rest, -1, wide + at,
                                     static_cast<int>(LongestPath - at));
    if (length <= 0) return false;
    for (wchar_t* c = wide + at; *c != L'\0'; c++)
        if (*c == L'/') *c = L'\\';
    return true;
}

}  // namespace

bool StartsWith(const wchar_t* text, const wchar_t* start) {
    while (*start != L'\0')
        if (*text++ != *start++) return false;
    return true;
}

void NameBelowLiterally(const std::string& folder) {
    thread_local wchar_t wide[LongestPath];
    if (MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, wide, LongestPath) <= 0) return;
    LiteralFolder noted;
    if (!Prefixed(wide, noted.Full)) return;
    while (!noted.Full.empty() && noted.Full.back() == L'\\') noted.Full.pop_back();
    noted.Typed = folder;
    while (!noted.Typed.empty() && IsSeparator(noted.Typed.back())) noted.Typed.pop_back();
    std::lock_guard<std::mutex> hold(LiteralLock);
    for (const LiteralFolder& known : LiteralFolders)
        if (known.Typed == noted.Typed) return;
    LiteralFolders.push_back(std::move(noted));
}

void Widen(const char* path, wchar_t* wide) {
    if (WidenLiterally(path, wide)) return;
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, LongestPath) <= 0) {
        wide[0] = L'\0';
        return;
    }
    thread_local wchar_t full[LongestPath];
    DWORD length = GetFullPathNameW(wide, LongestPath, full, nullptr);
    if (length < MAX_PATH || length >= LongestPath - 8 || StartsWith(full, L"\\\\.\\") ||
        StartsWith(full, L"\\\\?\\"))
        return;
    bool share = StartsWith(full, L"\\\\");
    const wchar_t* prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
    const wchar_t* rest = share ? full + 1 : full;  // \\server\share: one back slash kept
    std::size_t at = 0;
    while (*prefix != L'\0') wide[at++] = *prefix++;
    while (*rest != L'\0' && at < LongestPath - 1) wide[at++] = *rest++;
    wide[at] = L'\0';
}

const wchar_t* WidePath(const char* path) {
    thread_local wchar_t wide[LongestPath];
    Widen(path, wide);
    return wide;
}
