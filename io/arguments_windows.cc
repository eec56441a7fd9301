#include "io/arguments.h"

#include <windows.h>

namespace {

// The longest command line Windows passes is 32,767 UTF-16 units, and each
// becomes at most three bytes of UTF-8 (a surrogate pair, two units, four).
constexpr int LongestCommandLine = 32767;
char ArgumentText[3 * LongestCommandLine + LongestCommandLine + 1];
char* Arguments[LongestCommandLine + 1];

}  // namespace

char** Utf8Arguments(int& count, wchar_t** wide) {
    int used = 0;
    int taken = 0;
    for (; taken < count && taken < LongestCommandLine; taken++) {
        int room = static_cast<int>(sizeof ArgumentText) - used;
        int length = WideCharToMultiByte(CP_UTF8, 0, wide[taken], -1, ArgumentText + used, room,
                                         nullptr, nullptr);
        if (length <= 0) {  // cannot happen within the command line's limit
            ArgumentText[used] = '\0';
            length = 1;
        }
        Arguments[taken] = ArgumentText + used;
        used += length;
    }
    Arguments[taken] = nullptr;
    count = taken;
    return Arguments;
}
