// A run that converts every image it is given into one layout (--to): its
// options, one line for each file the walk visits with what became of it,
// and the totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the command line (ArgWords) after --to: the layout, --into DIR,
// --trim, --force, and the paths, which are put into paths. An option may
// stand anywhere before "--", after which every word is a path. False, with
// nothing set, when a word is missing or unknown, or no path is given.
bool TakeCollectionArguments(std::vector<std::string>& paths);

// Starts the run over paths (those TakeCollectionArguments took): notes which
// files and folders it reads, and whether the counter is drawn.
void BeginCollection(const std::vector<std::string>& paths);

// Converts the file at path, unless it is in the layout already, is no
// image or its result must not be written, and writes its line. below is its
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

// With --trim, before the new result takes its name: cuts it to the game
// image where the image holds more than its header states (an SMD result as
// a yes to the trimming question does, header block count included). Sets
// TrimBlocks to the blocks kept, or leaves it 0 when nothing was cut.
void CutToGameImage();
