// The frame around every conversion's transfer.
#pragma once

#include <cstdint>

#include "image/units.h"

// Copies the source and destination paths from the arguments, opens the
// source and sets SourceError; writes "File does not exist!" on failure.
void OpenSource();

// Opens the source, refuses a source of another layout than required and a
// destination that must not be written, creates the destination and
// writes the title, the two size lines and "Current block : ". Returns false,
// with ExitStatus 1, when the conversion must not go on.
bool BeginConversion(ImageFormat required, const char* wrongLayoutMessage, const char* title);

// Ends the progress line, and tells of any source bytes after the last whole
// block, which no conversion moves.
void EndConversion();

// Redraws the block counter in place with value.
void UpdateProgress(std::int64_t value);
