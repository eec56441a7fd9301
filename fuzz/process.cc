// EndProgram for the fuzzing build: the run ends by throwing its status back
// to the harness instead of ending the process. Nothing is closed on the way,
// as on a real end; the harness releases what the run left open.
#include "fuzz/process.h"

#include "io/run_error.h"

void EndProgram(int status) { throw ProgramEnded{status}; }
