// The end of the process on Windows. Nothing is buffered anywhere, so
// nothing is lost by ending at once; the system closes the files. A result
// that has not taken its destination's name by then is removed.
#include <windows.h>

#include "io/record_file.h"
#include "io/run_error.h"

void EndProgram(int status) {
    DiscardUnfinishedResult();
    ExitProcess(static_cast<UINT>(status));
}
