// The end of a run in the fuzzing build. There a run does not end the
// process: EndProgram throws ProgramEnded, which the harness catches, so that
// a normal end, a run-time error stop and the interrupt all come back to it
// with their exit status.
#pragma once

struct ProgramEnded {
    int Status;  // the exit status the run would have ended the process with
};
