// The program's entry: one run carries out one command and ends.
#pragma once

// Captures the arguments; for --version or -V writes the version line and
// ends. Otherwise writes the banner, takes one of the four paths (help,
// syntax, report, conversion), closes what is open and ends the program with
// ProgramState's ExitStatus.
[[noreturn]] void Main(int argc, char** argv);
