// The program's entry on Windows: wmain, linked with -municode, takes the
// command line as the system hands it over, in UTF-16, and Main runs on its
// words in UTF-8 as on any other system.
#include "app/main.h"
#include "io/arguments.h"

int wmain(int argc, wchar_t** argv) {
    int count = argc;
    char** words = Utf8Arguments(count, argv);
    Main(count, words);
    return 0;
}
