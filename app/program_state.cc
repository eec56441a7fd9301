/*
 * Defines the one record through which a run's steps share results.
 */
#include "app/program_state.h"

ProgramState State;
