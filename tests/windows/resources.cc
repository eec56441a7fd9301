// Shows what Windows reads of a program's resources, as its Properties and
// the loader see them: the version's numbers and strings (U.S. English,
// UTF-16), a line each as "Name=value", and then the application manifest
// after a line "Manifest:". Status 1 when the program has either missing.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Converts in two calls: the first, with no buffer, only measures, the second fills a string of
// that size. With length -1 the text runs to its terminator, which is counted and converted too:
// L"1.0" gives 4 bytes, the last a NUL, so callers print through c_str().
std::string Utf8(const wchar_t* text, int length) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// False when the version block or its fixed part cannot be read; a missing string alone does not
// fail it.
bool ShowVersion(const wchar_t* program) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(program, &handle);
    if (size == 0) return false;
    std::vector<char> info(size);
    if (!GetFileVersionInfoW(program, 0, size, info.data())) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW copies nothing: fixed, and value below, point into info, which must outlive
    // them.
    if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length))
        return false;
    // Each DWORD packs two numbers, the high word first: 0x00010002 prints as 1.2.
    std::printf("Numbers=%u.%u.%u.%u\n", unsigned{HIWORD(fixed->dwFileVersionMS)},
                unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)},
                unsigned{LOWORD(fixed->dwFileVersionLS)});
    for (const wchar_t* name : {L"FileDescription", L"FileVersion", L"ProductVersion",
                                L"ProductName", L"LegalCopyright", L"OriginalFilename"}) {
        std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        // A string the program lacks gets no line, and the rest still follow.
        if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
            continue;
        std::printf("%s=%s\n", Utf8(name, -1).c_str(), Utf8(value, -1).c_str());
    }
    return true;
}

bool ShowManifest(const wchar_t* program) {
    // Mapped as data, the program's own code does not run and its imports are not loaded.
    HMODULE module = LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return false;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    if (loaded == nullptr) return false;
    std::printf("Manifest:\n");
    // A resource has no terminator, so its length comes from SizeofResource.
    std::fwrite(LockResource(loaded), 1, SizeofResource(module, found), stdout);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: resources PROGRAM\n");
        return 2;
    }
    // Both run before the results are joined, so a missing version does not keep the manifest from
    // being shown.
    bool version = ShowVersion(argv[1]);
    bool manifest = ShowManifest(argv[1]);
    return version && manifest ? 0 : 1;
}
