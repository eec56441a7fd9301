// The end of the process on Windows. Nothing is buffered anywhere, so
// nothing is lost by ending at once; the system closes the files. A result
// that has not taken its destination's name by then is removed, and a
// console window that would close with the program first waits for Enter.
#include <windows.h>

#include "io/console.h"
#include "io/record_file.h"
#include "io/run_error.h"

void EndProgram(int status) {
    StopMakingNewFiles();
    DiscardUnfinishedResult();
    // A window that closes with the program waits for Enter; the result is
    // settled by then, as a click on the window's close box ends the
    // process.
    KeepWindowOpen();
    ExitProcess(static_cast<UINT>(status));
}
