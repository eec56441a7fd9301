// The command line on Windows, where the system hands the words over as
// UTF-16: they are converted once to UTF-8, the text the program holds and
// shows, so a file name in any script arrives whole. The record files
// convert a path back to UTF-16 where they hand it to the system. (POSIX
// passes the words' bytes as they stand.)
#pragma once

// The count words of wide in UTF-8, ended by a null pointer; count is cut
// to the most words a command line can hold.
char** Utf8Arguments(int& count, wchar_t** wide);
