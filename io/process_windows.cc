// The end of the process on Windows. Nothing is buffered anywhere, so
// nothing is lost by ending at once; the system closes the files.
#include <windows.h>

#include "io/run_error.h"

void EndProgram(int status) { ExitProcess(static_cast<UINT>(status)); }
