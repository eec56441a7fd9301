// The one table of error codes on Windows. The system's own numbers below
// 100 are the codes (2 file not found, 3 path not found, 4 too many open
// files, 5 access denied, 32 sharing violation, 33 lock violation, ...), but
// for the critical device errors 19 to 31, which become 150 to 162 as the
// copier tools of the PC show them; a full disk is a short write, 101; the
// numbers from 100 on that have a code of the same meaning get it, and
// every other one is a general failure.
//
//   code       meaning                       GetLastError
//   2 .. 99    the system's own              the same number, but 19 .. 31 and 39
//   3          path not found                also ERROR_INVALID_NAME, ERROR_BAD_PATHNAME,
//                                            ERROR_FILENAME_EXCED_RANGE, ERROR_DIRECTORY,
//                                            ERROR_CANT_RESOLVE_FILENAME (a loop of links)
//   5          access denied                 also ERROR_PRIVILEGE_NOT_HELD
//   25         seek error                    ERROR_NEGATIVE_SEEK, ERROR_SEEK_ON_DEVICE
//   101        short write, disk full        ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL,
//                                            ERROR_FILE_TOO_LARGE, ERROR_NOT_ENOUGH_QUOTA
//   150 .. 162 device failure                19 .. 31 (150 write-protected medium,
//                                            152 drive not ready, 160 write fault,
//                                            161 read fault, 162 general failure)
//   160, 161   write fault, read fault       ERROR_IO_DEVICE when writing, reading
//   162        general failure               every other number from 100 on, and 0
#include <windows.h>

#include "io/error_codes.h"

namespace {

constexpr int FirstDeviceError = ERROR_WRITE_PROTECT;  // 19
constexpr int LastDeviceError = ERROR_GEN_FAILURE;     // 31
constexpr int DeviceCodes = 150;  // the code of the first device error

}  // namespace

int ErrorCode(int err, Direction direction, const char*) {
    if (err >= FirstDeviceError && err <= LastDeviceError)
        return DeviceCodes + err - FirstDeviceError;
    switch (err) {
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
        case ERROR_FILE_TOO_LARGE:
        case ERROR_NOT_ENOUGH_QUOTA:
            return ShortWrite;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
        case ERROR_CANT_RESOLVE_FILENAME:
            return ERROR_PATH_NOT_FOUND;
        case ERROR_PRIVILEGE_NOT_HELD:
            return ERROR_ACCESS_DENIED;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_SEEK_ON_DEVICE:
            return 25;
        case ERROR_IO_DEVICE:
            return direction == Direction::Writing ? 160 : 161;
        default:
            return err > 0 && err < ShortRead ? err : 162;
    }
}

// The system's own words for error err, in the user's language, as UTF-8
// on one line.
const char* SystemMessage(unsigned long err) {
    thread_local char text[1024];
    wchar_t wide[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                  nullptr, err, 0, wide, 512, nullptr);
    while (length > 0 && (wide[length - 1] == L' ' || wide[length - 1] == L'\r' ||
                          wide[length - 1] == L'\n'))
        length--;
    int used = length == 0 ? 0
                           : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text,
                                                 sizeof text - 1, nullptr, nullptr);
    if (used <= 0) {
        // No text for it in this system: its number.
        char digits[16];
        int count = 0;
        do digits[count++] = static_cast<char>('0' + err % 10);
        while ((err /= 10) > 0);
        const char prefix[] = "system error ";
        used = sizeof prefix - 1;
        for (int k = 0; k < used; k++) text[k] = prefix[k];
        while (count > 0) text[used++] = digits[--count];
    }
    text[used] = '\0';
    return text;
}
