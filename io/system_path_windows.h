// The paths the program hands to Windows, from its UTF-8 text to the
// system's UTF-16: one conversion for every file, folder and listing that
// io/ opens, so that a name is the same file however it is reached.
#pragma once

#include <windows.h>

constexpr int LongestPath = 32768;  // UTF-16 units of the longest path Windows takes

// The path, from the program's UTF-8, as the system is to be handed it, into
// a buffer of LongestPath units (an empty text when it cannot be converted).
// Below a folder given to NameBelowLiterally it is that folder's absolute
// path under \\?\, then the names below it exactly as they stand, so that
// none of Win32's rules (dropped dots and blanks, device names) changes
// them. Any other path that fits MAX_PATH once made absolute goes as it was
// typed, so that every name Windows treats in its own way stays so; a
// longer one goes absolute (GetFullPathNameW, which also drops the dots and
// blanks Windows ignores at a name's end), as \\?\C:\... or, on a share,
// \\?\UNC\server\share\..., unless it is in the device space (\\.\ or \\?\)
// already.
void Widen(const char* path, wchar_t* wide);

// The path so, in a buffer of the calling thread's own, for the one call
// that takes it.
const wchar_t* WidePath(const char* path);

// True when text begins with start.
bool StartsWith(const wchar_t* text, const wchar_t* start);
