// The check of many images: for each file its layout, sizes, header
// fields, the header's checksum against the one computed, and the CRC-32,
// MD5 and SHA-1 of its game image (the image as BIN, whole blocks only, cut
// to the size its header states where the file holds more), all read in one
// pass straight from the layout the file is stored in. Nothing is written to
// a file and nothing is asked. The output is data: a line a person reads at
// a glance per file, and a line of totals, or a JSON object per line; a
// check whose output is lost ends there, with status 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/archive.h"
#include "image/detect.h"

#include "inspect/dat.h"
#include "inspect/match.h"

// Starts a run afresh (no count or choice of an earlier run in the process
// stays), readies the sums' threads, started by the first run, and the
// output; json chooses JSON Lines. jobs images are read side by side (1:
// one after another, in the calling thread); the lines go out in the
// walk's order all the same. When
// the walk has been counted (files files of bytes bytes in all; -1 when
// not) and is long enough to be waited for, a progress line is kept on
// standard error, which the caller has found to be a terminal. Standard
// output is the check's result from now on: false when it cannot take a
// line already (it was closed when the program started), which has then
// been said as for a lost line.
bool BeginCheck(bool json, std::int64_t files, std::int64_t bytes, int jobs);

// Checks the file at path (read-only) and writes its line, or an
// archive's line for each entry that is a file (with several
// jobs: hands it to the next free job, and writes the lines of the files
// before it that are done, in order, or waits for the oldest where too
// many wait), or the line of
// why it was not read (walkError, when the walk could not look at it, the
// failure of its opening or reading, or a change while it was read). Sets
// ExitStatus to at least 1 for a file not recognised and 2 for one that
// could not be read. False once the line could not be written: then
// "Zelmorf: standard output: REASON" is on standard error (not when the
// reader of the output has gone), ExitStatus is 2, and the walk must end.
bool CheckFile(const char* path, const char* walkError);

// Before BeginCheck: the images of the run are matched against dats (kept
// in place until EndCheck; nullptr: none), each judged and named by the
// roms it matches; missing lists the games no image matched after the
// images, and a fixDat path (not "") gets a DAT of them, written whole at
// the end. EndCheck forgets them.
void MatchAgainst(const std::vector<Dat>* dats, bool missing, const std::string& fixDat);

// The roms of the DATs that BeginMatching took which the image at path
// matches, the one to show first, read as the check reads it, in the calling
// thread; none, with why, where it cannot be opened or is no image. A
// failed read throws where the caller catches run errors (CatchRunErrors).
std::vector<RomMatch> MatchImageAt(const char* path, std::string& why);

// The roms that the archive's entry of size bytes, read through streams
// open opens (as ReadEntryBinForm takes them), matches, the one to show
// first, and its layout (Unrecognised where it is no image), read as the
// check reads it in the calling thread. A damaged entry matches nothing:
// error gives why, told on standard error under the name shown.
std::vector<RomMatch> MatchEntry(const std::string& shown, std::int64_t size,
                                 const std::function<void(EntryStream&)>& open, ImageFormat& format,
                                 std::string& error);

// Writes the lines of the files still in hand, clears the progress line
// and, without JSON, writes the totals line,
// which names the passedOver entries the walk left out where there are any,
// unless the output is lost; a totals line that cannot be written is a
// lost line as CheckFile's is.
void EndCheck(std::int64_t passedOver);

// Why a file or an entry that changed while it was read is unreadable.
extern const char* const ChangedReason;

// The layout of the entry of size bytes that open opens streams on, by a
// look at its first bytes alone, as ReadEntryBinForm tells it, with its
// probe record copied into probe; Unrecognised where it is no image or its
// first bytes are not all there (ReadEntryBinForm then tells why).
ImageFormat PeekEntry(const std::function<void(EntryStream&)>& open, std::int64_t size, std::uint8_t* probe);

// What became of an archive's entry read as an image by ReadEntryBinForm.
struct EntryRead {
    ImageFormat Format = Unrecognised;  // its layout, where it is an image
    bool Begun = false;                 // its BIN form was handed on (begin said yes)
    std::string Unknown;                // why it is no image ("not recognised", an archive in it)
    std::string Error;                  // why it is damaged: what was handed on is not the entry
};

// Reads the entry of size bytes that open opens streams on (its first, and
// for MGD2 a second from its middle) as the check reads it: its layout by
// its first bytes, then, once begin has taken the layout, the whole blocks
// (which it may lower, for the game image alone: then no bytes after them)
// and the probe record (the one DetectCollectionFormat reads) and said yes, its BIN form (the whole blocks, and of BIN and MGD2
// the bytes after them) handed to put a batch at a time, in order; where
// begin sets stored, the entry's own bytes instead. The
// entry is inflated to its end in any case, so a damaged one always says
// so in Error, also after its bytes were handed on.
EntryRead ReadEntryBinForm(const std::function<void(EntryStream&)>& open, std::int64_t size,
                           const std::function<bool(ImageFormat format, std::int64_t& blocks, bool& stored,
                                                    const std::uint8_t* probe)>& begin,
                           const std::function<void(const std::uint8_t* bytes, std::size_t length)>& put);

// A walk of more files or more bytes than these gets the progress line.
constexpr std::int64_t ProgressFiles = 16;
constexpr std::int64_t ProgressBytes = std::int64_t{64} << 20;
