// The end of the process. Nothing is buffered anywhere, so nothing is lost by
// ending at once; the operating system closes the files.
#include <unistd.h>

#include "io/run_error.h"

void EndProgram(int status) { _exit(status); }
