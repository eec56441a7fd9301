// Every image into one layout: each file the walk visits is probed, and an
// image in another layout is converted by the mode the three-argument form
// would use for it, through the same call (ConvertFile, with the probe's
// open file, so each image is opened and detected once), so its result is
// byte for byte that form's, but that a BIN or MGD2 result holds a BIN or
// MGD2 source's bytes past its last whole block too, and an image whose SMD
// result could not hold them is skipped. A file the report would not
// recognise is a BIN where its header stands where a BIN keeps it, whatever
// its length. The result is the source's name with the
// layout's extension, beside the source or below --into. One line per file
// tells what became of it; on a terminal the image's block counter stands
// where that word will come.
//
// The run never writes over what it wrote itself, nor over what it reads:
// a result's name is claimed by the first image that would write it, known
// by the identity of its folder and its name (which hold before any file is
// there) and by the files it holds, and every file the walk will visit is
// noted before the first image. Identities, not paths, so every road to one
// file is one.
//
// One image's failure is not the run's: while an image is converted,
// RunError throws a RunFailure (io/run_error.h) instead of ending the
// program, and it is caught here, around the image alone. Between the catch
// and any RunError lie only the plain procedures of the frame, the
// transfers and the record files, which hold nothing to let go but the two
// record files: both are abandoned after every image, and the unfinished
// result with them, so a failed image leaves no file and the results before
// it stay. Every other form never turns the catch on, so a failure still
// ends them with its message and code. Ctrl-C is no failure: it ends the
// program (status 255) after the unfinished results are removed, as always,
// those of every job.
#include "convert/collection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/program_state.h"
#include "app/walk.h"
#include "convert/convert.h"
#include "convert/frame.h"
#include "image/archive.h"
#include "image/detect.h"
#include "image/gzip.h"
#include "image/lanes.h"
#include "image/smd_header.h"
#include "image/zip.h"
#include "image/zip_writer.h"
#include "image/sizes.h"
#include "inspect/check.h"
#include "inspect/dat.h"
#include "inspect/match.h"
#include "inspect/trim.h"
#include "io/console.h"
#include "io/folders.h"
#include "io/record_file.h"
#include "io/run_error.h"

namespace fs = std::filesystem;

namespace {

// What became of one file; each file counts as one of them.
enum Outcome { Converted, Trimmed, Already, NotRecognised, Skipped, Failed, OutcomeCount };

// The exit status each outcome asks for; the run ends with the highest.
constexpr int OutcomeStatus[OutcomeCount] = {0, 0, 0, 1, 1, 2};

// The run: its options, its tally, and the line of the image under way.
struct Collection {
    ImageFormat TargetFormat = Unrecognised;  // the layout every image goes into
    const char* IntoFolder = nullptr;         // --into: the folder of the results; beside each source when null
    bool TrimResults = false;                 // --trim: of each image its game image alone converted
    bool ForceResults = false;                // --force: an existing result's name is written over
    int Jobs = 1;                             // --jobs: images converted side by side
    int ArchiveJobs = 1;                      // those of an archive's entries, where one file alone is named
    std::vector<std::string> DatPaths;        // --dat: each image is judged by these DATs
    std::vector<Dat> Dats;
    bool Rename = false;                      // --rename: a result that matches takes its rom's name
    bool Zip = false;                         // --zip: each result is a ZIP holding it
    bool CounterShown = true;                 // the block counter is drawn (not into a pipe or a file)
    std::int64_t Tally[OutcomeCount] = {};    // the files of each outcome so far
    std::int64_t Archives = 0, Entries = 0;   // archives whose entries had lines of their own, and those lines
    int RunStatus = 0;                        // the highest status an outcome asked for
    bool LineBegun = false;                   // the current file's line has its head
    bool CounterBegun = false;                // the current image's result was begun, its counter drawn
    int CounterColumn = 0;                    // where that counter stands
    int CounterRow = 0;
    std::ptrdiff_t ImageClaim = -1;           // the claim of the current image; -1 when none
};

Collection Run;

// ---- Images side by side
//
// With several jobs the main thread still takes every image in walk order
// and decides all that one job decides before it converts: the probe, the
// claim of the result's name, the folder, whether it may be written. Only
// the conversion itself goes to a job, on files of the image's own; the
// line (its head, then its end once the job is done), the lines for
// standard error and the claim's last note go out from the main thread, in
// walk order. So the output and every decision are one job's, whatever the
// jobs' pace. The lines wait in a window of a few per job, so the memory
// is the jobs' buffers and that window, whatever the images.

// An item of an archive, in its directory's order: an image entry to
// convert, or a line alone (an entry not read; the archive itself where it
// is damaged, not read or holds no file).
struct ArchiveItem {
    std::string Archive, Below;             // the archive's path, and its folder argument
    std::string Name;                       // an entry's name as stored
    std::int64_t Size = 0;                  // its length inflated
    std::shared_ptr<const ZipArchive> Zip;  // the ZIP's directory; null for a gzip file's image
    std::size_t Index = 0;                  // the entry's place in the directory
    // A line alone: the path it shows, its end, and the reason it tells on
    // standard error ("" when none); Text is "" for an entry.
    std::string Shown, Text, Told;
    Outcome Ends = Converted;
};

// What is decided of an entry's result before its bytes are read.
struct EntryPlan {
    ImageFormat Format = Unrecognised;  // the entry's layout
    const Mode* Shown = nullptr;        // the mode its line shows
    std::int64_t Blocks = 0;            // the whole blocks of the BIN form the result holds
    bool Stored = false;                // the entry's own bytes, in the layout already
    bool Split = false;                 // an SMD result, made of the BIN form
    bool Lanes = false;                 // an MGD2 result, made of it: read once for each lane
    std::int64_t Limit = -1;            // the BIN form's bytes the result holds; -1: all
    std::int64_t Trimmed = 0;           // the game image's blocks, where --trim cuts a surplus
    std::string InZip;                  // with --zip, the image's name in its ZIP
};

// One image of the window: its line so far, and the conversion a job does.
struct Image {
    std::vector<std::string> Head;  // the line's texts before its end, as WriteText takes them
    bool Ended = false;             // decided on the main thread: the end below, no conversion
    bool NoLine = false;            // an archive, whose entries' lines are out already
    Outcome Ends = Converted;
    std::string EndText;
    std::string FailureLines;       // its lines for standard error, after its line
    std::string Verdict;            // with DATs, its verdict for the end of its line
    std::ptrdiff_t Claim = -1;      // its claim, noted again once its line is out
    bool Alone = false;             // converted with no other image in flight
    // The conversion handed to a job.
    const Mode* ConvertMode = nullptr;
    std::string Path, Result;
    std::int64_t Length = -1;       // with --rename, the rom's length that the result holds
    RecordFile Source, Dest;
    RecordBuffer Record = {};       // the probe's record
    SourceProbe Probe;
    ArchiveItem Entry;              // an archive's entry: its own, and what was decided of it
    EntryPlan Plan;
    // With --zip: the image's conversion before it goes into its ZIP (Dest),
    // that file's name, and the writer while the job deflates it.
    RecordFile Made;
    std::string MadePath;
    std::unique_ptr<ZipWriter> Zipper;
    bool Done = false;              // the line may go out
    ConversionOutcome Finished;
    std::string Failure;            // the failure's text, when the conversion threw one
};

// A job's thread and its transfer buffer.
struct ConversionJob {
    alignas(64) std::uint8_t Batch[RecordSize + BatchSize + LaneHalfSize];
    int Index = 0;  // its place among the jobs: it serves runs of more jobs
};

constexpr int WindowPerJob = 4;
// The most jobs a conversion runs side by side; a larger count is taken as
// this. Each image of the window holds up to four descriptors (its source,
// its new result, its folder and the file it replaces), and the window
// stays well inside the 1,024 a process gets by default; a conversion
// waits for the disk long before that many jobs would help.
constexpr int MostConversionJobs = 32;
// How often the main thread, waiting for a job, looks at the interrupt key.
constexpr std::chrono::milliseconds InterruptLook{50};

std::vector<std::unique_ptr<ConversionJob>> Jobs;  // started as runs need them, kept for later runs
std::vector<std::unique_ptr<Image>> Window;
std::mutex Lock;
std::condition_variable WorkHanded;  // a conversion to take
std::condition_variable WorkDone;    // a conversion finished
std::deque<std::int64_t> Waiting;    // the numbers of the images whose conversion no job has taken
std::int64_t Handed = 0;             // images numbered so far
std::int64_t Written = 0;            // images whose line is out
int IdleJobs = 0;                    // jobs waiting for a conversion
int Converting = 0;                  // jobs converting an image
Image* Pending = nullptr;            // the image whose line the main thread is making; null: lines go out
bool Deciding = false;               // an image is being decided: failures are caught and their lines held
std::size_t SettledClaims = 0;       // claims before this are noted for good: their images are over
std::size_t StatusCells = 0;         // cells of the status line under the lines; 0: none

bool Several() { return Run.Jobs > 1; }

Image& ImageNumbered(std::int64_t number) {
    return *Window[static_cast<std::size_t>(number) % Window.size()];
}

fs::path PathOf(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string TextOf(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// ASCII letters only: the layout words are ASCII.
bool SameWord(const char* word, const char* lower) {
    for (; *word != '\0' && *lower != '\0'; word++, lower++) {
        char c = *word >= 'A' && *word <= 'Z' ? static_cast<char>(*word - 'A' + 'a') : *word;
        if (c != *lower) return false;
    }
    return *word == *lower;
}

ImageFormat LayoutNamed(const char* word) {
    if (SameWord(word, "bin")) return Bin;
    if (SameWord(word, "smd")) return Smd;
    if (SameWord(word, "mgd2")) return Mgd2;
    return Unrecognised;
}

// The extension of a result: an MGD2 file is .mgd, as copiers name it.
const char* ExtensionOf(ImageFormat format) {
    return format == Bin ? ".bin" : format == Smd ? ".smd" : ".mgd";
}

// text with its last part's extension replaced by the layout's, or given
// one where it has none; the rest of text stays exactly as it stands.
std::string WithExtension(const std::string& text) {
    fs::path name = PathOf(text).filename();
    std::string old = TextOf(name);
    name.replace_extension(ExtensionOf(Run.TargetFormat));
    return text.substr(0, text.size() - old.size()) + TextOf(name);
}

std::string ResultNameOf(const std::string& path, const std::string& below) {
    if (Run.IntoFolder == nullptr) return WithExtension(path);
    std::string into = InSystemSpelling(Run.IntoFolder);
    // The names below --into are the walk's, opened as they stand.
    NameBelowLiterally(into);
    bool ended = !into.empty() && (into.back() == '/' || into.back() == PathSeparator);
    return WithExtension(into + (ended ? "" : std::string(1, PathSeparator)) + below);
}

// True when the system keeps the result's own name as it stands. The
// folders above it are the walk's (or made below --into) and are opened as
// they stand; a name Win32 would change at the end of a path (its dots and
// blanks at the end, a device's name) would still be another file or a
// device to every other program.
bool KeptAsItStands(const std::string& result) {
    return NameKeptAsItStands(TextOf(PathOf(result).filename()));
}

// ASCII letters in lower case, for a key that names differing only in case share.
std::string LowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The files the run reads (the walk's list, noted before the first image):
// a result whose target is one of them, by whatever road, is never written.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;  // device and inode
std::set<FileKey> ReadFiles;

FileIdentity IdentityOf(const fs::path& path) { return IdentityOfPath(TextOf(path).c_str()); }

// True when the file at result, a link followed, is one the run reads.
bool RunReads(const std::string& result) {
    FileIdentity target = IdentityOf(PathOf(result));
    return target.Exists && ReadFiles.count({target.Device, target.Inode}) > 0;
}

// A result's name belongs to the first image that would write it, whether
// or not that image gets it written: no other image of the run writes it.
// Two names are one result where the file system takes them as one file:
// the same name in the same folder by another road (a link, a bind mount,
// "a/../a"), a name at a link to the other, or names that differ only in
// case in a folder that ignores case. A claim is known by its folder and
// name, which hold before any file is there, and by each file it held.
struct Claim {
    std::string Source;  // the image's path, as its line shows it
    std::string Name;    // the result's name in its folder, a link at the name followed
    std::string Result;  // the result's path
    FileIdentity File;   // what the result's name held when last noted
};
std::vector<Claim> Claims;
using PlaceKey = std::tuple<std::uint64_t, std::uint64_t, std::string>;  // the folder, LowerCase(name)
std::multimap<PlaceKey, std::size_t> ClaimsByPlace;
std::map<FileKey, std::size_t> ClaimsByFile;
std::map<std::string, std::size_t> ClaimsByPath;  // claims in a folder that could not be made

// Where the result's name lies: its folder and its name there, a link at
// the name (or on the way) followed, and which folder that is.
struct Place {
    fs::path Folder;
    std::string Name;
    FileIdentity FolderIdentity;
};

Place PlaceOf(const std::string& result) {
    std::error_code error;
    fs::path absolute = fs::absolute(PathOf(result), error);
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) resolved = absolute.lexically_normal();
    Place place{resolved.parent_path(), TextOf(resolved.filename()), {}};
    place.FolderIdentity = IdentityOf(place.Folder);
    return place;
}

PlaceKey KeyOf(const Place& place) {
    return {place.FolderIdentity.Device, place.FolderIdentity.Inode, LowerCase(place.Name)};
}

// True when folder's listing holds both names, exactly as they are written.
bool ListsBoth(const fs::path& folder, const std::string& one, const std::string& other) {
    bool seenOne = false, seenOther = false;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        std::string name = TextOf(entries->path().filename());
        seenOne = seenOne || name == one;
        seenOther = seenOther || name == other;
    }
    return seenOne && seenOther;
}

// True when name, which differs from claimed only in the case of its
// letters, is taken for claimed in folder: the folder ignores case. A name
// that holds nothing beside one that holds a file shows a folder that tells
// case apart. Where neither holds anything, nothing tells, and the two are
// taken as one: no folder that ignores case then gets two images' results
// under one name. Two names that hold files the system tells apart by
// their numbers may still be one file under a number for each name (a FUSE
// file system numbers its files so): the folder lists both names only if
// they are two.
bool TakenAsOne(const fs::path& folder, const std::string& claimed, const std::string& name) {
    FileIdentity one = IdentityOf(folder / PathOf(claimed)), other = IdentityOf(folder / PathOf(name));
    if (one.Exists != other.Exists) return false;
    if (!one.Exists) return true;
    if (one.Device == other.Device && one.Inode == other.Inode) return true;
    return !ListsBoth(folder, claimed, name);
}

// The path of the earlier image that claimed the same result, at place, or "".
std::string EarlierClaim(const std::string& result, const Place& place) {
    FileIdentity file = IdentityOf(PathOf(result));
    if (file.Exists) {
        auto found = ClaimsByFile.find({file.Device, file.Inode});
        if (found != ClaimsByFile.end()) return Claims[found->second].Source;
    }
    if (place.FolderIdentity.Exists) {
        auto [first, last] = ClaimsByPlace.equal_range(KeyOf(place));
        for (auto claim = first; claim != last; ++claim) {
            const Claim& earlier = Claims[claim->second];
            if (earlier.Name == place.Name || TakenAsOne(place.Folder, earlier.Name, place.Name))
                return earlier.Source;
        }
    }
    auto found = ClaimsByPath.find(TextOf(place.Folder / PathOf(place.Name)));
    return found != ClaimsByPath.end() ? Claims[found->second].Source : "";
}

// Notes the file that the claim's result holds now, a link followed, as
// the claim's. A file that the name held before and no longer holds (the
// image's result took its place) is no longer the claim's: its number may
// go to another file.
void NoteClaimedFile(std::size_t claim) {
    Claim& noted = Claims[claim];
    FileIdentity file = IdentityOf(PathOf(noted.Result));
    FileKey before{noted.File.Device, noted.File.Inode}, now{file.Device, file.Inode};
    if (noted.File.Exists && (!file.Exists || now != before)) {
        auto held = ClaimsByFile.find(before);
        if (held != ClaimsByFile.end() && held->second == claim) ClaimsByFile.erase(held);
    }
    if (file.Exists) ClaimsByFile.insert_or_assign(now, claim);
    noted.File = file;
}

// The claim's last note, once its image is over: its result's path is not
// needed again, and a run over many images keeps no more than it must.
void SettleClaim(std::size_t claim) {
    NoteClaimedFile(claim);
    std::string().swap(Claims[claim].Result);
}

// True when what EarlierClaim finds for result, at place, may still change
// with an image in flight, whose claim is not noted for good yet: its
// result's name holds a file that image claimed (which its result will take
// the place of), or the name differs from that image's only in case (which
// tells apart only once the image's result is there or not), or the result
// is a link (whose target another image may be making).
bool HangsOnImagesInFlight(const std::string& result, const Place& place) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(PathOf(result), error))) return true;
    FileIdentity file = IdentityOf(PathOf(result));
    if (file.Exists) {
        auto found = ClaimsByFile.find({file.Device, file.Inode});
        if (found != ClaimsByFile.end() && found->second >= SettledClaims) return true;
    }
    if (!place.FolderIdentity.Exists) return false;
    auto [first, last] = ClaimsByPlace.equal_range(KeyOf(place));
    for (auto claim = first; claim != last; ++claim)
        if (claim->second >= SettledClaims && Claims[claim->second].Name != place.Name) return true;
    return false;
}

// The result, at place, is source's from now on: the current image's claim.
void ClaimResult(const std::string& source, const std::string& result, const Place& place) {
    std::size_t claim = Claims.size();
    Claims.push_back({source, place.Name, result, {}});
    if (place.FolderIdentity.Exists)
        ClaimsByPlace.emplace(KeyOf(place), claim);
    else
        ClaimsByPath.emplace(TextOf(place.Folder / PathOf(place.Name)), claim);
    Run.ImageClaim = static_cast<std::ptrdiff_t>(claim);
    NoteClaimedFile(claim);
}

// Writes text on the line, or keeps it for the line of the image in the window.
void Say(const std::string& text) {
    if (Pending != nullptr)
        Pending->Head.push_back(text);
    else
        WriteText(text.c_str());
}

void WriteName(const std::string& name) {
    Say(name);
    Say("  ");
}

// The head of a line with no conversion: "--  game.bin  ".
void WriteHead(const std::string& path) {
    Run.LineBegun = true;
    Say("--  ");
    WriteName(path);
}

// The head of a conversion's line: "SB  12 blocks  game.smd -> game.bin  ".
void WriteHead(const Mode& mode, std::int64_t blocks, const std::string& path,
               const std::string& result) {
    Run.LineBegun = true;
    Say(mode.Word);
    Say("  ");
    if (Pending != nullptr)
        Say(std::to_string(blocks));
    else
        WriteInteger(blocks);
    Say(blocks == 1 ? " block  " : " blocks  ");
    Say(path);
    Say(" -> ");
    WriteName(result);
}

// With DATs: the current image's verdict for the end of its line ("" when
// it was not judged), and the roms whose names results have taken, with the
// first image that took each.
std::string CurrentVerdict;
std::map<RomPlace, std::string> RomsWritten;

// Ends the line with what became of the file, and its verdict. After a
// counter the text takes the counter's place; every such text is wider
// than any count. An image in the window keeps its end, and its verdict,
// for its line.
void EndLine(Outcome outcome, const std::string& text) {
    if (Pending != nullptr) {
        Pending->Ended = true;
        Pending->Ends = outcome;
        Pending->EndText = text;
        return;
    }
    if (Run.CounterBegun && Run.CounterShown) ReturnToCounter(Run.CounterColumn, Run.CounterRow);
    WriteText((text + CurrentVerdict).c_str());
    WriteLineEnd();
    Run.Tally[outcome]++;
    if (OutcomeStatus[outcome] > Run.RunStatus) Run.RunStatus = OutcomeStatus[outcome];
}

std::string FailureText(const RunFailure& failure) {
    std::string text = std::string("failed (") + failure.Message + ")";
    if (failure.Reason[0] != '\0') text += std::string(": ") + failure.Reason;
    return text;
}

std::string Plural(std::int64_t count, const char* what) {
    return std::to_string(count) + " " + what;
}

// How an image's conversion shows itself: on the line whose head is out.
// Nothing is shown before its end but the counter; a refusal's message
// comes back in the outcome, for the line's end.
void KeepRefusal(const char*) {}

// The result begun: the counter stands where the line's end will come.
void NoteCounter(const Mode&, std::int64_t) {
    Run.CounterBegun = true;
    Run.CounterColumn = CursorColumn();
    Run.CounterRow = CursorRow();
}

ConversionShow LineShow() {
    return {KeepRefusal, NoteCounter, StopIfInterrupted, nullptr, Run.CounterShown,
            Run.TrimResults ? TrimPolicy::ToGameImage : TrimPolicy::Never, true, Run.Zip};
}

// The ZIP a result goes into with --zip: its name with ".zip" in place of
// the layout's extension.
std::string ZipNameOf(const std::string& result) {
    fs::path name = PathOf(result).filename();
    std::string old = TextOf(name);
    name.replace_extension(".zip");
    return result.substr(0, result.size() - old.size()) + TextOf(name);
}

// The ZIP result being written and its writer: too large for a stack.
RecordFile ZipFile;
std::string ZipPath;
std::unique_ptr<ZipWriter> Zipping;

// Makes the new file of the ZIP that zip is bound to, and begins it through
// a writer of its own holding one image named entry; nullptr, or why it may
// not be made.
const char* BeginZipFile(RecordFile& zip, std::unique_ptr<ZipWriter>& writer, const std::string& entry) {
    if (!CreateEmpty(zip))
        return BelongsToAnotherUser(zip) ? "Destination belongs to another user!" : "File is in use by another program!";
    writer = std::make_unique<ZipWriter>();
    BeginZip(*writer, zip, entry);
    return nullptr;
}

// Deflates the whole of made (open) into writer's ZIP, read through buffer
// (size bytes).
void CopyIntoZip(RecordFile& made, ZipWriter& writer, std::uint8_t* buffer, std::size_t size) {
    std::int64_t at = 0;
    while (std::size_t got = ReadBytesUpTo(made, at, buffer, size)) {
        AddToZip(writer, buffer, got);
        at += static_cast<std::int64_t>(got);
    }
}

// Starts the ZIP at path holding one image named entry: false, with why,
// where it may not be made.
bool BeginZipResult(const std::string& path, const std::string& entry, const char*& why) {
    ZipPath = path;
    AssignPath(ZipFile, ZipPath.c_str());
    why = BeginZipFile(ZipFile, Zipping, entry);
    return why == nullptr;
}

// Ends the ZIP begun and gives it its name, whole; nullptr, or why not.
const char* EndZipResult() {
    if (!EndZip(*Zipping)) {
        AbandonFile(ZipFile);
        return "the image is too large for its ZIP";
    }
    return ReplaceDestination(ZipFile) ? nullptr : "Destination has changed during the conversion!";
}

// Writes the whole unnamed result in made (open) as a ZIP at path holding
// it under entry, which takes its name whole or not at all; the unnamed
// result is let go. nullptr, or why it failed.
const char* ZipResult(RecordFile& made, const std::string& path, const std::string& entry) {
    const char* why = nullptr;
    if (BeginZipResult(path, entry, why)) {
        std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
        CopyIntoZip(made, *Zipping, buffer.data(), buffer.size());
        why = EndZipResult();
    }
    AbandonFile(made);
    return why;
}

// A job's conversion shows nothing: its line is the main thread's, which
// also gives its result the name, with those of the images done beside it.
void BeginQuietly(const Mode&, std::int64_t) {}

ConversionShow JobShow() {
    return {KeepRefusal, BeginQuietly, StopIfInterrupted, nullptr, false,
            Run.TrimResults ? TrimPolicy::ToGameImage : TrimPolicy::Never, true, true};
}

// What became of an image the frame was asked to convert.
void EndConversionLine(const ConversionOutcome& outcome) {
    // Refused before its result was begun (the source itself, the
    // console's file, a link to nowhere, a lock): skipped. Given up on
    // after (the source or the destination changed meanwhile): failed.
    if (outcome.Result == ConversionResult::Refused) {
        EndLine(Skipped, outcome.Message);
        return;
    }
    if (outcome.Result == ConversionResult::Failed) {
        EndLine(Failed, std::string("failed: ") + outcome.Message);
        return;
    }
    std::string text = outcome.TrimBlocks > 0
                           ? "trimmed to " + Plural(outcome.TrimBlocks / MbitBlocks, "Mbit")
                           : "converted";
    // The source's bytes after its last whole block, trimmed or not.
    if (outcome.LeftOut > 0)
        text += "; the last " + Plural(outcome.LeftOut, "bytes") + " fill no block and were not converted";
    EndLine(outcome.TrimBlocks > 0 ? Trimmed : Converted, text);
}

// The roms the image matches, the one shown first.
std::vector<RomMatch> CurrentMatches;

// Keeps the verdict of the image's matches for its line: the verdict and
// the game's name, or unknown.
void KeepVerdict() {
    if (CurrentMatches.empty()) {
        CurrentVerdict = "; unknown";
        return;
    }
    const RomPlace& shown = CurrentMatches.front().Place;
    CurrentVerdict = std::string("; ") + VerdictOf(RomAt(shown).Status) + ": " + GameAt(shown).Name;
}

// Matches the image at path against the DATs and keeps its verdict.
void JudgeImage(const std::string& path) {
    std::string why;
    CurrentMatches = MatchImageAt(path.c_str(), why);
    KeepVerdict();
}

// Why a rom's name is not used for a result, or nullptr: a result never
// goes outside its folder, nor under a name the system would refuse.
const char* RefusedRomName(const std::string& name) {
    if (name.empty()) return "it is empty";
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return "it holds a folder separator";
    if (name.find("..") != std::string::npos) return "it holds ..";
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "it holds a control character";
    return NameRefusedBySystem(name);
}

// The result's name from the database: the rom's name as it stands for BIN,
// its extension replaced by the layout's for SMD and MGD2; beside result.
// "" with why where it is not used, or where the layout cannot hold the
// rom exactly.
std::string RenamedResult(const std::string& result, const RomMatch& match, const SourceProbe& probe,
                          std::string& why) {
    const DatRom& rom = RomAt(match.Place);
    const char* refused = RefusedRomName(rom.Name);
    std::string name = rom.Name;
    if (refused == nullptr && Run.TargetFormat != Bin) {
        fs::path renamed = PathOf(name);
        renamed.replace_extension(ExtensionOf(Run.TargetFormat));
        name = TextOf(renamed);
        refused = RefusedRomName(name);
    }
    if (refused != nullptr) {
        why = std::string("the database's name is not used: ") + refused;
        return "";
    }
    if (rom.Size % BlockSize != 0 && Run.TargetFormat == Smd) {
        why = "the database's rom is no whole number of blocks, which SMD cannot hold";
        return "";
    }
    if (rom.Size % BlockSize != 0 && probe.Format == Smd) {
        why = "the database's rom ends inside a block of the SMD image";
        return "";
    }
    // In the result's folder, written as the result's path writes it.
    std::string old = TextOf(PathOf(result).filename());
    return result.substr(0, result.size() - old.size()) + name;
}

// Probes the source: opens it, notes its state (the conversion's end
// checks that it stayed so) and its layout and length, and leaves it open
// for the conversion; false, with its line written, when it is not to be
// converted.
bool ProbeSource(const std::string& path, RecordFile& source, std::uint8_t* record, SourceProbe& probe,
                 ArchiveKind& archive) {
    AssignPath(source, path.c_str());
    if (OpenExisting(source) != 0) {
        WriteHead(path);
        TellOpenFailure(source);
        EndLine(Failed, std::string("failed: ") + (HeldByAnotherProgram(source) ? "File is in use by another program!"
                                                                                 : OpenFailureReason(source)));
        return false;
    }
    FirstBytes first;
    ImageFormat format = DetectCollectionFormat(source, ByteLength(source), record, first);
    NoteFileState(source);
    probe = {format, ByteLength(source), record};
    // An archive of images, by its signature, is the caller's to read, left open.
    archive = ArchiveKindOf(first.Bytes, first.Size);
    if (archive != ArchiveKind::None) return false;
    if (probe.Format != Unrecognised && Matching()) JudgeImage(path);
    // An image in the layout already may still be copied under its rom's name.
    // Or zipped.
    if (probe.Format == Run.TargetFormat && (Run.Zip || (Run.Rename && !CurrentMatches.empty()))) return true;
    if (probe.Format == Unrecognised || probe.Format == Run.TargetFormat) {
        CloseFile(source);
        WriteHead(path);
        if (probe.Format == Unrecognised)
            EndLine(NotRecognised, "not recognised");
        else
            EndLine(Already, std::string("already ") + LayoutName(probe.Format));
        return false;
    }
    return true;
}

// The folder of the result below --into; false, with the line ended, when
// it cannot be made.
bool MakeResultFolder(const std::string& result) {
    if (Run.IntoFolder == nullptr) return true;
    std::string folder = TextOf(PathOf(result).parent_path()), reason;
    if (folder.empty() || MakeFolders(folder, reason)) return true;
    TellFailure(folder.c_str(), reason.c_str());
    EndLine(Failed, "failed: " + reason);
    return false;
}

// An existing file at the result's name: kept without --force. With it
// only a regular file is written over, never a folder, a FIFO, a device or
// a socket (nothing is opened to tell), nor a file the run reads. False,
// with the line ended, when the image is skipped.
bool MayWriteResult(const std::string& path, const std::string& result) {
    std::error_code error;
    fs::path name = PathOf(result);
    if (!fs::exists(fs::symlink_status(name, error))) return true;
    // The source itself is refused by the frame, as the three-argument
    // form refuses it, by every road it knows.
    if (fs::equivalent(PathOf(path), name, error)) return true;
    if (!Run.ForceResults) {
        EndLine(Skipped, "exists, not written over");
        return false;
    }
    // A link to nowhere is refused by the frame.
    fs::file_status target = fs::status(name, error);
    if (fs::exists(target) && !fs::is_regular_file(target)) {
        EndLine(Skipped, "not a file");
        return false;
    }
    if (RunReads(result)) {
        EndLine(Skipped, "Destination is a file this run reads!");
        return false;
    }
    return true;
}

// The bytes of a BIN or MGD2 image past its last whole block that its
// result would hold, where an SMD result cannot (none trimmed away); 0 when
// none.
std::int64_t TailSmdCannotHold(const SourceProbe& probe) {
    if (Run.TargetFormat != Smd || probe.Format == Smd) return 0;
    std::int64_t blocks = probe.Bytes / BlockSize;
    if (Run.TrimResults && TrimToGameImage(probe.Format, probe.Record, blocks) < blocks) return 0;
    return probe.Bytes - blocks * BlockSize;
}

// With --rename, a match gives the result its rom's name, and length its
// rom's length (else -1). A rom that an earlier image's result has taken
// gives why this image is skipped ("duplicate of PATH"), its result named
// as it would have been; "" otherwise.
std::string TakeRomName(const std::string& source, const SourceProbe& probe, std::string& result,
                        std::int64_t& length) {
    if (!Run.Rename || CurrentMatches.empty()) return "";
    const RomMatch& match = CurrentMatches.front();
    std::string why;
    std::string renamed = RenamedResult(result, match, probe, why);
    if (renamed.empty()) {
        CurrentVerdict += "; " + why;
        return "";
    }
    result = renamed;
    auto first = RomsWritten.find(match.Place);
    if (first != RomsWritten.end()) return "duplicate of " + first->second;
    RomsWritten.emplace(match.Place, source);
    length = RomAt(match.Place).Size;
    return "";
}

// The copies of an image in its own layout, under its rom's name.
const Mode CopyModes[] = {
    {"MM", "MGD2 copy", Mgd2, "", Mgd2, false, CopyMgd2},
    {"SS", "SMD copy", Smd, "", Smd, false, CopySmd},
    {"BB", "BIN copy", Bin, "", Bin, false, CopyBin},
};

// An image in the layout already that its rom's name does not hold: its
// copy under that name. False, with its line written, where none is made.
bool CopyDue(const std::string& path, const std::string& result, const SourceProbe& probe) {
    std::string why;
    std::string renamed = RenamedResult(result, CurrentMatches.front(), probe, why);
    std::error_code error;
    if (!renamed.empty() && !fs::equivalent(PathOf(path), PathOf(renamed), error) &&
        PathOf(renamed).lexically_normal() != PathOf(path).lexically_normal())
        return true;
    WriteHead(path);
    if (!why.empty()) CurrentVerdict += "; " + why;
    EndLine(Already, std::string("already ") + LayoutName(probe.Format));
    return false;
}

// The next image's line, claim and verdict start afresh.
void BeginImageLine() {
    Run.LineBegun = false;
    Run.CounterBegun = false;
    Run.ImageClaim = -1;
    CurrentVerdict.clear();
    CurrentMatches.clear();
}

// The line of a file the walk could not look at, with its reason.
void EndWalkFailure(const std::string& path, const std::string& error) {
    WriteHead(path);
    TellFailure(path.c_str(), error.c_str());
    EndLine(Failed, "failed: " + error);
}

// Writes the line of the next image in the window once its job is done,
// then the lines for standard error it has, and notes its claim for good.
void WriteNextLine();

// Writes the line of every image in the window, each once its job is done.
void WriteEveryLine() {
    Image* making = Pending;
    Pending = nullptr;
    while (Written < Handed) WriteNextLine();
    Pending = making;
}

// Claims the result's name for source, the image being decided: once the
// images in flight are over where what they leave decides it, and with the
// result's folder made below --into. Why the image is skipped where an
// earlier image claimed it ("same result as PATH"); else "", folderMade
// telling whether the folder is there (its line ended where not).
std::string ClaimFor(const std::string& source, const std::string& result, bool& folderMade) {
    Place place = PlaceOf(result);
    if (Pending != nullptr && HangsOnImagesInFlight(result, place)) {
        WriteEveryLine();
        place = PlaceOf(result);
        Pending->Alone = true;
    }
    std::string earlier = EarlierClaim(result, place);
    if (!earlier.empty()) return "same result as " + earlier;
    folderMade = MakeResultFolder(result);
    // A folder made just now is known from now on.
    if (!place.FolderIdentity.Exists) place = PlaceOf(result);
    ClaimResult(source, result, place);
    return "";
}


// ---- an archive's images
//
// An archive's entries are images of their own, in the directory's order:
// each takes its line, its claim and its result as a loose image does,
// decided on the main thread in walk order by a look at the entry's first
// bytes (inflated from its start). Its bytes are then read through a
// stream as the check reads them, its BIN form (or its own bytes, where it
// is in the layout already) written straight into its result: on the spot,
// or with several jobs by one of them, through the job's own handle of the
// archive. The result takes its name only once the whole entry has been
// inflated and its length and CRC-32 agree; a damaged entry leaves no file.

// The last part of an entry's stored name, as its result is named: no
// folder of the archive, no drive; "" where nothing usable is left (no
// name, "." or "..", a control character).
std::string UsableLastPart(const std::string& name) {
    std::size_t slash = name.find_last_of("/\\");
    std::string part = slash == std::string::npos ? name : name.substr(slash + 1);
    if (part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
        part = part.substr(2);
    if (part.empty() || part == "." || part == "..") return "";
    for (char c : part)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "";
    return part;
}

// The folder part of path, with its separator: "" for a name alone.
std::string FolderPart(const std::string& path) {
    std::size_t slash = path.find_last_of(PathSeparator == '/' ? "/" : "/\\");
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The result's path of an entry converted on the spot, kept while its file
// is bound to it.
std::string EntryResultPath;

// Why the result of an entry must not be written, or nullptr: the archive
// itself, a file the run reads, the console's output, a device, a link to
// nowhere.
const char* RefusedEntryResult(const std::string& archive, const std::string& result) {
    std::error_code error;
    if (fs::equivalent(PathOf(archive), PathOf(result), error)) return "Source and destination are the same file!";
    if (RunReads(result)) return "Destination is a file this run reads!";
    if (NamesConsoleOutput(result.c_str())) return "Destination and console output are the same file!";
    if (NamesDeviceAsFile(result.c_str())) return "Destination is a device, not a file!";
    if (IsDanglingLink(result.c_str())) return "Destination is a dangling symbolic link!";
    return nullptr;
}

// Opens stream on the entry, read through file (a handle of its archive).
void OpenArchiveEntry(const ArchiveItem& entry, RecordFile& file, EntryStream& stream) {
    if (entry.Zip != nullptr)
        OpenZipEntry(*entry.Zip, entry.Index, file, stream);
    else
        OpenGzip(file, stream);
}

// Writes the entry's result as plan has it through write, reading the
// streams that open opens: once, or for MGD2 lanes of another layout once
// for each lane. An entry that is no longer what plan was made of fails as
// changed.
EntryRead WriteEntry(const EntryPlan& plan, const std::function<void(EntryStream&)>& open, std::int64_t size,
                     const std::function<void(const std::uint8_t*, std::size_t)>& write) {
    std::vector<std::uint8_t> blocks;
    std::int64_t delivered = 0;  // the BIN form's bytes put so far in this pass
    bool evenPass = false;
    auto begin = [&](ImageFormat format, std::int64_t& count, bool& stored, const std::uint8_t*) {
        if (format != plan.Format) return false;
        count = std::min(count, plan.Blocks);
        stored = plan.Stored;
        if (plan.Split) {
            std::uint8_t header[RecordSize];
            MakeSmdHeader(header, plan.Limit >= 0 ? plan.Limit / BlockSize : plan.Blocks);
            write(header, RecordSize);
        }
        return true;
    };
    auto put = [&](const std::uint8_t* bytes, std::size_t length) {
        if (plan.Limit >= 0) {
            length = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(length), plan.Limit - delivered));
            delivered += static_cast<std::int64_t>(length);
        }
        if (plan.Lanes) {
            // The first pass writes the odd lane (the bytes at odd offsets), the second the even.
            blocks.resize(length / 2 + 1);
            std::size_t count = 0;
            for (std::size_t k = evenPass ? 0 : 1; k < length; k += 2) blocks[count++] = bytes[k];
            write(blocks.data(), count);
            return;
        }
        if (!plan.Split) {
            write(bytes, length);
            return;
        }
        blocks.resize(length);
        SplitBlocks(bytes, blocks.data(), static_cast<int>(length / BlockSize));
        write(blocks.data(), length);
    };
    EntryRead read = ReadEntryBinForm(open, size, begin, put);
    // An MGD2 result's even lane: the entry read again, from its start.
    if (plan.Lanes && read.Begun && read.Error.empty()) {
        evenPass = true;
        delivered = 0;
        read = ReadEntryBinForm(open, size, begin, put);
    }
    if (read.Error.empty() && !read.Begun) read.Error = ChangedReason;
    return read;
}

// Decides the entry's result, its head on the line: its name (after its
// rom's with --rename), whether it may be written and how, its claim; then
// makes its new file (dest, or with --zip the ZIP) and its plan. False when
// it is not written: with its line ended (ended), or with the end the line
// is to take once the entry is read (ends, endText).
bool PlanEntry(const ArchiveItem& entry, const std::string& shown, const std::uint8_t* probe,
               const SourceProbe& judged, RecordFile& dest, std::string& result, EntryPlan& plan, bool& ended,
               Outcome& ends, std::string& endText) {
    ImageFormat format = plan.Format;
    bool copy = format == Run.TargetFormat;
    const Mode& mode = copy ? CopyModes[format] : *ModeFor(format, Run.TargetFormat);
    std::string part = UsableLastPart(entry.Name);
    auto endLater = [&](Outcome outcome, const std::string& text) {
        ends = outcome;
        endText = text;
        return false;
    };
    if (part.empty()) {
        WriteHead(shown);
        return endLater(Skipped, "the entry's name leaves no usable file name");
    }
    result = ResultNameOf(FolderPart(entry.Archive) + part, FolderPart(entry.Below) + part);
    std::int64_t length = -1;
    std::string duplicate = TakeRomName(shown, judged, result, length);
    plan.InZip = TextOf(PathOf(result).filename());
    if (Run.Zip) result = ZipNameOf(result);
    WriteHead(mode, entry.Size / BlockSize, shown, result);
    if (!duplicate.empty()) return endLater(Skipped, duplicate);
    std::int64_t count = (entry.Size - (format == Smd ? RecordSize : 0)) / BlockSize;
    // An entry in the layout already is written out as it is, --trim or
    // not; under its rom's name it is made anew, the rom's length long.
    if (length >= 0) {
        copy = false;
        plan.Limit = length;
    } else if (Run.TrimResults && !copy) {
        std::int64_t game = TrimToGameImage(format, probe, count);
        if (game < count) plan.Trimmed = count = game;
    }
    std::int64_t tail = plan.Trimmed > 0 || length >= 0 ? 0 : entry.Size - count * BlockSize;
    if (Run.TargetFormat == Smd && !copy && tail > 0)
        return endLater(Skipped, "its last " + Plural(tail, "bytes") + " fill no whole block, which SMD cannot hold");
    if (!KeptAsItStands(result)) return endLater(Skipped, "Windows would change the result's name; not written");
    bool folderMade = false;
    if (std::string earlier = ClaimFor(shown, result, folderMade); !earlier.empty())
        return endLater(Skipped, earlier);
    if (!folderMade || !MayWriteResult(entry.Archive, result)) {
        ended = true;
        return false;
    }
    if (const char* refused = RefusedEntryResult(entry.Archive, result)) return endLater(Skipped, refused);
    // On the spot a ZIP result is begun now; in the window the job begins
    // it in the new file made here.
    const char* why = nullptr;
    bool zipHere = Run.Zip && Pending == nullptr;
    if (zipHere && !BeginZipResult(result, plan.InZip, why)) return endLater(Skipped, why);
    if (!zipHere) {
        AssignPath(dest, result.c_str());
        if (!CreateEmpty(dest))
            return endLater(Skipped, BelongsToAnotherUser(dest) ? "Destination belongs to another user!"
                                                               : "File is in use by another program!");
        if (&dest == &State.DestFile) State.DestOpened = true;
    }
    plan.Blocks = count;
    plan.Stored = copy;
    plan.Split = !copy && Run.TargetFormat == Smd;
    plan.Lanes = !copy && Run.TargetFormat == Mgd2;
    plan.Shown = &mode;
    return true;
}

// Converts the entry, read through archive (a handle of the archive, open),
// and ends its line: on the spot, or in the window by handing it to a job.
void ConvertEntry(const ArchiveItem& entry, RecordFile& archive) {
    std::string shown = entry.Archive + "//" + entry.Name;
    auto open = [&](EntryStream& stream) { OpenArchiveEntry(entry, archive, stream); };
    // With DATs the entry is judged first, read whole as the check reads
    // it, and with --rename its first match names the result.
    SourceProbe judged;
    if (Matching()) {
        std::string error;
        CurrentMatches = MatchEntry(shown, entry.Size, open, judged.Format, error);
        if (!error.empty()) {
            WriteHead(shown);
            EndLine(Failed, "failed: " + error);
            return;
        }
        if (judged.Format != Unrecognised) KeepVerdict();
    }
    Image* image = Pending;
    RecordFile& dest = image != nullptr ? image->Dest : State.DestFile;
    std::string& result = image != nullptr ? image->Result : EntryResultPath;
    EntryPlan plan;
    std::uint8_t probe[RecordSize];
    plan.Format = PeekEntry(open, entry.Size, probe);
    bool ended = false;
    Outcome ends = Skipped;
    std::string endText;
    bool writing = plan.Format != Unrecognised &&
                   PlanEntry(entry, shown, probe, judged, dest, result, plan, ended, ends, endText);
    if (!writing) {
        // Read to its end all the same, so that a damaged entry says so.
        EntryRead read = ReadEntryBinForm(
            open, entry.Size, [](ImageFormat, std::int64_t&, bool&, const std::uint8_t*) { return false; },
            [](const std::uint8_t*, std::size_t) {});
        if (!read.Unknown.empty()) {
            WriteHead(shown);
            EndLine(NotRecognised, read.Unknown == "not recognised" ? read.Unknown : "not recognised: " + read.Unknown);
        } else if (!read.Error.empty()) {
            if (!Run.LineBegun) WriteHead(shown);
            if (!ended) EndLine(Failed, "failed: " + read.Error);
            TellFailure(shown.c_str(), read.Error.c_str());
        } else if (!ended) {
            EndLine(ends, endText);
        }
        return;
    }
    if (image != nullptr) {
        image->ConvertMode = plan.Shown;
        image->Entry = entry;
        image->Plan = plan;
        return;
    }
    EntryRead read = WriteEntry(plan, open, entry.Size, [&](const std::uint8_t* bytes, std::size_t length) {
        if (Run.Zip)
            AddToZip(*Zipping, bytes, length);
        else
            WriteBytes(dest, bytes, length);
    });
    if (!read.Error.empty()) {
        AbandonFile(Run.Zip ? ZipFile : dest);
        State.DestOpened = false;
        EndLine(Failed, "failed: " + read.Error);
        TellFailure(shown.c_str(), read.Error.c_str());
        return;
    }
    const char* failed = nullptr;
    if (Run.Zip)
        failed = EndZipResult();
    else if (!ReplaceDestination(dest))
        failed = "Destination has changed during the conversion!";
    State.DestOpened = false;
    if (failed != nullptr)
        EndLine(Failed, std::string("failed: ") + failed);
    else if (plan.Trimmed > 0)
        EndLine(Trimmed, "trimmed to " + Plural(plan.Trimmed / MbitBlocks, "Mbit"));
    else
        EndLine(Converted, "converted");
}

// A job's conversion of an entry in the window, through the image's own
// handle of the archive.
void ConvertEntryOnJob(Image& image) {
    const ArchiveItem& entry = image.Entry;
    AssignPath(image.Source, entry.Archive.c_str());
    std::string shown = entry.Archive + "//" + entry.Name;
    if (OpenExisting(image.Source) != 0) {
        image.Failure = std::string("failed: ") + OpenFailureReason(image.Source);
        TellOpenFailure(image.Source);
        return;
    }
    if (Run.Zip) {
        image.Zipper = std::make_unique<ZipWriter>();
        BeginZip(*image.Zipper, image.Dest, image.Plan.InZip);
    }
    EntryRead read = WriteEntry(
        image.Plan, [&](EntryStream& stream) { OpenArchiveEntry(entry, image.Source, stream); }, entry.Size,
        [&](const std::uint8_t* bytes, std::size_t length) {
            if (Run.Zip)
                AddToZip(*image.Zipper, bytes, length);
            else
                WriteBytes(image.Dest, bytes, length);
        });
    if (!read.Error.empty()) {
        image.Failure = "failed: " + read.Error;
        TellFailure(shown.c_str(), read.Error.c_str());
        return;
    }
    if (Run.Zip && !EndZip(*image.Zipper)) {
        image.Failure = "failed: the image is too large for its ZIP";
        return;
    }
    image.Finished.TrimBlocks = image.Plan.Trimmed;
    image.Finished.Unnamed = true;
}

// The items of the archive at path (open as file), below its folder
// argument, in its directory's order: each image entry, and a line alone
// for an entry not read, or for the archive itself where it is damaged,
// not read or holds no file.
std::vector<ArchiveItem> ItemsOfArchive(const std::string& path, const std::string& below, ArchiveKind kind,
                                        RecordFile& file) {
    auto lineAlone = [&](const std::string& shown, Outcome outcome, const std::string& text,
                         const std::string& told = "") {
        ArchiveItem item;
        item.Archive = path;
        item.Shown = shown;
        item.Ends = outcome;
        item.Text = text;
        item.Told = told;
        return std::vector<ArchiveItem>{item};
    };
    if (const char* notRead = NotReadReason(kind)) return lineAlone(path, NotRecognised, std::string("not recognised: ") + notRead);
    ArchiveItem entry;
    entry.Archive = path;
    entry.Below = below;
    if (kind == ArchiveKind::Gzip) {
        entry.Name = GzipImageName(GzipStoredName(file), TextOf(PathOf(path).filename()));
        std::uint64_t length = 0;
        EntryStream measure;
        OpenGzip(file, measure);
        if (!MeasureEntry(measure, length))
            return lineAlone(path + "//" + entry.Name, Failed, "failed: " + measure.Reason, measure.Reason);
        entry.Size = static_cast<std::int64_t>(length);
        Run.Archives++;
        Run.Entries++;
        return {entry};
    }
    auto zip = std::make_shared<ZipArchive>();
    std::string reason;
    ArchiveOutcome outcome = ReadZipDirectory(file, *zip, reason);
    if (outcome == ArchiveOutcome::NotRead) return lineAlone(path, NotRecognised, "not recognised: " + reason);
    if (outcome != ArchiveOutcome::Read) return lineAlone(path, Failed, "failed: " + reason, reason);
    zip->File = nullptr;  // each stream names the handle it reads through
    std::vector<ArchiveItem> items;
    for (std::size_t index = 0; index < zip->Entries.size(); index++) {
        const ZipEntry& stored = zip->Entries[index];
        if (stored.IsFolder) continue;
        if (stored.Outcome == ArchiveOutcome::NotRead) {
            items.push_back(lineAlone(path + "//" + stored.Name, NotRecognised, "not recognised: " + stored.NotRead)[0]);
            continue;
        }
        entry.Name = stored.Name;
        entry.Size = static_cast<std::int64_t>(stored.Size);
        entry.Zip = zip;
        entry.Index = index;
        items.push_back(entry);
    }
    if (items.empty()) return lineAlone(path, NotRecognised, "not recognised: ZIP archive: holds no file");
    Run.Archives++;
    Run.Entries += static_cast<std::int64_t>(items.size());
    return items;
}

// The item's line: a line alone, or its entry converted, read through
// archive (a handle of the archive, open).
void ConvertItem(const ArchiveItem& item, RecordFile& archive) {
    BeginImageLine();
    if (item.Text.empty()) {
        ConvertEntry(item, archive);
        return;
    }
    WriteHead(item.Shown);
    EndLine(item.Ends, item.Text);
    if (!item.Told.empty()) TellFailure(item.Shown.c_str(), item.Told.c_str());
}

// Converts every item of the archive at path (open as file), one after
// another, each with its line.
void ConvertArchive(const std::string& path, const std::string& below, ArchiveKind kind, RecordFile& file) {
    for (const ArchiveItem& item : ItemsOfArchive(path, below, kind, file)) {
        try {
            ConvertItem(item, file);
        } catch (const RunFailure& failure) {
            if (!Run.LineBegun) WriteHead(item.Text.empty() ? path + "//" + item.Name : item.Shown);
            EndLine(Failed, FailureText(failure));
        }
        AbandonFile(State.DestFile);
        AbandonFile(ZipFile);
        State.DestOpened = false;
        if (Run.ImageClaim >= 0) SettleClaim(static_cast<std::size_t>(Run.ImageClaim));
    }
}

// The window of a run, as many places as its jobs take: at its start, or
// once the one file named alone turns out to be an archive. It changes only
// when no job holds an image.
void OpenWindow() {
    std::lock_guard<std::mutex> hold(Lock);
    Window.clear();
    if (Several())
        for (int k = 0; k < Run.Jobs * WindowPerJob; k++) Window.push_back(std::make_unique<Image>());
    Waiting.clear();
    Handed = Written = 0;
    IdleJobs = std::min(static_cast<int>(Jobs.size()), Run.Jobs);
    Converting = 0;
    Pending = nullptr;
    SettledClaims = 0;
    StatusCells = 0;
}

// With several jobs: the main thread's handle of the archive whose items
// are being taken into the window, its path, and those items.
RecordFile ArchiveFile;
std::string ArchivePath;
std::vector<ArchiveItem> DueItems;

// Converts the image: on the spot, or with several jobs, by handing it to one.
void ConvertImage(const std::string& path, const std::string& below) {
    SourceProbe probe;
    Image* image = Pending;
    RecordFile& source = image != nullptr ? image->Source : State.SourceFile;
    ArchiveKind archive = ArchiveKind::None;
    if (!ProbeSource(path, source, image != nullptr ? image->Record : State.InBlock, probe, archive)) {
        if (archive == ArchiveKind::None) return;
        if (image == nullptr && Run.ArchiveJobs == 1) {
            ConvertArchive(path, below, archive, source);
            return;
        }
        // The one file named alone: its entries go side by side.
        if (image == nullptr) {
            Run.Jobs = Run.ArchiveJobs;
            OpenWindow();
        }
        // In the window the archive's own place holds no line: its items
        // take places of their own after it, the main thread looking at
        // them through its handle of the archive, which leaves that place.
        std::swap(ArchiveFile, source);
        ArchivePath = path;
        ArchiveFile.Path = ArchivePath.c_str();  // bound to a path that outlives the place
        DueItems = ItemsOfArchive(path, below, archive, ArchiveFile);
        if (image != nullptr) {
            image->Ended = true;
            image->NoLine = true;
        }
        return;
    }
    std::string result = ResultNameOf(path, below);
    bool copy = probe.Format == Run.TargetFormat;
    if (copy && !Run.Zip && !CopyDue(path, result, probe)) return;
    const Mode& mode = copy ? CopyModes[probe.Format] : *ModeFor(probe.Format, Run.TargetFormat);
    std::int64_t length = -1;
    if (std::string duplicate = TakeRomName(path, probe, result, length); !duplicate.empty()) {
        WriteHead(mode, probe.Bytes / BlockSize, path, result);
        EndLine(Skipped, duplicate);
        return;
    }
    // With --zip the conversion makes the image, which the ZIP takes.
    std::string made = result;
    if (Run.Zip) result = ZipNameOf(result);
    WriteHead(mode, probe.Bytes / BlockSize, path, result);
    if (std::int64_t tail = length >= 0 ? 0 : TailSmdCannotHold(probe); tail > 0) {
        EndLine(Skipped, "its last " + Plural(tail, "bytes") + " fill no whole block, which SMD cannot hold");
        return;
    }
    if (!KeptAsItStands(result)) {
        EndLine(Skipped, "Windows would change the result's name; not written");
        return;
    }
    bool folderMade = false;
    if (std::string earlier = ClaimFor(path, result, folderMade); !earlier.empty()) {
        EndLine(Skipped, earlier);
        return;
    }
    if (!folderMade || !MayWriteResult(path, result)) return;

    if (image != nullptr) {
        image->ConvertMode = &mode;
        image->Result = result;
        image->Length = length;
        image->Probe = probe;
        image->MadePath = made;
        image->Plan.InZip = TextOf(PathOf(made).filename());
        return;
    }
    StartCounter();
    ConversionOutcome outcome = ConvertFile(mode, {path.c_str(), made.c_str(), &probe, length}, LineShow());
    if (outcome.Unnamed) {
        outcome.Unnamed = false;
        if (const char* failed = ZipResult(State.DestFile, result, TextOf(PathOf(made).filename()))) {
            outcome.Result = ConversionResult::Failed;
            outcome.Message = failed;
        }
    }
    EndConversionLine(outcome);
}

// ---- the status line, on a terminal, under the lines written

void ClearStatus() {
    if (StatusCells == 0) return;
    int row = CursorRow();
    MoveCursor(1, row);
    WriteText(std::string(StatusCells, ' ').c_str());
    MoveCursor(1, row);
    StatusCells = 0;
}

// "Converting N images side by side: first path", cut to the terminal's
// row, for the images whose lines are not out yet.
void DrawStatus() {
    if (!Run.CounterShown) return;
    std::int64_t inFlight = Handed - Written;
    if (inFlight <= 0) return;
    Image& next = ImageNumbered(Written);
    std::string path = next.Path.empty() ? "" : ": " + next.Path;
    std::string text = "Converting " + Plural(inFlight, inFlight == 1 ? "image" : "images") +
                       " side by side" + path;
    char shown[160];
    ShownText(text.c_str(), shown, sizeof shown);
    text = shown;
    // One cell short of the row, so the cursor stays on it; ASCII cells alone.
    std::size_t most = 60;
    if (text.size() > most) text.resize(most);
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    WriteText(text.c_str());
    StatusCells = text.size();
}

// ---- the jobs

// True when the image's result is whole and waits for its name.
bool WaitsForName(const Image& image) {
    return image.ConvertMode != nullptr && image.Failure.empty() && image.Finished.Unnamed;
}

// Waits until the job converting the image is done, looking at the
// interrupt key meanwhile, which the jobs leave to this thread.
void AwaitImage(Image& image) {
    std::unique_lock<std::mutex> hold(Lock);
    while (!image.Done) {
        WorkDone.wait_for(hold, InterruptLook);
        hold.unlock();
        StopIfInterrupted();
        hold.lock();
    }
}

// The results of every conversion in the window, once all are done, that
// wait for their names take them together: one flush of their file system,
// the renames, one flush of each folder. The group is every conversion
// handed out when the next line needs its name, which only the walk's
// order decides, so the run's calls are the same whatever the jobs' pace.
// A failure fails the image it is of (a flush of the group's, every image
// of the group), as its own flush would.
void NameWaitingResults() {
    std::vector<Image*> group;
    for (std::int64_t n = Written; n < Handed; n++) {
        Image& image = ImageNumbered(n);
        if (image.ConvertMode == nullptr) continue;
        AwaitImage(image);
        if (WaitsForName(image)) group.push_back(&image);
    }
    if (group.empty()) return;
    std::vector<RecordFile*> files;
    for (Image* image : group) files.push_back(&image->Dest);
    HoldFailureLines(true);
    CatchRunErrors(true);
    try {
        FlushFileSystemOf(*files.front(), files.data() + 1, static_cast<int>(files.size()) - 1);
    } catch (const RunFailure& failure) {
        TakeFailureLines();
        for (Image* image : group) {
            image->Failure = FailureText(failure);
            TellFailure(image->Result.c_str(), failure.Reason[0] != '\0' ? failure.Reason : failure.Message);
            image->FailureLines += TakeFailureLines();
        }
    }
    for (Image* image : group) {
        if (!image->Failure.empty()) continue;
        try {
            if (!ReplaceDestination(image->Dest)) {
                image->Finished.Result = ConversionResult::Failed;
                image->Finished.Message = "Destination has changed during the conversion!";
            }
        } catch (const RunFailure& failure) {
            image->Failure = FailureText(failure);
        }
        image->FailureLines += TakeFailureLines();
    }
    std::vector<RecordFile*> flushed;
    for (Image* image : group) {
        try {
            if (FlushResultFolder(image->Dest, flushed.data(), static_cast<int>(flushed.size())))
                flushed.push_back(&image->Dest);
        } catch (const RunFailure& failure) {
            image->Failure = FailureText(failure);
        }
        image->FailureLines += TakeFailureLines();
    }
    for (Image* image : group) {
        image->Finished.Unnamed = false;
        AbandonFile(image->Dest);
    }
    // Back as the caller had them: on while an image is being decided.
    CatchRunErrors(Deciding);
    HoldFailureLines(Deciding);
}

// With --zip, the job's whole unnamed conversion (Made) deflated into the
// image's ZIP (Dest), read through buffer (size bytes); the ZIP then waits
// for its name as a result does, and Made is let go.
void ZipOnJob(Image& image, std::uint8_t* buffer, std::size_t size) {
    image.Finished.Unnamed = false;
    AssignPath(image.Dest, image.Result.c_str());
    if (const char* why = BeginZipFile(image.Dest, image.Zipper, image.Plan.InZip)) {
        image.Finished.Result = ConversionResult::Failed;
        image.Finished.Message = why;
        return;
    }
    CopyIntoZip(image.Made, *image.Zipper, buffer, size);
    AbandonFile(image.Made);
    if (!EndZip(*image.Zipper)) {
        image.Finished.Result = ConversionResult::Failed;
        image.Finished.Message = "the image is too large for its ZIP";
        return;
    }
    image.Finished.Unnamed = true;
}

// A job's thread: takes the next image waiting, converts it on the image's
// files and its own buffer, and leaves the outcome in the window.
void RunConversionJob(ConversionJob* job) {
    LeaveInterruptToMainThread();
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
        WorkHanded.wait(hold, [&] { return !Waiting.empty() && job->Index < Run.Jobs; });
        Image& image = ImageNumbered(Waiting.front());
        Waiting.pop_front();
        IdleJobs--;
        Converting++;
        hold.unlock();
        HoldFailureLines(true);
        CatchRunErrors(true);
        try {
            if (!image.Entry.Archive.empty()) {
                ConvertEntryOnJob(image);
            } else if (Run.Zip) {
                image.Finished = ConvertFile(*image.ConvertMode,
                                             {image.Path.c_str(), image.MadePath.c_str(), &image.Probe, image.Length},
                                             JobShow(), {image.Source, image.Made, job->Batch});
                if (image.Finished.Unnamed) ZipOnJob(image, job->Batch + RecordSize, BatchSize);
            } else {
                image.Finished = ConvertFile(*image.ConvertMode,
                                             {image.Path.c_str(), image.Result.c_str(), &image.Probe, image.Length},
                                             JobShow(), {image.Source, image.Dest, job->Batch});
            }
        } catch (const RunFailure& failure) {
            image.Failure = FailureText(failure);
        }
        CatchRunErrors(false);
        image.FailureLines += TakeFailureLines();
        HoldFailureLines(false);
        AbandonFile(image.Source);
        AbandonFile(image.Made);
        image.Zipper.reset();
        if (!WaitsForName(image)) AbandonFile(image.Dest);
        hold.lock();
        image.Done = true;
        IdleJobs++;
        Converting--;
        WorkDone.notify_all();
    }
}

void WriteNextLine() {
    Image& image = ImageNumbered(Written);
    AwaitImage(image);
    if (WaitsForName(image)) NameWaitingResults();
    ClearStatus();
    for (const std::string& text : image.Head) WriteText(text.c_str());
    CurrentVerdict = image.Verdict;
    if (image.NoLine) {
        // An archive: its entries' lines are out.
    } else if (image.Ended) {
        EndLine(image.Ends, image.EndText);
    } else if (!image.Failure.empty()) {
        EndLine(Failed, image.Failure);
    } else {
        EndConversionLine(image.Finished);
    }
    CurrentVerdict.clear();
    WriteFailureLines(image.FailureLines);
    if (image.Claim >= 0) {
        SettleClaim(static_cast<std::size_t>(image.Claim));
        SettledClaims = static_cast<std::size_t>(image.Claim) + 1;
    }
    Written++;
    DrawStatus();
}

// Starts the images's conversion on a job, with a job more while the run
// may have more and more conversions wait than jobs are free to take them.
void HandToJob(std::int64_t number) {
    std::lock_guard<std::mutex> hold(Lock);
    Waiting.push_back(number);
    if (static_cast<std::int64_t>(Waiting.size()) > IdleJobs && static_cast<int>(Jobs.size()) < Run.Jobs) {
        Jobs.push_back(std::make_unique<ConversionJob>());
        Jobs.back()->Index = static_cast<int>(Jobs.size()) - 1;
        IdleJobs++;
        std::thread(RunConversionJob, Jobs.back().get()).detach();
    }
    WorkHanded.notify_all();
}

// Takes the next place of the window for the image whose line names path,
// once the oldest line has gone out where the window is full, and starts
// deciding it there.
Image& BeginWindowImage(const std::string& path) {
    while (Handed - Written >= static_cast<std::int64_t>(Window.size())) WriteNextLine();
    Image& image = ImageNumbered(Handed);
    image.Head.clear();
    image.Ended = false;
    image.NoLine = false;
    image.FailureLines.clear();
    image.Claim = -1;
    image.Alone = false;
    image.ConvertMode = nullptr;
    image.Path = path;
    image.Length = -1;
    image.Entry = {};
    image.Plan = {};
    image.MadePath.clear();
    image.Done = false;
    image.Finished = {};
    image.Failure.clear();
    Pending = &image;
    Deciding = true;
    BeginImageLine();
    HoldFailureLines(true);
    return image;
}

// The image decided: its conversion handed to a job, or its line ended.
void EndWindowImage(Image& image) {
    image.FailureLines = TakeFailureLines();
    image.Verdict = CurrentVerdict;
    CurrentVerdict.clear();
    HoldFailureLines(false);
    Deciding = false;
    Pending = nullptr;
    image.Claim = Run.ImageClaim;
    std::int64_t number = Handed++;
    if (image.Ended) {
        AbandonFile(image.Source);
        AbandonFile(image.Dest);
        image.Done = true;
    } else {
        HandToJob(number);
    }
    // An image converted alone is over before the next is decided.
    if (image.Alone) WriteEveryLine();
    // The lines of files that are no conversions go out at once, as one job
    // would write them; a conversion's waits until the window is full or
    // the run at its end, when the results take their names together.
    while (Written < Handed && ImageNumbered(Written).ConvertMode == nullptr) WriteNextLine();
    ClearStatus();
    DrawStatus();
}

void TakeItemIntoWindow(const ArchiveItem& item);

// The items of the archive just met, each into the window after it.
void TakeDueItems() {
    std::vector<ArchiveItem> items = std::move(DueItems);
    DueItems.clear();
    for (const ArchiveItem& item : items) TakeItemIntoWindow(item);
    if (!items.empty()) AbandonFile(ArchiveFile);
}

// An item of the archive whose items are due, as the window takes it.
void TakeItemIntoWindow(const ArchiveItem& item) {
    Image& image = BeginWindowImage(item.Text.empty() ? item.Archive + "//" + item.Name : item.Shown);
    CatchRunErrors(true);
    try {
        ConvertItem(item, ArchiveFile);
    } catch (const RunFailure& failure) {
        if (!Run.LineBegun) WriteHead(image.Path);
        EndLine(Failed, FailureText(failure));
    }
    CatchRunErrors(false);
    EndWindowImage(image);
}

// The image at path, as ConvertInCollection takes it, with several jobs:
// decided now, its line kept in the window, converted by a job; an
// archive's items each after it, as images of their own.
void TakeIntoWindow(const std::string& path, const std::string& below, const std::string& error) {
    Image& image = BeginWindowImage(path);
    if (!error.empty()) {
        EndWalkFailure(path, error);
    } else {
        // A link may lead to a result in flight: what it shows is what
        // those images leave.
        std::error_code linkError;
        if (fs::is_symlink(fs::symlink_status(PathOf(path), linkError))) WriteEveryLine();
        CatchRunErrors(true);
        try {
            // The image's files are bound to its own copy of the path.
            ConvertImage(image.Path, below);
        } catch (const RunFailure& failure) {
            if (!Run.LineBegun) WriteHead(path);
            EndLine(Failed, FailureText(failure));
        }
        CatchRunErrors(false);
    }
    EndWindowImage(image);
    TakeDueItems();
}

}  // namespace

bool TakeCollectionArguments(std::vector<std::string>& paths) {
    if (State.ArgCount < 3) return false;
    ImageFormat layout = LayoutNamed(State.ArgWords[2]);
    if (layout == Unrecognised) return false;
    const char* into = nullptr;
    bool trim = false, force = false, optionsEnded = false, rename = false, zip = false;
    int jobs = 0;
    std::vector<std::string> named, dats;
    for (int k = 3; k <= State.ArgCount; k++) {
        std::string word = State.ArgWords[k];
        if (!optionsEnded && (word == "--jobs" || word == "-j")) {
            if (k == State.ArgCount) return false;
            jobs = JobsOf(State.ArgWords[++k]);
            if (jobs == 0) return false;
        } else if (optionsEnded || word.rfind("--", 0) != 0) {
            named.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "--trim") {
            trim = true;
        } else if (word == "--force") {
            force = true;
        } else if (word == "--into" && k < State.ArgCount && into == nullptr) {
            into = State.ArgWords[++k];
        } else if (word == "--dat" && k < State.ArgCount) {
            dats.push_back(State.ArgWords[++k]);
        } else if (word == "--rename") {
            rename = true;
        } else if (word == "--zip") {
            zip = true;
        } else {
            return false;
        }
    }
    // A ZIP result goes below --into, where no archive the run reads can take its name.
    if (named.empty() || (into != nullptr && into[0] == '\0') || (rename && dats.empty()) ||
        (zip && into == nullptr))
        return false;
    Run.TargetFormat = layout;
    Run.IntoFolder = into;
    Run.TrimResults = trim;
    Run.ForceResults = force;
    Run.DatPaths = dats;
    Run.Rename = rename;
    Run.Zip = zip;
    if (jobs == 0) jobs = DefaultJobs(named);
    jobs = std::min(jobs, MostConversionJobs);
    // One file alone has nothing to be converted beside it, unless it turns
    // out to be an archive.
    Run.ArchiveJobs = jobs;
    std::error_code error;
    if (named.size() == 1 && !fs::is_directory(PathOf(named.front()), error)) jobs = 1;
    Run.Jobs = jobs;
    paths = named;
    return true;
}

bool ReadCollectionDats() {
    Run.Dats.clear();
    for (const std::string& path : Run.DatPaths) {
        Dat dat;
        std::string error;
        if (!ReadDat(path, dat, error)) {
            TellFailure(path.c_str(), error.c_str());
            return false;
        }
        Run.Dats.push_back(std::move(dat));
    }
    if (Run.Dats.empty())
        EndMatching();
    else
        BeginMatching(&Run.Dats);
    return true;
}

void BeginCollection() {
    // Every run starts afresh, also the second one in a process; the
    // options are those TakeCollectionArguments has just set.
    std::fill(std::begin(Run.Tally), std::end(Run.Tally), 0);
    Run.Archives = Run.Entries = 0;
    Run.RunStatus = 0;
    Run.LineBegun = false;
    Run.CounterBegun = false;
    ReadFiles.clear();
    Claims.clear();
    ClaimsByPlace.clear();
    ClaimsByFile.clear();
    ClaimsByPath.clear();
    Run.ImageClaim = -1;
    RomsWritten.clear();
    // In a pipe or a file the lines stand without the counter's redraws.
    Run.CounterShown = OutputIsTerminal();
    OpenWindow();
}


void EndImagesInFlight() {
    if (!Several()) return;
    WriteEveryLine();
    ClearStatus();
}

std::string ResultsFolder() { return Run.IntoFolder != nullptr ? Run.IntoFolder : ""; }

void NoteReadFile(const std::string& path) {
    FileIdentity file = IdentityOf(PathOf(path));
    if (file.Exists) ReadFiles.insert({file.Device, file.Inode});
}

void ConvertInCollection(const std::string& path, const std::string& below,
                         const std::string& error) {
    if (Several()) {
        TakeIntoWindow(path, below, error);
        return;
    }
    State.DestOpened = false;
    BeginImageLine();
    // Standard error's lines of this image come after its line is ended.
    HoldFailureLines(true);
    if (!error.empty()) {
        EndWalkFailure(path, error);
        HoldFailureLines(false);
        return;
    }
    CatchRunErrors(true);
    try {
        ConvertImage(path, below);
    } catch (const RunFailure& failure) {
        if (!Run.LineBegun) WriteHead(path);
        EndLine(Failed, FailureText(failure));
    }
    CatchRunErrors(false);
    HoldFailureLines(false);
    AbandonFile(State.SourceFile);
    AbandonFile(State.DestFile);
    // A ZIP result a failure left unfinished goes with the image.
    AbandonFile(ZipFile);
    // The name's file once the image is over, the new result or another,
    // is known as the claim's too.
    if (Run.ImageClaim >= 0) SettleClaim(static_cast<std::size_t>(Run.ImageClaim));
    // An archive named alone: its entries side by side.
    TakeDueItems();
}

void EndCollection(std::int64_t passedOver) {
    EndImagesInFlight();
    std::int64_t files = 0;
    for (std::int64_t count : Run.Tally) files += count;
    // With archives among them, what is counted is images (a loose file or
    // an archive's entry), and the archives besides.
    const char* noun = Run.Archives > 0 ? (files == 1 ? "image" : "images") : (files == 1 ? "file" : "files");
    std::string totals = Plural(files, noun) + ": " +
                         Plural(Run.Tally[Converted], "converted") + ", " +
                         Plural(Run.Tally[Trimmed], "trimmed") + ", " +
                         Plural(Run.Tally[Already], "already ") + LayoutName(Run.TargetFormat) + ", " +
                         Plural(Run.Tally[NotRecognised], "not recognised") + ", " +
                         Plural(Run.Tally[Skipped], "skipped") + ", " + Plural(Run.Tally[Failed], "failed");
    if (Run.Archives > 0)
        totals += ", " + std::to_string(Run.Entries) + " of them in " +
                  Plural(Run.Archives, Run.Archives == 1 ? "archive" : "archives");
    if (passedOver > 0) totals += ", " + Plural(passedOver, "passed over");
    WriteLineEnd();
    WriteText(totals.c_str());
    WriteLineEnd();
    State.ExitStatus = Run.RunStatus;
}
