// The two fixed texts the system explains itself with.
#pragma once

// What the system is for, and where to find the syntax.
void ShowHelp();

// Both command forms and the six modes.
void ShowSyntax();

// The forms that take any number of files and folders, for --help and -h.
void ShowCollectionHelp();
