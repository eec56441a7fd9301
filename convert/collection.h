// A run that converts every image it is given into one layout (--to): its
// options, one line for each file the walk visits with what became of it,
// and the totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the command line (ArgWords) after --to: the layout, --into DIR,
// --trim, --force, --dat FILE (repeatable), --rename (with a DAT), and the paths, which are put into paths. An option may
// stand anywhere before "--", after which every word is a path. False, with
// nothing set, when a word is missing or unknown, or no path is given.
bool TakeCollectionArguments(std::vector<std::string>& paths);

// Reads every DAT that --dat named, whole, before the first image; false,
// with "Zelmorf: FILE: line N: what is wrong" on standard error, for the
// first that cannot be used.
bool ReadCollectionDats();

// Starts the run afresh, with no tally, claim or file noted by an earlier
// run in the process, and notes whether the counter is drawn.
void BeginCollection();

// The --into folder, which the walk passes over; "" when results go beside
// their sources.
std::string ResultsFolder();

// Notes the file at path (a link followed) as one the run reads; before the
// first image, for each file the walk will visit. A result that is one of
// them, by whatever road, is never written.
void NoteReadFile(const std::string& path);

// Converts the file at path, unless it is in the layout already, is no
// image or its result must not be written, and writes its line. A result's
// name is the first image's that would write it, whether or not it gets it
// written: a later image with the same result, by whatever road the file
// system takes two names for one file, is skipped. With --force a regular
// file alone is written over. below is its
// path below its folder argument (its file name for a file argument), the
// result's path below --into; error is why the walk could not look at it.
// A failure of this one image ends its line, not the run.
void ConvertInCollection(const std::string& path, const std::string& below,
                         const std::string& error);

// Writes the totals line, which names the passedOver entries the walk left
// out where there are any, and sets ExitStatus: 0 when every image was
// converted or in the layout already, 1 when one was skipped, 2 when one
// failed.
void EndCollection(std::int64_t passedOver);
