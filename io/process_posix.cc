// The end of the process. Nothing is buffered anywhere, so nothing is lost by
// ending at once; the operating system closes the files. A result that has
// not taken its destination's name by then is removed.
#include <unistd.h>

#include "io/record_file.h"
#include "io/run_error.h"

void EndProgram(int status) {
    StopMakingNewFiles();
    DiscardUnfinishedResult();
    _exit(status);
}
