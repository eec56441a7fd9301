// EndProgram for the fuzzing build: the run ends by throwing its status back
// to the harness instead of ending the process. Nothing is closed on the way,
// as on a real end; the harness releases what the run left open. A result
// that has not taken its destination's name is removed, as on a real end.
#include "fuzz/process.h"

#include "io/record_file.h"
#include "io/run_error.h"

void EndProgram(int status) {
    DiscardUnfinishedResult();
    throw ProgramEnded{status};
}
