// Main: by the number of arguments and the first of them, one run shows the
// help text, the syntax text, the version, the report of one image, or
// converts an image with one of six mode words. The exit status is 0 when the
// run did what was asked and 1 when it could not (a wrong command, a missing
// or unsuitable file); failed file operations end the run earlier through
// RunError.
//
// With --to as the first argument, every image the paths name goes into one
// layout (convert/collection.cc); a failed image ends its own line there, not
// the run.
//
// --help, -h, --version and -V are options only as the single argument; any
// other single argument names an image, so ./--help reports a file --help.
#include "app/main.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/help.h"
#include "app/program_state.h"
#include "app/walk.h"
#include "convert/collection.h"
#include "convert/frame.h"
#include "convert/mode_table.h"
#include "inspect/check.h"
#include "inspect/report.h"
#include "io/console.h"
#include "io/folders.h"
#include "io/record_file.h"
#include "io/run_error.h"

namespace {

// The build sets the version, for the banner, --version, the manual page
// and the package alike.
#ifndef ZELMORF_VERSION
#error "the build defines ZELMORF_VERSION"
#endif

bool IsOption(const char* word, const char* longName, const char* shortName) {
    return std::strcmp(word, longName) == 0 || std::strcmp(word, shortName) == 0;
}

void WriteBanner() {
    WriteLineEnd();
    WriteText("Sega Mega Drive Zelmorf V" ZELMORF_VERSION);
    WriteLineEnd();
    WriteLineEnd();
}

void ReportOnImage() {
    State.SourceName = State.Args[1];
    AssignPath(State.SourceFile, State.SourceName);
    State.SourceError = OpenExisting(State.SourceFile);
    if (State.SourceError != 0) {
        WriteText(HeldByAnotherProgram(State.SourceFile) ? "File is in use by another program!"
                                                         : "File does not exist!");
        WriteLineEnd();
        TellOpenFailure(State.SourceFile);
        State.ExitStatus = 1;
        return;
    }
    ReportFile();
    CloseFile(State.SourceFile);
}

// Every row of the mode table is tested, also after a match; at most one can
// match, since no conversion changes the mode word. A conversion refused or
// given up ends with 1.
void ConvertImage() {
    State.ModeMatched = false;
    State.DestOpened = false;
    ConversionPaths paths{State.Args[2], State.Args[3], nullptr};
    for (const Mode& mode : ModeTable) {
        if (NamesMode(State.Args[1], mode)) {
            ConversionOutcome outcome = ConvertFile(mode, paths, ConversionScreen);
            if (outcome.Result != ConversionResult::Converted) State.ExitStatus = 1;
            State.ModeMatched = true;
        }
    }
    if (!State.ModeMatched) {
        ShowHelp();
        State.ExitStatus = 1;
    }
    if (IsOpen(State.SourceFile)) CloseFile(State.SourceFile);
    if (State.DestOpened) CloseFile(State.DestFile);
}

// --to LAYOUT [--into DIR] [--trim] [--force] PATH...: every image the
// paths name into one layout, one line each (convert/collection.cc).
void ConvertCollection() {
    std::vector<std::string> paths;
    if (!TakeCollectionArguments(paths)) {
        ShowHelp();
        State.ExitStatus = 1;
        return;
    }
    BeginCollection();
    // The run never walks into its own results, and every file it will
    // read is known before the first result is written.
    std::string results = ResultsFolder();
    WalkPaths(
        paths,
        [](const WalkedFile& file) {
            if (file.Error.empty()) NoteReadFile(file.Path);
            return true;
        },
        results);
    // A path's walk lists its folders as it goes: the results of the paths
    // before it that may lie there are all in place by then, as with one job.
    std::int64_t passedOver = 0;
    for (const std::string& path : paths) {
        EndImagesInFlight();
        passedOver += WalkPaths(
            {path},
            [](const WalkedFile& file) {
                ConvertInCollection(file.Path, file.Below, file.Error);
                return true;
            },
            results);
    }
    EndCollection(passedOver);
}

// The words of --check [--json] [--jobs N | -j N] PATH...: the options
// anywhere before the paths, and after "--" every word a path, as for --to.
// False for any other word that begins with "--" before that, a count of
// jobs that is no positive integer, or no path at all: a wrong command.
// jobs is 0 where none is given.
bool TakeCheckArguments(bool& json, int& jobs, std::vector<std::string>& paths) {
    json = false;
    jobs = 0;
    paths.clear();
    bool optionsEnded = false;
    for (int k = 2; k <= State.ArgCount; k++) {
        std::string word = State.ArgWords[k];
        if (!optionsEnded && (word == "--jobs" || word == "-j")) {
            if (k == State.ArgCount) return false;
            jobs = JobsOf(State.ArgWords[++k]);
            if (jobs == 0) return false;
        } else if (optionsEnded || word.rfind("--", 0) != 0) {
            paths.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "--json") {
            json = true;
        } else {
            return false;
        }
    }
    return !paths.empty();
}

// Every file the paths name, in the walk's order; the walk ends where the
// check's output is lost. The walk is counted first only where a progress
// line can be seen.
void CheckImages() {
    bool json = false;
    int jobs = 0;
    std::vector<std::string> paths;
    TakeCheckArguments(json, jobs, paths);
    if (jobs == 0) jobs = DefaultJobs(paths);
    WalkTotals totals{-1, -1};
    if (ErrorIsTerminal()) totals = CountPaths(paths);
    std::int64_t passedOver = 0;
    if (BeginCheck(json, totals.Files, totals.Bytes, jobs))
        passedOver = WalkPaths(paths, [](const WalkedFile& file) {
            return CheckFile(file.Path.c_str(), file.Error.c_str());
        });
    EndCheck(passedOver);
}

bool NamesCheck() {
    bool json = false;
    int jobs = 0;
    std::vector<std::string> paths;
    return std::strcmp(State.Args[1], "--check") == 0 && TakeCheckArguments(json, jobs, paths);
}

}  // namespace

void Main(int argc, char** argv) {
    StartConsole();
    State.ArgCount = argc - 1;
    State.ArgWords = argv;
    for (int k = 1; k <= 3; k++) State.Args[k] = k < argc ? argv[k] : "";
    State.ExitStatus = 0;

    if (State.ArgCount == 1 && IsOption(State.Args[1], "--version", "-V")) {
        WriteText("Zelmorf " ZELMORF_VERSION);
        WriteLineEnd();
        EndProgram(0);
    }
    // A check's output is data: no banner. --check without a path, or with
    // an option it does not know, is a wrong command.
    if (NamesCheck()) {
        CheckImages();
        EndProgram(State.ExitStatus);
    }
    WriteBanner();
    if (std::strcmp(State.Args[1], "--to") == 0) {
        ConvertCollection();
    } else if ((State.ArgCount != 1 && State.ArgCount != 3) || std::strcmp(State.Args[1], "--check") == 0) {
        ShowHelp();
        State.ExitStatus = 1;
    } else if (State.ArgCount == 1 && IsOption(State.Args[1], "--help", "-h")) {
        ShowHelp();
        ShowCollectionHelp();
    } else if (State.ArgCount == 1 && AsksForSyntax(State.Args[1])) {
        ShowSyntax();
    } else if (State.ArgCount == 1) {
        ReportOnImage();
    } else {
        ConvertImage();
    }
    EndProgram(State.ExitStatus);
}
