// Holds a file as another program would (an emulator, a hex editor, a virus
// scanner) until it is told to let go: it opens the file as asked, writes
// "held" and a line end on standard output, and keeps the file until its
// standard input ends. A file it cannot hold gets "failed" and the system's
// error number on that line instead, and status 2.
//
//   holder none PATH    opened for reading and writing, shared with no one
//   holder read PATH    opened for reading and writing, others may only read
//   holder write PATH   opened for reading and writing, others may read and
//                       write but not delete or rename it (what fopen does)
//   holder lock PATH    opened sharing everything, its whole length locked
//   holder short PATH   writes the path's 8.3 form and ends at once
//   holder hidden PATH, holder system PATH, holder readonly PATH
//                       adds that attribute to the file's and ends at once
//   holder attributes PATH
//                       writes the file's attributes, a decimal number, and
//                       ends at once
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>

namespace {

void Say(const char* text) {
    DWORD put;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &put,
              nullptr);
}

int Failed() {
    char line[32];
    std::snprintf(line, sizeof line, "failed %lu\n", GetLastError());
    Say(line);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 3;
    const wchar_t* mode = argv[1];
    if (std::wcscmp(mode, L"short") == 0) {
        wchar_t wide[MAX_PATH];
        char narrow[MAX_PATH * 3];
        if (GetShortPathNameW(argv[2], wide, MAX_PATH) == 0) return Failed();
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
        Say(narrow);
        Say("\n");
        return 0;
    }
    for (auto [word, attribute] : {std::pair{L"hidden", FILE_ATTRIBUTE_HIDDEN},
                                   std::pair{L"system", FILE_ATTRIBUTE_SYSTEM},
                                   std::pair{L"readonly", FILE_ATTRIBUTE_READONLY}}) {
        if (std::wcscmp(mode, word) != 0) continue;
        DWORD now = GetFileAttributesW(argv[2]);
        if (now == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(argv[2], now | attribute))
            return Failed();
        return 0;
    }
    if (std::wcscmp(mode, L"attributes") == 0) {
        DWORD now = GetFileAttributesW(argv[2]);
        if (now == INVALID_FILE_ATTRIBUTES) return Failed();
        char line[32];
        std::snprintf(line, sizeof line, "%lu\n", now);
        Say(line);
        return 0;
    }
    DWORD share = std::wcscmp(mode, L"read") == 0    ? FILE_SHARE_READ
                  : std::wcscmp(mode, L"write") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE
                  : std::wcscmp(mode, L"lock") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                          FILE_SHARE_DELETE
                                                    : 0;
    HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed();
    OVERLAPPED whole{};
    if (std::wcscmp(mode, L"lock") == 0 &&
        !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole))
        return Failed();
    Say("held\n");
    char rest[64];
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), rest, sizeof rest, &got, nullptr) && got > 0) {
    }
    CloseHandle(file);
    return 0;
}
