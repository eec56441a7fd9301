// Transcripts: one run of the program per file, as README.md describes the
// file. A case is read, played in a fresh folder and checked; or, when the
// wording of the program changes on purpose, played and written back with
// what the program now shows.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notation.h"
#include "run.h"

namespace transcript {

// What the case puts into its folder before the run.
struct Entry {
    enum class Kind { File, Folder, Link, HardLink, Fifo };
    Kind What = Kind::File;
    std::string Name;          // relative to the folder
    std::string Target;        // a link's target; the file a hard link names
    std::vector<Word> Recipe;  // a file's bytes
    int Line = 0;
};

// A file the run leaves behind, as a recipe.
struct After {
    std::string Name;
    std::vector<Word> Recipe;
    int Line = 0;
};

// An expected output: its lines, each with the file line that holds it.
struct Expected {
    int Line = 0;  // of the section's header; 0 when the file has no section
    std::vector<std::string> Lines;
    std::vector<int> LineNumbers;
    bool EndsWithLineEnd = true;  // false: its last line has no line end
    std::string Text() const;     // the bytes it stands for
};

struct Case {
    std::string Path;
    std::vector<std::string> Needs;
    std::vector<Entry> Entries;
    std::optional<std::string> Input;  // none: standard input is the null device
    std::vector<std::string> Args;
    int RunLine = 0;
    std::vector<After> Afters;
    int Status = 0;
    int StatusLine = 0;
    bool Screen = false;  // the output is compared as a terminal shows it
    Expected Output, Errors;
    std::vector<std::string> Head;  // the file's lines before its results, kept by a rewrite
};

// Reads the case at path; throws std::runtime_error "path:line: why".
Case Parse(const std::string& path);

// What makes one case of another: the same run with another mode, layout,
// word or destination, where the program does for it what it does for the
// case written out. Every change must meet the case it is made to.
struct Change {
    std::optional<std::string> Word;   // the run's first word in place of the case's
    // Directive lines (a file, link, run, stdin or after line) in place of
    // the case's of the same name, or added; put in once Without's names
    // are left out, so a name may be left out and given anew.
    std::vector<std::string> Head;
    std::vector<std::string> Without;  // names left out of the case: its files and their after lines
    // In the expected output and errors, each first text replaced by the
    // second wherever it stands.
    std::vector<std::pair<std::string, std::string>> Says;
};

// base with change made; throws std::invalid_argument for a change that
// finds nothing to change in base.
Case Vary(const Case& base, const Change& change);

// How the program is run and its output taken.
struct Options {
    std::vector<std::string> Program;  // the command that is the program: its path, or a runner and the path
    bool NormaliseLineEnds = false;    // CR LF in the program's output counts as LF
    std::vector<std::string> Skip;     // needs this run cannot meet: their cases are skipped
    bool Update = false;               // write the results back instead of checking them
    // The reasons a case expects on standard error ("Zelmorf: PATH: REASON")
    // in the words of this system, each with the words another system has
    // for it: a line of the program's with those words after the same
    // "Zelmorf: PATH: " holds.
    std::multimap<std::string, std::string> Reasons;
    // The program joins the paths it walks with '\\' (Windows): a case's
    // file or folder name shown with '\\' (or, in JSON, "\\\\") between
    // its parts reads as the name with '/'.
    bool BackSlashPaths = false;

    // From ZELMORF_TRANSCRIPT_PROGRAM (words, split at blanks; the program
    // built beside the tests when unset), ZELMORF_TRANSCRIPT_CRLF=1,
    // ZELMORF_TRANSCRIPT_SKIP (needs, split at commas),
    // ZELMORF_TRANSCRIPT_BACKSLASH=1, ZELMORF_TRANSCRIPT_REASONS (a file of lines "REASON = OTHER WORDS";
    // blank lines and those starting with # are skipped) and
    // ZELMORF_UPDATE_TRANSCRIPTS=1.
    static Options FromEnvironment();
};

// The need of c that options cannot meet, or "".
std::string Unmet(const Case& c, const Options& options);

// Plays c in a fresh folder and checks the run and the folder it leaves.
// Returns the failures, each "path:line: what"; none when the case holds.
// With options.Update, writes the status and outputs of the run back into
// the case file instead, and returns only the failures of the folder.
std::vector<std::string> Play(const Case& c, const Options& options);

// Where the transcripts lie, and every case file under it, sorted.
std::string Folder();
std::vector<std::string> CaseFiles(const std::string& folder);

}  // namespace transcript
