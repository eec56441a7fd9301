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
#include "inspect/dat.h"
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
    // Every DAT is read whole before the first image.
    if (!ReadCollectionDats()) {
        State.ExitStatus = 2;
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
    std::int64_t passedOver = WalkPaths(
        paths,
        [](const WalkedFile& file) {
            ConvertInCollection(file.Path, file.Below, file.Error);
            return true;
        },
        results);
    EndCollection(passedOver);
}

// The most jobs a check runs side by side; a larger count is taken as this.
constexpr int MostJobs = 256;

// The count of --jobs: a positive decimal integer, nothing else; 0 when the
// word is none.
int JobsOf(const std::string& word) {
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return 0;
    int jobs = 0;
    for (char digit : word) jobs = std::min(jobs * 10 + (digit - '0'), MostJobs + 1);
    return std::min(jobs, MostJobs);
}

// What the words of --check ask for.
struct CheckChoices {
    bool Json = false;
    int Jobs = 0;                   // 0 where none is given
    std::vector<std::string> Dats;  // --dat FILE, in their order
    bool Missing = false;
    std::string FixDat;             // --fixdat FILE; "" where none
    std::vector<std::string> Paths;
};

// The words of --check [--json] [--jobs N | -j N] [--dat FILE]...
// [--missing] [--fixdat FILE] PATH...: the options anywhere before the
// paths, and after "--" every word a path, as for --to. False for any other
// word that begins with "--" before that, a count of jobs that is no
// positive integer, an option without its word, --missing or --fixdat
// without a DAT, or no path at all: a wrong command.
bool TakeCheckArguments(CheckChoices& choices) {
    choices = {};
    bool optionsEnded = false;
    for (int k = 2; k <= State.ArgCount; k++) {
        std::string word = State.ArgWords[k];
        bool takesWord = word == "--jobs" || word == "-j" || word == "--dat" || word == "--fixdat";
        if (!optionsEnded && takesWord) {
            if (k == State.ArgCount) return false;
            std::string value = State.ArgWords[++k];
            if (word == "--dat") {
                choices.Dats.push_back(value);
            } else if (word == "--fixdat") {
                if (value.empty() || !choices.FixDat.empty()) return false;
                choices.FixDat = value;
            } else {
                choices.Jobs = JobsOf(value);
                if (choices.Jobs == 0) return false;
            }
        } else if (optionsEnded || word.rfind("--", 0) != 0) {
            choices.Paths.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "--json") {
            choices.Json = true;
        } else if (word == "--missing") {
            choices.Missing = true;
        } else {
            return false;
        }
    }
    if (choices.Dats.empty() && (choices.Missing || !choices.FixDat.empty())) return false;
    return !choices.Paths.empty();
}

// Every DAT read whole and checked, and the fix DAT's name found free,
// before the first image: a DAT that cannot be used, or a fix DAT that
// would write over a file, ends the run with status 2, nothing else read.
void ReadDats(const CheckChoices& choices, std::vector<Dat>& dats) {
    for (const std::string& path : choices.Dats) {
        Dat dat;
        std::string error;
        if (!ReadDat(path, dat, error)) {
            TellFailure(path.c_str(), error.c_str());
            EndProgram(2);
        }
        dats.push_back(std::move(dat));
    }
    if (!choices.FixDat.empty() &&
        (IdentityOfPath(choices.FixDat.c_str()).Exists || IsDanglingLink(choices.FixDat.c_str()))) {
        TellFailure(choices.FixDat.c_str(), "exists, not written over");
        EndProgram(2);
    }
}

// Jobs side by side, where none are asked for: one for each processor the
// program may run on, but one where the files lie on a rotational disk,
// whose head side-by-side reads would only send to and fro.
int DefaultJobs(const std::vector<std::string>& paths) {
    if (OnRotationalDisk(paths.front())) return 1;
    return std::min(ProcessorsToRunOn(), MostJobs);
}

// Every file the paths name, in the walk's order; the walk ends where the
// check's output is lost. The walk is counted first only where a progress
// line can be seen.
void CheckImages() {
    CheckChoices choices;
    TakeCheckArguments(choices);
    static std::vector<Dat> dats;
    dats.clear();
    ReadDats(choices, dats);
    int jobs = choices.Jobs != 0 ? choices.Jobs : DefaultJobs(choices.Paths);
    WalkTotals totals{-1, -1};
    if (ErrorIsTerminal()) totals = CountPaths(choices.Paths);
    std::int64_t passedOver = 0;
    MatchAgainst(choices.Dats.empty() ? nullptr : &dats, choices.Missing, choices.FixDat);
    if (BeginCheck(choices.Json, totals.Files, totals.Bytes, jobs))
        passedOver = WalkPaths(choices.Paths, [](const WalkedFile& file) {
            return CheckFile(file.Path.c_str(), file.Error.c_str());
        });
    EndCheck(passedOver);
}

bool NamesCheck() {
    CheckChoices choices;
    return std::strcmp(State.Args[1], "--check") == 0 && TakeCheckArguments(choices);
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
