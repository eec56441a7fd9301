// Every image into one layout: each file the walk visits is probed, and an
// image in another layout is converted by the mode the three-argument form
// would use for it, through the same frame and transfer, so its result is
// byte for byte that form's. The result is the source's name with the
// layout's extension, beside the source or below --into. One line per file
// tells what became of it; on a terminal the image's block counter stands
// where that word will come.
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

#include <filesystem>
#include <system_error>

#include "app/program_state.h"
#include "convert/convert.h"
#include "convert/frame.h"
#include "image/detect.h"
#include "image/sizes.h"
#include "inspect/trim.h"
#include "io/console.h"
#include "io/record_file.h"
#include "io/run_error.h"

namespace fs = std::filesystem;

namespace {

// What became of one file; each file counts as one of them.
enum Outcome { Converted, Trimmed, Already, NotRecognised, Skipped, Failed, OutcomeCount };

// The exit status each outcome asks for; the run ends with the highest.
constexpr int OutcomeStatus[OutcomeCount] = {0, 0, 0, 1, 1, 2};

std::int64_t Tally[OutcomeCount] = {};
int RunStatus = 0;
bool LineBegun = false;  // the current file's line has its head

// The paths the run reads, resolved: a result's name among them, or in a
// folder among them, is never written. As many as the command line has.
struct ReadPath {
    fs::path Resolved;
    bool Folder = false;
};
std::vector<ReadPath> ReadPaths;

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
    name.replace_extension(ExtensionOf(State.TargetFormat));
    return text.substr(0, text.size() - old.size()) + TextOf(name);
}

std::string ResultNameOf(const std::string& path, const std::string& below) {
    if (State.IntoFolder == nullptr) return WithExtension(path);
    std::string into = State.IntoFolder;
    bool ended = !into.empty() && (into.back() == '/' || into.back() == fs::path::preferred_separator);
    return WithExtension(into + (ended ? "" : "/") + below);
}

// True when inner lies below outer, part by part.
bool LiesWithin(const fs::path& inner, const fs::path& outer) {
    auto inside = inner.begin();
    for (const fs::path& part : outer) {
        if (inside == inner.end() || *inside != part) return false;
        ++inside;
    }
    return inside != inner.end();
}

// True when the existing file at result (a link resolved) is one the run
// reads: a file argument, or any file in a folder argument's tree, which
// the walk visits before or after this image.
bool RunReads(const std::string& result) {
    std::error_code error;
    fs::path target = fs::weakly_canonical(PathOf(result), error);
    if (error) return false;
    for (const ReadPath& read : ReadPaths) {
        if (read.Folder ? LiesWithin(target, read.Resolved) : fs::equivalent(target, read.Resolved, error))
            return true;
    }
    return false;
}

void WriteName(const std::string& name) {
    WriteText(name.c_str());
    WriteText("  ");
}

// The head of a line with no conversion: "--  game.bin  ".
void WriteHead(const std::string& path) {
    LineBegun = true;
    WriteText("--  ");
    WriteName(path);
}

// The head of a conversion's line: "SB  12 blocks  game.smd -> game.bin  ".
void WriteHead(const Mode& mode, std::int64_t blocks, const std::string& path,
               const std::string& result) {
    LineBegun = true;
    WriteText(mode.Word);
    WriteText("  ");
    WriteInteger(blocks);
    WriteText(blocks == 1 ? " block  " : " blocks  ");
    WriteText(path.c_str());
    WriteText(" -> ");
    WriteName(result);
}

// Ends the line with what became of the file. After a counter the text
// takes the counter's place; every such text is wider than any count.
void EndLine(Outcome outcome, const std::string& text) {
    if (State.TransferBegun && State.CounterShown) ReturnToCounter(State.CursorX, State.CursorY);
    WriteText(text.c_str());
    WriteLineEnd();
    Tally[outcome]++;
    if (OutcomeStatus[outcome] > RunStatus) RunStatus = OutcomeStatus[outcome];
}

std::string FailureText(const RunFailure& failure) {
    std::string text = std::string("failed (") + failure.Message + ")";
    if (failure.Reason[0] != '\0') text += std::string(": ") + failure.Reason;
    return text;
}

std::string Plural(std::int64_t count, const char* what) {
    return std::to_string(count) + " " + what;
}

// What became of an image the frame was asked to convert.
void EndConversionLine() {
    if (State.ExitStatus != 0) {
        // Refused before its result was begun (the source itself, the
        // console's file, a link to nowhere, a lock): skipped. Given up on
        // after (the source or the destination changed meanwhile): failed.
        const char* refusal = State.Refusal != nullptr ? State.Refusal : "refused";
        if (State.TransferBegun)
            EndLine(Failed, std::string("failed: ") + refusal);
        else
            EndLine(Skipped, refusal);
        return;
    }
    std::string text = State.TrimBlocks > 0
                           ? "trimmed to " + Plural(State.TrimBlocks / MbitBlocks, "Mbit")
                           : "converted";
    std::int64_t header = State.Format == Smd ? RecordSize : 0;
    std::int64_t left = State.SourceBytes - header - State.Blocks * BlockSize;
    if (left > 0) text += "; the last " + Plural(left, "bytes") + " fill no block and were not converted";
    EndLine(State.TrimBlocks > 0 ? Trimmed : Converted, text);
}

// Probes the source: its layout and whole blocks; false, with its line
// written, when it is not to be converted.
bool ProbeSource(const std::string& path) {
    State.SourceName = path.c_str();
    AssignPath(State.SourceFile, State.SourceName);
    State.SourceError = OpenExisting(State.SourceFile);
    if (State.SourceError != 0) {
        WriteHead(path);
        TellOpenFailure(State.SourceFile);
        EndLine(Failed, std::string("failed: ") + OpenFailureReason(State.SourceFile));
        return false;
    }
    // Too short to hold the record that tells the layout: no image.
    if (RecordCount(State.SourceFile) < 2)
        State.Format = Unrecognised;
    else
        DetectFormat();
    State.SourceBytes = ByteLength(State.SourceFile);
    CloseFile(State.SourceFile);
    if (State.Format == Unrecognised || State.Format == State.TargetFormat) {
        WriteHead(path);
        if (State.Format == Unrecognised)
            EndLine(NotRecognised, "not recognised");
        else
            EndLine(Already, std::string("already ") + LayoutName(State.Format));
        return false;
    }
    return true;
}

// The folder of the result below --into; false, with the line ended, when
// it cannot be made.
bool MakeResultFolder(const std::string& result) {
    if (State.IntoFolder == nullptr) return true;
    std::error_code error;
    fs::path folder = PathOf(result).parent_path();
    if (!folder.empty()) fs::create_directories(folder, error);
    if (!error) return true;
    TellFailure(TextOf(folder).c_str(), error.message().c_str());
    EndLine(Failed, "failed: " + error.message());
    return false;
}

// An existing file at the result's name: kept without --force, and never
// written where the run reads it. False, with the line ended, when the
// image is skipped.
bool MayWriteResult(const std::string& path, const std::string& result) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(PathOf(result), error))) return true;
    // The source itself is refused by the frame, as the three-argument
    // form refuses it, by every road it knows.
    if (fs::equivalent(PathOf(path), PathOf(result), error)) return true;
    if (!State.ForceResults) {
        EndLine(Skipped, "exists, not written over");
        return false;
    }
    if (RunReads(result)) {
        EndLine(Skipped, "Destination is a file this run reads!");
        return false;
    }
    return true;
}

void ConvertImage(const std::string& path, const std::string& below) {
    if (!ProbeSource(path)) return;
    const Mode& mode = *ModeFor(State.Format, State.TargetFormat);
    std::string result = ResultNameOf(path, below);
    WriteHead(mode, State.SourceBytes / BlockSize, path, result);
    if (!MakeResultFolder(result) || !MayWriteResult(path, result)) return;

    State.Args[1] = mode.Word;
    State.Args[2] = path.c_str();
    State.Args[3] = result.c_str();
    StartCounter();
    mode.Convert(mode);
    EndConversionLine();
}

}  // namespace

bool TakeCollectionArguments(std::vector<std::string>& paths) {
    if (State.ArgCount < 3) return false;
    ImageFormat layout = LayoutNamed(State.ArgWords[2]);
    if (layout == Unrecognised) return false;
    const char* into = nullptr;
    bool trim = false, force = false, optionsEnded = false;
    std::vector<std::string> named;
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
        } else {
            return false;
        }
    }
    if (named.empty() || (into != nullptr && into[0] == '\0')) return false;
    State.TargetFormat = layout;
    State.IntoFolder = into;
    State.TrimResults = trim;
    State.ForceResults = force;
    paths = named;
    return true;
}

void BeginCollection(const std::vector<std::string>& paths) {
    State.Collecting = true;
    // In a pipe or a file the lines stand without the counter's redraws.
    State.CounterShown = OutputIsTerminal();
    for (const std::string& text : paths) {
        std::error_code error;
        fs::path resolved = fs::canonical(PathOf(text), error);
        if (!error) ReadPaths.push_back({resolved, fs::is_directory(resolved, error)});
    }
}

void ConvertInCollection(const std::string& path, const std::string& below,
                         const std::string& error) {
    State.ExitStatus = 0;
    State.Refusal = nullptr;
    State.TransferBegun = false;
    State.DestOpened = false;
    State.TrimBlocks = 0;
    LineBegun = false;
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
        if (!LineBegun) WriteHead(path);
        EndLine(Failed, FailureText(failure));
    }
    CatchRunErrors(false);
    HoldFailureLines(false);
    AbandonFile(State.SourceFile);
    AbandonFile(State.DestFile);
}

void EndCollection(std::int64_t passedOver) {
    std::int64_t files = 0;
    for (std::int64_t count : Tally) files += count;
    std::string totals = Plural(files, files == 1 ? "file" : "files") + ": " +
                         Plural(Tally[Converted], "converted") + ", " +
                         Plural(Tally[Trimmed], "trimmed") + ", " +
                         Plural(Tally[Already], "already ") + LayoutName(State.TargetFormat) + ", " +
                         Plural(Tally[NotRecognised], "not recognised") + ", " +
                         Plural(Tally[Skipped], "skipped") + ", " + Plural(Tally[Failed], "failed");
    if (passedOver > 0) totals += ", " + Plural(passedOver, "passed over");
    WriteLineEnd();
    WriteText(totals.c_str());
    WriteLineEnd();
    State.ExitStatus = RunStatus;
}

void CutToGameImage() {
    RecordFile& result = State.DestFile;
    // A device at the result's name keeps its length whatever is asked.
    if (!IsRegularFile(result)) return;
    // Image byte 0x1A5: in BIN record 0 itself; in the odd lane's first
    // record otherwise, record 1 of SMD and record 0 of MGD2.
    ImageFormat layout = State.TargetFormat;
    SeekRecord(result, layout == Smd ? 1 : 0);
    ReadRecords(result, State.OddLaneBuffer, 1);
    std::uint8_t endByte = State.OddLaneBuffer[layout == Bin ? EndAddressByte : EndAddressByte / 2];
    State.FileMbit = State.Blocks / MbitBlocks;
    State.ActualMbit = ActualMbitOf(endByte, State.FileMbit);
    if (State.ActualMbit >= State.FileMbit) return;

    State.TrimBlocks = State.ActualMbit * MbitBlocks;
    if (layout == Smd) {
        State.TrimRecords = State.ActualMbit * MbitRecords + 1;
        CutInPlace(result);
        return;
    }
    std::int64_t kept = State.ActualMbit * MbitRecords;
    if (layout == Mgd2) {
        // The cut image's even lane follows its odd lane at once: its first
        // kept records move from the file's middle to the end of the odd
        // lane's, a batch at a time (the two never overlap).
        std::int64_t lane = kept / 2;
        std::int64_t from = State.Blocks * LaneHalfRecords;
        for (std::int64_t done = 0; done < lane; done += BatchRecords) {
            int count = static_cast<int>(lane - done < BatchRecords ? lane - done : BatchRecords);
            SeekRecord(result, from + done);
            ReadRecords(result, State.Batch, count);
            SeekRecord(result, lane + done);
            WriteRecords(result, State.Batch, count);
        }
    }
    SeekRecord(result, kept);
    TruncateHere(result);
}
