// The program's entry on Windows. The system hands the arguments over as
// UTF-16 (wmain, linked with -municode), so a file name in any script
// arrives whole; they are converted once to UTF-8, the text the program
// holds and shows, and Main runs on them as on any other system. The record
// files convert a path back to UTF-16 where they hand it to the system.
#include <windows.h>

#include "app/main.h"

namespace {

// The longest command line Windows passes is 32,767 UTF-16 units, and each
// becomes at most three bytes of UTF-8 (a surrogate pair, two units, four).
constexpr int LongestCommandLine = 32767;
char ArgumentText[3 * LongestCommandLine + LongestCommandLine + 1];
char* Arguments[LongestCommandLine + 1];

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int used = 0;
    int count = 0;
    for (; count < argc && count < LongestCommandLine; count++) {
        int room = static_cast<int>(sizeof ArgumentText) - used;
        int length = WideCharToMultiByte(CP_UTF8, 0, argv[count], -1, ArgumentText + used, room,
                                         nullptr, nullptr);
        if (length <= 0) {  // cannot happen within the command line's limit
            ArgumentText[used] = '\0';
            length = 1;
        }
        Arguments[count] = ArgumentText + used;
        used += length;
    }
    Arguments[count] = nullptr;
    Main(count, Arguments);
    return 0;
}
