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
// program (status 255) after the unfinished result is removed, as always.
#include "convert/collection.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "app/program_state.h"
#include "convert/convert.h"
#include "convert/frame.h"
#include "image/detect.h"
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
    std::vector<std::string> DatPaths;        // --dat: each image is judged by these DATs
    std::vector<Dat> Dats;
    bool Rename = false;                      // --rename: a result that matches takes its rom's name
    bool CounterShown = true;                 // the block counter is drawn (not into a pipe or a file)
    std::int64_t Tally[OutcomeCount] = {};    // the files of each outcome so far
    int RunStatus = 0;                        // the highest status an outcome asked for
    bool LineBegun = false;                   // the current file's line has its head
    bool CounterBegun = false;                // the current image's result was begun, its counter drawn
    int CounterColumn = 0;                    // where that counter stands
    int CounterRow = 0;
};

Collection Run;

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
};
std::vector<Claim> Claims;
using PlaceKey = std::tuple<std::uint64_t, std::uint64_t, std::string>;  // the folder, LowerCase(name)
std::multimap<PlaceKey, std::size_t> ClaimsByPlace;
std::map<FileKey, std::size_t> ClaimsByFile;
std::map<std::string, std::size_t> ClaimsByPath;  // claims in a folder that could not be made
std::string CurrentResult;  // the result the current image claimed, the last claim; empty when none
FileIdentity CurrentFile;   // what that result's name held when it was claimed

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

// Notes the file that the current image's result holds now, a link
// followed, as its claim's. A file that the name held before and no longer
// holds (the image's result took its place) is no longer the claim's: its
// number may go to another file.
void NoteClaimedFile() {
    std::size_t claim = Claims.size() - 1;
    FileIdentity file = IdentityOf(PathOf(CurrentResult));
    FileKey before{CurrentFile.Device, CurrentFile.Inode}, now{file.Device, file.Inode};
    if (CurrentFile.Exists && (!file.Exists || now != before)) {
        auto held = ClaimsByFile.find(before);
        if (held != ClaimsByFile.end() && held->second == claim) ClaimsByFile.erase(held);
    }
    if (file.Exists) ClaimsByFile.insert_or_assign(now, claim);
    CurrentFile = file;
}

// The result, at place, is source's from now on: the current image's claim.
void ClaimResult(const std::string& source, const std::string& result, const Place& place) {
    std::size_t claim = Claims.size();
    Claims.push_back({source, place.Name});
    if (place.FolderIdentity.Exists)
        ClaimsByPlace.emplace(KeyOf(place), claim);
    else
        ClaimsByPath.emplace(TextOf(place.Folder / PathOf(place.Name)), claim);
    CurrentResult = result;
    CurrentFile = {};
    NoteClaimedFile();
}

void WriteName(const std::string& name) {
    WriteText(name.c_str());
    WriteText("  ");
}

// The head of a line with no conversion: "--  game.bin  ".
void WriteHead(const std::string& path) {
    Run.LineBegun = true;
    WriteText("--  ");
    WriteName(path);
}

// The head of a conversion's line: "SB  12 blocks  game.smd -> game.bin  ".
void WriteHead(const Mode& mode, std::int64_t blocks, const std::string& path,
               const std::string& result) {
    Run.LineBegun = true;
    WriteText(mode.Word);
    WriteText("  ");
    WriteInteger(blocks);
    WriteText(blocks == 1 ? " block  " : " blocks  ");
    WriteText(path.c_str());
    WriteText(" -> ");
    WriteName(result);
}

// With DATs: the current image's verdict for the end of its line ("" when
// it was not judged), and the roms whose names results have taken, with the
// first image that took each.
std::string CurrentVerdict;
std::map<RomPlace, std::string> RomsWritten;

// Ends the line with what became of the file, and its verdict. After a
// counter the text takes the counter's place; every such text is wider
// than any count.
void EndLine(Outcome outcome, const std::string& text) {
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
            Run.TrimResults ? TrimPolicy::ToGameImage : TrimPolicy::Never, true};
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

// Matches the image at path against the DATs and keeps its verdict for its
// line: the verdict and the game's name, or unknown.
void JudgeImage(const std::string& path) {
    std::string why;
    CurrentMatches = MatchImageAt(path.c_str(), why);
    if (CurrentMatches.empty()) {
        CurrentVerdict = "; unknown";
        return;
    }
    const RomPlace& shown = CurrentMatches.front().Place;
    CurrentVerdict = std::string("; ") + VerdictOf(RomAt(shown).Status) + ": " + GameAt(shown).Name;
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
bool ProbeSource(const std::string& path, SourceProbe& probe) {
    State.SourceName = path.c_str();
    AssignPath(State.SourceFile, State.SourceName);
    State.SourceError = OpenExisting(State.SourceFile);
    if (State.SourceError != 0) {
        WriteHead(path);
        TellOpenFailure(State.SourceFile);
        EndLine(Failed, std::string("failed: ") + (HeldByAnotherProgram(State.SourceFile)
                                                       ? "File is in use by another program!"
                                                       : OpenFailureReason(State.SourceFile)));
        return false;
    }
    State.Format = DetectCollectionFormat(State.SourceFile, ByteLength(State.SourceFile), State.InBlock);
    NoteFileState(State.SourceFile);
    probe = {State.Format, ByteLength(State.SourceFile), State.InBlock};
    if (probe.Format != Unrecognised && Matching()) JudgeImage(path);
    // An image in the layout already may still be copied under its rom's name.
    if (probe.Format == Run.TargetFormat && Run.Rename && !CurrentMatches.empty()) return true;
    if (probe.Format == Unrecognised || probe.Format == Run.TargetFormat) {
        CloseFile(State.SourceFile);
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

void ConvertImage(const std::string& path, const std::string& below) {
    SourceProbe probe;
    if (!ProbeSource(path, probe)) return;
    std::string result = ResultNameOf(path, below);
    bool copy = probe.Format == Run.TargetFormat;
    if (copy && !CopyDue(path, result, probe)) return;
    const Mode& mode = copy ? CopyModes[probe.Format] : *ModeFor(probe.Format, Run.TargetFormat);
    // With --rename, a match gives the result its rom's name and length.
    std::int64_t length = -1;
    std::string renamedWhy;
    if (Run.Rename && !CurrentMatches.empty()) {
        const RomMatch& match = CurrentMatches.front();
        std::string renamed = RenamedResult(result, match, probe, renamedWhy);
        if (!renamed.empty()) {
            auto first = RomsWritten.find(match.Place);
            if (first != RomsWritten.end()) {
                WriteHead(mode, probe.Bytes / BlockSize, path, renamed);
                EndLine(Skipped, "duplicate of " + first->second);
                return;
            }
            RomsWritten.emplace(match.Place, path);
            result = renamed;
            length = RomAt(match.Place).Size;
        }
    }
    if (!renamedWhy.empty()) CurrentVerdict += "; " + renamedWhy;
    WriteHead(mode, probe.Bytes / BlockSize, path, result);
    if (std::int64_t tail = length >= 0 ? 0 : TailSmdCannotHold(probe); tail > 0) {
        EndLine(Skipped, "its last " + Plural(tail, "bytes") + " fill no whole block, which SMD cannot hold");
        return;
    }
    if (!KeptAsItStands(result)) {
        EndLine(Skipped, "Windows would change the result's name; not written");
        return;
    }
    Place place = PlaceOf(result);
    std::string earlier = EarlierClaim(result, place);
    if (!earlier.empty()) {
        EndLine(Skipped, "same result as " + earlier);
        return;
    }
    bool folderMade = MakeResultFolder(result);
    // A folder made just now is known from now on.
    if (!place.FolderIdentity.Exists) place = PlaceOf(result);
    ClaimResult(path, result, place);
    if (!folderMade || !MayWriteResult(path, result)) return;

    StartCounter();
    ConversionOutcome outcome = ConvertFile(mode, {path.c_str(), result.c_str(), &probe, length}, LineShow());
    EndConversionLine(outcome);
}

}  // namespace

bool TakeCollectionArguments(std::vector<std::string>& paths) {
    if (State.ArgCount < 3) return false;
    ImageFormat layout = LayoutNamed(State.ArgWords[2]);
    if (layout == Unrecognised) return false;
    const char* into = nullptr;
    bool trim = false, force = false, optionsEnded = false, rename = false;
    std::vector<std::string> named, dats;
    for (int k = 3; k <= State.ArgCount; k++) {
        std::string word = State.ArgWords[k];
        if (optionsEnded || word.rfind("--", 0) != 0) {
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
        } else {
            return false;
        }
    }
    if (named.empty() || (into != nullptr && into[0] == '\0') || (rename && dats.empty())) return false;
    Run.TargetFormat = layout;
    Run.IntoFolder = into;
    Run.TrimResults = trim;
    Run.ForceResults = force;
    Run.DatPaths = dats;
    Run.Rename = rename;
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
    Run.RunStatus = 0;
    Run.LineBegun = false;
    Run.CounterBegun = false;
    ReadFiles.clear();
    Claims.clear();
    ClaimsByPlace.clear();
    ClaimsByFile.clear();
    ClaimsByPath.clear();
    CurrentResult.clear();
    CurrentFile = {};
    RomsWritten.clear();
    // In a pipe or a file the lines stand without the counter's redraws.
    Run.CounterShown = OutputIsTerminal();
}

std::string ResultsFolder() { return Run.IntoFolder != nullptr ? Run.IntoFolder : ""; }

void NoteReadFile(const std::string& path) {
    FileIdentity file = IdentityOf(PathOf(path));
    if (file.Exists) ReadFiles.insert({file.Device, file.Inode});
}

void ConvertInCollection(const std::string& path, const std::string& below,
                         const std::string& error) {
    State.DestOpened = false;
    Run.LineBegun = false;
    Run.CounterBegun = false;
    CurrentResult.clear();
    CurrentVerdict.clear();
    CurrentMatches.clear();
    // Standard error's lines of this image come after its line is ended.
    HoldFailureLines(true);
    if (!error.empty()) {
        WriteHead(path);
        TellFailure(path.c_str(), error.c_str());
        EndLine(Failed, "failed: " + error);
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
    // The name's file once the image is over, the new result or another,
    // is known as the claim's too.
    if (!CurrentResult.empty()) NoteClaimedFile();
}

void EndCollection(std::int64_t passedOver) {
    std::int64_t files = 0;
    for (std::int64_t count : Run.Tally) files += count;
    std::string totals = Plural(files, files == 1 ? "file" : "files") + ": " +
                         Plural(Run.Tally[Converted], "converted") + ", " +
                         Plural(Run.Tally[Trimmed], "trimmed") + ", " +
                         Plural(Run.Tally[Already], "already ") + LayoutName(Run.TargetFormat) + ", " +
                         Plural(Run.Tally[NotRecognised], "not recognised") + ", " +
                         Plural(Run.Tally[Skipped], "skipped") + ", " + Plural(Run.Tally[Failed], "failed");
    if (passedOver > 0) totals += ", " + Plural(passedOver, "passed over");
    WriteLineEnd();
    WriteText(totals.c_str());
    WriteLineEnd();
    State.ExitStatus = Run.RunStatus;
}
