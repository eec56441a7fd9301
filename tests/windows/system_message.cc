// Prints the system's own message for each error number given, one a line,
// in UTF-8: what the Windows tests expect after "Zelmorf: PATH: ".
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (int k = 1; k < argc; k++) {
        wchar_t wide[512];
        DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                          FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                      nullptr, static_cast<DWORD>(std::wcstoul(argv[k], nullptr, 10)),
                                      0, wide, 512, nullptr);
        while (length > 0 && std::wcschr(L" \r\n", wide[length - 1]) != nullptr) length--;
        char text[2048];
        int used = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text,
                                       sizeof text - 1, nullptr, nullptr);
        text[used > 0 ? used : 0] = '\n';
        DWORD put;
        WriteFile(out, text, static_cast<DWORD>(used > 0 ? used + 1 : 1), &put, nullptr);
    }
    return 0;
}
