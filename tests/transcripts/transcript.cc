/*
 * Reads a case file, runs the program on the files it describes in a temporary folder, and returns
 * a text for each way the run differs from the case, so that an empty vector means the case holds.
 * Parse splits the file into a head of directives and the results after it; Play makes the
 * entries, runs, normalises the output, checks the folder, then either compares or writes the
 * results back. Line numbers start at 1, and a zero line number in a Case means that the line is
 * absent. Vary edits a parsed case in memory, reading its new head lines with the same
 * ReadDirective as Parse. Faults in a case file are thrown, while differences in a run are
 * collected.
 */
#include "transcript.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "recipes.h"

namespace transcript {

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// Each row is what the program prints and what a case file holds in its place, so a new version
// number changes no case. The word before the number is part of the match, which leaves the same
// digits elsewhere in the output alone. ZELMORF_VERSION has to be a string literal, since it is
// joined to its neighbours at compile time.
const char* const Placeholders[][2] = {
    {"Zelmorf V" ZELMORF_VERSION, "Zelmorf V@VERSION@"},
    {"Zelmorf " ZELMORF_VERSION, "Zelmorf @VERSION@"},
};

std::string Where(const std::string& path, int line) { return path + ":" + std::to_string(line) + ": "; }

// ---------------------------------------------------------------------------
// Reading a case.

bool IsResult(const std::string& keyword) {
    // The first of these words ends the head: from there on Parse refuses directives and comments.
    return keyword == "status" || keyword == "stdout" || keyword == "screen" || keyword == "stderr";
}

// "|" is an empty line, "| text" a line of text; a backslash left over at
// the end (an odd number of them) means the line has no line end.
void AddExpectedLine(Expected& expected, const std::string& line, int number) {
    // The mark for a missing line end can stand on the last line of a section alone, since a line
    // before another one must have ended.
    if (!expected.EndsWithLineEnd) throw std::invalid_argument("a line follows the one without a line end");
    if (line != "|" && line.rfind("| ", 0) != 0)
        throw std::invalid_argument("an output line is \"|\" or \"| text\"");
    std::string text = line.size() > 2 ? line.substr(2) : "";
    // The backslashes are counted from the end because a doubled one is an escape. "| a\\" has two
    // and is a and a backslash with a line end; "| a\" has one and is a without a line end; with
    // three, the first two are the escape and the third is the mark.
    std::size_t backslashes = 0;
    while (backslashes < text.size() && text[text.size() - 1 - backslashes] == '\\') backslashes++;
    if (backslashes % 2 == 1) {
        // The mark goes before Unescape runs, which would otherwise meet an escape with nothing
        // after it.
        text.pop_back();
        expected.EndsWithLineEnd = false;
    }
    expected.Lines.push_back(Unescape(text));
    expected.LineNumbers.push_back(number);
}

// One directive of the head of the file.
void ReadDirective(Case& c, const std::vector<Word>& words, int number) {
    const std::string& keyword = words[0].Text;
    // The count includes the keyword itself, so wants(2) is one word after it, and the message
    // subtracts one.
    auto wants = [&](std::size_t count) {
        if (words.size() != count)
            throw std::invalid_argument(keyword + " takes " + std::to_string(count - 1) + " words");
    };
    auto recipe = [&]() {
        // The shortest form is four words: keyword, name, "=" and one word of recipe. The "=" has
        // to be written without quotes.
        if (words.size() < 4 || !words[2].Bare || words[2].Text != "=")
            throw std::invalid_argument(keyword + " is NAME = RECIPE");
        return std::vector<Word>(words.begin() + 3, words.end());
    };
    Entry entry;
    entry.Line = number;
    if (keyword == "needs") {
        for (std::size_t k = 1; k < words.size(); k++) c.Needs.push_back(words[k].Text);
    } else if (keyword == "file") {
        entry.Recipe = recipe();
        entry.Name = words[1].Text;
        // The bytes are thrown away here; Make builds them again for the run. Building now lets
        // Parse report a bad recipe with its file and line.
        Build(entry.Recipe);  // a recipe that cannot be read is the file's fault, not the run's
        c.Entries.push_back(entry);
    } else if (keyword == "folder" || keyword == "fifo") {
        wants(2);
        entry.What = keyword == "folder" ? Entry::Kind::Folder : Entry::Kind::Fifo;
        entry.Name = words[1].Text;
        c.Entries.push_back(entry);
    } else if (keyword == "link" || keyword == "hardlink") {
        wants(3);
        entry.What = keyword == "link" ? Entry::Kind::Link : Entry::Kind::HardLink;
        entry.Name = words[1].Text;
        entry.Target = words[2].Text;
        c.Entries.push_back(entry);
    } else if (keyword == "stdin") {
        wants(2);
        c.Input = words[1].Text;
    } else if (keyword == "run") {
        // RunLine, not Args, tells whether a run was seen, because "run" with no words after it is
        // valid and leaves Args empty.
        if (c.RunLine != 0) throw std::invalid_argument("a case has one run");
        for (std::size_t k = 1; k < words.size(); k++) c.Args.push_back(words[k].Text);
        c.RunLine = number;
    } else if (keyword == "after") {
        // The values in braces are evaluated from left to right, so the name is read before
        // recipe() has checked the number of words. That is why the name has its own test of the
        // size: a lone "after" gets as far as recipe() and its message.
        After after{words.size() > 1 ? words[1].Text : "", recipe(), number};
        Build(after.Recipe);
        c.Afters.push_back(after);
    } else {
        throw std::invalid_argument("no directive " + keyword);
    }
}

// Handles a line that opens or states a result. section is the caller's pointer to the block that
// the following "|" lines belong to; it points into c, so c must stay in place while the lines are
// read.
void ReadResult(Case& c, const std::vector<Word>& words, int number, Expected*& section) {
    const std::string& keyword = words[0].Text;
    if (keyword == "status") {
        if (words.size() != 2) throw std::invalid_argument("status takes a number");
        c.Status = std::stoi(words[1].Text);
        c.StatusLine = number;
        // A status has no output lines, so a "|" line right after it is refused instead of joining
        // the block before it.
        section = nullptr;
        return;
    }
    if (words.size() != 1) throw std::invalid_argument(keyword + " stands alone on its line");
    // stdout and screen share one block, so a case that has both fails as having a second one.
    // Screen records which of the two it was, for Play to render the output and for Rewrite to
    // write the same header again.
    section = keyword == "stderr" ? &c.Errors : &c.Output;
    if (section->Line != 0) throw std::invalid_argument("a second " + keyword);
    section->Line = number;
    c.Screen = c.Screen || keyword == "screen";
}

// ---------------------------------------------------------------------------
// Playing a case.

// Writes bytes to path, leaving its all-zero stretches of 64 KiB as holes.
void WriteWithHoles(const std::string& path, const Bytes& bytes) {
    constexpr std::size_t Chunk = 65536;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Stretches are counted from the start of the file in steps of 64 KiB, and a shorter last
        // one counts too. Zeros that fill no whole step are written as ordinary bytes.
        for (std::size_t at = 0; at < bytes.size(); at += Chunk) {
            std::size_t length = std::min(Chunk, bytes.size() - at);
            auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
            if (std::all_of(first, first + static_cast<std::ptrdiff_t>(length),
                            [](std::uint8_t b) { return b == 0; })) {
                // Moving the position without writing leaves the hole; it becomes part of the file
                // when something is written after it or the length is set below.
                out.seekp(static_cast<std::streamoff>(at + length));
            } else {
                out.seekp(static_cast<std::streamoff>(at));
                out.write(reinterpret_cast<const char*>(&*first), static_cast<std::streamsize>(length));
            }
        }
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    // A hole at the end has nothing written after it, so the file is still too short here. For
    // 131,072 zero bytes both steps only seek, the file is empty, and this call gives it its
    // length. The block above closes the stream first, so that its buffered bytes are in the file
    // before the length is set.
    fs::resize_file(path, bytes.size());
}

// Creates one entry, and for a file or a hard link notes its bytes in made, which CheckFolder
// later holds the file against. Entries are made in the order of the case file, so a folder has to
// come before what lies in it.
void Make(const Entry& entry, const run::TempFolder& folder, std::map<std::string, Bytes>& made) {
    std::string path = folder / entry.Name;
    switch (entry.What) {
        case Entry::Kind::File:
            made[entry.Name] = Build(entry.Recipe);
            WriteWithHoles(path, made[entry.Name]);
            break;
        case Entry::Kind::Folder: fs::create_directory(path); break;
        // The target is stored as written and need not exist, so a case can hold a dangling link.
        case Entry::Kind::Link: fs::create_symlink(entry.Target, path); break;
        case Entry::Kind::HardLink:
            fs::create_hard_link(folder / entry.Target, path);
            // The new name shares the target's bytes. at() throws when the target is not yet in
            // made, so a hard link has to follow the file or hard link it names.
            made[entry.Name] = made.at(entry.Target);
            break;
        case Entry::Kind::Fifo:
#ifndef _WIN32
            if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + path);
#else
            throw std::runtime_error("no FIFO here: the case needs posix");
#endif
            break;
    }
}

// "" when the file at path holds bytes, else how it differs.
std::string HowDiffers(const std::string& path, const Bytes& bytes) {
    std::error_code error;
    // The form with an error code gives false for a missing path instead of throwing, so a result
    // that was not written is reported like any other difference.
    if (!fs::is_regular_file(path, error)) return "is not a file after the run";
    Bytes actual = fixture::ReadFile(path);
    if (actual == bytes) return "";
    // Both ends are given, so the search stops at the shorter of the two. A file of 49,152 bytes
    // that begins with the 32,768 expected ones differs first at byte 32,768, just past the common
    // part.
    auto where = std::mismatch(actual.begin(), actual.end(), bytes.begin(), bytes.end());
    return "holds " + std::to_string(actual.size()) + " bytes, " + std::to_string(bytes.size()) +
           " expected, the first difference at byte " + std::to_string(where.first - actual.begin());
}

// Every name in folder, its folders' contents too, links not followed.
std::set<std::string> Names(const run::TempFolder& folder) {
    std::set<std::string> names;
    // The names are relative and with '/' on every system, in the form a case file uses. Folders
    // are listed as well as files, so a folder the run creates has to be named too.
    for (auto it = fs::recursive_directory_iterator(folder.Path()); it != fs::recursive_directory_iterator();
         ++it)
        names.insert(fs::relative(it->path(), folder.Path()).generic_string());
    return names;
}

// Checks in three passes: names in the folder that the case does not know, then the entries made
// before the run, then the after lines. All the differences are collected, not just the first, and
// they come before those of the output in Play's result.
void CheckFolder(const Case& c, const run::TempFolder& folder, const std::map<std::string, Bytes>& made,
                 std::vector<std::string>& failures) {
    std::set<std::string> named;
    std::map<std::string, const After*> afters;
    for (const Entry& entry : c.Entries) named.insert(entry.Name);
    for (const After& after : c.Afters) named.insert(after.Name), afters[after.Name] = &after;
    std::set<std::string> present = Names(folder);
    for (const std::string& name : present)
        if (named.count(name) == 0)
            failures.push_back(Where(c.Path, c.RunLine) + "the run left " + name +
                               ", which the case does not name");

    for (const Entry& entry : c.Entries) {
        std::string path = folder / entry.Name;
        std::error_code error;
        // The status of the link itself is taken, not of its target; otherwise a dangling link
        // that the case made would count as gone.
        auto status = fs::symlink_status(path, error);
        std::string problem;
        if (!fs::exists(status)) {
            problem = "is gone after the run";
        } else if (entry.What == Entry::Kind::Folder && !fs::is_directory(status)) {
            problem = "is no longer a folder";
        } else if (entry.What == Entry::Kind::Fifo && !fs::is_fifo(status)) {
            problem = "is no longer a FIFO";
        } else if (entry.What == Entry::Kind::Link &&
                   (!fs::is_symlink(status) || fs::read_symlink(path, error).string() != entry.Target)) {
            // An input without an after line must still hold the bytes it was made with. One that
            // has an after line is left to the loop below, since the run is expected to change it.
            problem = "is no longer the link to " + entry.Target;
        } else if (made.count(entry.Name) != 0 && afters.count(entry.Name) == 0) {
            problem = HowDiffers(path, made.at(entry.Name));
            if (!problem.empty()) problem = "was changed: it " + problem;
        }
        if (!problem.empty()) failures.push_back(Where(c.Path, entry.Line) + entry.Name + " " + problem);
    }
    for (const After& after : c.Afters) {
        std::string problem = HowDiffers(folder / after.Name, Build(after.Recipe));
        if (!problem.empty()) failures.push_back(Where(c.Path, after.Line) + after.Name + " " + problem);
    }
}

// The lines of text, and whether its last line has a line end.
std::vector<std::string> LinesOf(const std::string& text, bool& endsWithLineEnd) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    // After the loop, at is just past the last '\n'. "a\n" leaves nothing and has one line with
    // its end; "a\nb" leaves b as a second line without one. Empty text gives no lines and counts
    // as ended, so a line without an end is never an empty one.
    endsWithLineEnd = at == text.size();
    if (!endsWithLineEnd) lines.push_back(text.substr(at));
    return lines;
}

// The first line where actual differs from expected, as a failure.
void Compare(const Case& c, const Expected& expected, const std::string& actual, const std::string& what,
             std::vector<std::string>& failures) {
    bool actualEnds = true;
    std::vector<std::string> lines = LinesOf(actual, actualEnds);
    const std::vector<std::string>& wanted = expected.Lines;
    // Running to the longer of the two also catches output that is missing or too much. The loop
    // returns at the first difference, since one lost line would shift the rest and make each of
    // them fail.
    for (std::size_t k = 0; k < std::max(lines.size(), wanted.size()); k++) {
        // Surplus output has no line of its own in the case, so the nearest one is named: the last
        // expected line, else the section's header, else the status, else the run.
        int number = k < wanted.size()    ? expected.LineNumbers[k]
                     : !wanted.empty()    ? expected.LineNumbers.back()
                     : expected.Line != 0 ? expected.Line
                     : c.StatusLine != 0  ? c.StatusLine
                                          : c.RunLine;
        if (k >= wanted.size()) {
            failures.push_back(Where(c.Path, number) + what +
                               ": the program wrote more than the case holds: \"" + Escape(lines[k]) + "\"");
            return;
        }
        if (k >= lines.size()) {
            failures.push_back(Where(c.Path, number) + what + ": expected \"" + Escape(wanted[k]) +
                               "\", but the output ended");
            return;
        }
        if (lines[k] != wanted[k]) {
            failures.push_back(Where(c.Path, number) + what + ": expected \"" + Escape(wanted[k]) +
                               "\", the program wrote \"" + Escape(lines[k]) + "\"");
            return;
        }
    }
    // Reached when both sides have the same lines. If there is at least one, LineNumbers has an
    // entry too, so back() is valid; with none there is no line end to compare.
    if (!lines.empty() && actualEnds != expected.EndsWithLineEnd)
        failures.push_back(Where(c.Path, expected.LineNumbers.back()) + what +
                           (actualEnds ? ": the last line has a line end, which the case does not expect"
                                       : ": the last line has no line end"));
}

// text as expected lines of a case file.
void AddSection(std::vector<std::string>& file, const std::string& header, const std::string& text) {
    // Empty output gets no header. The case still holds when read back, because a section that is
    // absent expects no lines.
    if (text.empty()) return;
    file.push_back(header);
    bool endsWithLineEnd = true;
    std::vector<std::string> lines = LinesOf(text, endsWithLineEnd);
    for (const std::string& line : lines) file.push_back(line.empty() ? "|" : "| " + Escape(line));
    // Escape doubles each backslash of the text itself, so this one makes their number odd, which
    // is what AddExpectedLine looks for.
    if (!endsWithLineEnd) file.back() += "\\";
}

// Writes the case file anew from its head and the results of the run. The head is copied line by
// line, comments included, but blank lines at its end are dropped. The after lines belong to the
// head and stay as they were, so an update does not accept changed files.
void Rewrite(const Case& c, const run::Result& result, const std::string& output) {
    std::vector<std::string> file = c.Head;
    while (!file.empty() && file.back().empty()) file.pop_back();
    file.push_back("status " + std::to_string(result.Status));
    AddSection(file, c.Screen ? "screen" : "stdout", output);
    AddSection(file, "stderr", result.Errors);
    std::ofstream out(c.Path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : file) out << line << '\n';
    if (!out) throw std::runtime_error("cannot write " + c.Path);
}

// text with each of the case's names that holds a '/' read back from the
// spellings a program that joins paths with '\\' shows of it, as text and
// in JSON; the longest names first, so that a folder's name never takes a
// part of its files' names.
std::string WithSlashes(std::string text, const Case& c) {
    std::vector<std::string> names;
    for (const Entry& entry : c.Entries) names.push_back(entry.Name);
    for (const After& after : c.Afters) names.push_back(after.Name);
    // The folders with none of the case's folders below them, so that no
    // shorter one reads a mixed spelling ("roms\\more/x") as one.
    std::vector<std::string> folders;
    for (const Entry& entry : c.Entries) {
        if (entry.What != Entry::Kind::Folder) continue;
        bool leaf = std::none_of(c.Entries.begin(), c.Entries.end(), [&](const Entry& other) {
            // The "/" after the name matters: a folder roms2 does not lie below roms, though its
            // name begins the same way.
            return other.What == Entry::Kind::Folder && other.Name.rfind(entry.Name + "/", 0) == 0;
        });
        if (leaf) folders.push_back(entry.Name);
    }
    auto longestFirst = [](const std::string& a, const std::string& b) { return a.size() > b.size(); };
    std::sort(names.begin(), names.end(), longestFirst);
    std::sort(folders.begin(), folders.end(), longestFirst);
    // A file the case does not name (a result never written) in one of
    // those folders: the folder and the separator after it, all in '\\'.
    for (const std::string& folder : folders) {
        // The doubled spelling of JSON has to be replaced before the single one. For a folder
        // roms, the single pattern would find its match inside "roms\\a.bin" and leave
        // "roms/\a.bin", which no later step would put right.
        text = Replaced(text, Replaced(folder, "/", "\\\\") + "\\\\", folder + "/");
        text = Replaced(text, Replaced(folder, "/", "\\") + "\\", folder + "/");
    }
    for (const std::string& name : names) {
        if (name.find('/') == std::string::npos) continue;
        text = Replaced(text, Replaced(name, "/", "\\\\"), name);
        text = Replaced(text, Replaced(name, "/", "\\"), name);
    }
    return text;
}

// Turns the program's output into the form a case file holds, and is applied to both streams
// before they are compared or written back. Play puts the real path in for @FOLDER@ in the
// arguments, and this puts @FOLDER@ back, so a case does not depend on the name the temporary
// folder got.
std::string Normalised(std::string text, const Options& options, const run::TempFolder& folder, const Case& c) {
    if (options.NormaliseLineEnds) text = Replaced(text, "\r\n", "\n");
    if (options.BackSlashPaths) text = WithSlashes(text, c);
    text = Replaced(text, folder.Path(), "@FOLDER@");
    for (const auto& placeholder : Placeholders) text = Replaced(text, placeholder[0], placeholder[1]);
    return text;
}

// Splits at the separator and drops empty pieces; a null text, which getenv gives for an unset
// variable, yields no words. There is no quoting, so a word cannot hold the separator.
std::vector<std::string> Words(const char* text, char separator) {
    std::vector<std::string> words;
    std::istringstream in(text != nullptr ? text : "");
    for (std::string word; std::getline(in, word, separator);)
        if (!word.empty()) words.push_back(word);
    return words;
}

// The pairs of a file of reasons: "REASON = OTHER WORDS" a line.
std::multimap<std::string, std::string> ReadReasons(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::multimap<std::string, std::string> reasons;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        number++;
        if (line.empty() || line[0] == '#') continue;
        std::size_t split = line.find(" = ");
        // Both sides need text. "Is a directory = " is 17 characters with the separator at 14, and
        // 14 + 3 is the whole length, so nothing is paired. The first " = " splits the line, so
        // the other words may contain one but the reason may not.
        if (split == 0 || split == std::string::npos || split + 3 == line.size())
            throw std::runtime_error(Where(path, number) + "a reason is \"REASON = OTHER WORDS\"");
        // A reason may be given on several lines, each with other words; the multimap keeps them
        // all, and any of them is accepted.
        reasons.emplace(line.substr(0, split), line.substr(split + 3));
    }
    return reasons;
}

// text with every run of blanks as one blank.
std::string BlanksAsOne(const std::string& text) {
    std::string one;
    for (char c : text)
        if (c != ' ' || one.empty() || one.back() != ' ') one += c;
    return one;
}

// actual with each line that gives, after the "Zelmorf: PATH: " of the line
// expected there, the other words options pair with the reason expected,
// written as expected; and, for standard output, so with each line that is
// the one expected but for such a reason after ": " inside it (or as a
// JSON string's value) and the blanks that pad it.
std::string InExpectedWords(const std::string& actual, const Expected& expected, const Options& options,
                            bool output = false) {
    if (options.Reasons.empty()) return actual;
    bool endsWithLineEnd = true;
    std::vector<std::string> lines = LinesOf(actual, endsWithLineEnd);
    for (std::size_t k = 0; k < lines.size() && k < expected.Lines.size(); k++) {
        const std::string& wanted = expected.Lines[k];
        // The last ": " is taken as the one before the reason, so a path may contain one. In
        // "Zelmorf: missing.smd: No such file or directory" it is at 20. A position of 7 is the
        // colon after the program's name, which means that the line has no path and stays exact.
        std::size_t split = wanted.rfind(": ");
        if (wanted.rfind("Zelmorf: ", 0) != 0 || split <= 7) continue;
        std::string prefix = wanted.substr(0, split + 2);
        if (lines[k].rfind(prefix, 0) != 0) continue;
        // A reason without a pair gives an empty range, so its line has to match as it stands.
        auto [first, last] = options.Reasons.equal_range(wanted.substr(split + 2));
        for (auto pair = first; pair != last; ++pair)
            if (lines[k] == prefix + pair->second) lines[k] = wanted;
    }
    // A reason after ": " inside a line of standard output (a check's or
    // a collection's line), its columns padded to its length, or a JSON
    // string's whole value.
    for (std::size_t k = 0; output && k < lines.size() && k < expected.Lines.size(); k++) {
        const std::string& wanted = expected.Lines[k];
        // The expected line is rewritten in the other words and the two are compared with their
        // blanks collapsed. "File not found." with one blank or twenty before gone.bin passes, but
        // with none it does not, because a run of blanks is shortened and not removed.
        for (const auto& [reason, words] : options.Reasons)
            if ((wanted.find(": " + reason) != std::string::npos ||
                 wanted.find("\":\"" + reason + "\"") != std::string::npos) &&
                BlanksAsOne(Replaced(wanted, reason, words)) == BlanksAsOne(lines[k]))
                lines[k] = wanted;
    }
    // No line is added or dropped and the last line end is kept, so Compare still sees missing
    // lines, surplus ones and a wrong end.
    Expected translated;
    translated.Lines = lines;
    translated.EndsWithLineEnd = endsWithLineEnd;
    return translated.Text();
}

// Just the value "1" turns a switch on; "0", "yes" and an empty value leave it off.
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string(value) == "1";
}

}  // namespace

// The reverse of LinesOf: a '\n' follows each line, except the last one when it is marked as
// having no end.
std::string Expected::Text() const {
    std::string text;
    for (std::size_t k = 0; k < Lines.size(); k++) {
        text += Lines[k];
        if (k + 1 < Lines.size() || EndsWithLineEnd) text += '\n';
    }
    return text;
}

// Reads the file in one pass. An exception thrown while a line is handled is caught in the loop
// and thrown again with the path and the line's number in front, so the helpers need not know the
// path.
Case Parse(const std::string& path) {
    // Binary mode keeps a CR visible on systems whose text mode would remove it, so that the check
    // below can refuse it.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    Case c;
    c.Path = path;
    Expected* section = nullptr;
    bool inResults = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        number++;
        try {
            if (!line.empty() && line.back() == '\r') throw std::invalid_argument("a line ends with CR");
            if (line.empty() || line[0] == '#') {
                if (inResults && !line.empty()) throw std::invalid_argument("a comment among the results");
                // The head is kept as written, comments and blank lines included, for Rewrite to
                // copy. Blank lines among the results are skipped and not kept; an empty line of
                // output has to be written as "|".
                if (!inResults) c.Head.push_back(line);
                continue;
            }
            // Output lines are recognised before the line is split into words, as their text may
            // hold quotes that are not words of the notation.
            if (line[0] == '|') {
                if (section == nullptr)
                    throw std::invalid_argument("an output line outside stdout, screen or stderr");
                AddExpectedLine(*section, line, number);
                continue;
            }
            std::vector<Word> words = SplitWords(line);
            if (IsResult(words[0].Text)) {
                inResults = true;
                ReadResult(c, words, number, section);
            } else if (inResults) {
                throw std::invalid_argument(words[0].Text + " after the results: they come last");
            } else {
                ReadDirective(c, words, number);
                c.Head.push_back(line);
            }
        } catch (const std::exception& why) {
            throw std::runtime_error(Where(path, number) + why.what());
        }
    }
    if (c.RunLine == 0) throw std::runtime_error(path + ": the case has no run line");
    return c;
}

// Works on a copy, so base can serve for several variants. Each change has to find what it names,
// or it throws; a variant that changed nothing would merely repeat its case.
Case Vary(const Case& base, const Change& change) {
    Case c = base;
    // This asks whether a word was given at all: an empty one is a valid change and makes the
    // first argument empty.
    if (change.Word) {
        if (c.Args.empty()) throw std::invalid_argument("the run has no first word to change");
        c.Args[0] = *change.Word;
    }
    for (const std::string& name : change.Without) {
        auto named = [&](const auto& e) { return e.Name == name; };
        std::size_t before = c.Entries.size() + c.Afters.size();
        c.Entries.erase(std::remove_if(c.Entries.begin(), c.Entries.end(), named), c.Entries.end());
        c.Afters.erase(std::remove_if(c.Afters.begin(), c.Afters.end(), named), c.Afters.end());
        if (c.Entries.size() + c.Afters.size() == before) throw std::invalid_argument("the case names no " + name);
    }
    for (const std::string& line : change.Head) {
        Case given;
        // Each line is read into a Case of its own, so that what it set can be told apart and
        // merged. The number passed is that of the base's run line, where failures about added
        // entries will point; it must not be 0, as the next test takes that for no run.
        ReadDirective(given, SplitWords(line), base.RunLine);
        if (given.RunLine != 0) c.Args = given.Args;
        if (given.Input) c.Input = given.Input;
        for (const Entry& entry : given.Entries) {
            auto same = std::find_if(c.Entries.begin(), c.Entries.end(),
                                     [&](const Entry& e) { return e.Name == entry.Name; });
            if (same == c.Entries.end()) {
                c.Entries.push_back(entry);
            } else {
                int line = same->Line;
                *same = entry;
                // The entry keeps the place and the line number of the one it replaces, so a
                // failure points to that line in the base file and the order in which entries are
                // made does not change.
                same->Line = line;
            }
        }
        for (const After& after : given.Afters) {
            auto same = std::find_if(c.Afters.begin(), c.Afters.end(),
                                     [&](const After& a) { return a.Name == after.Name; });
            if (same == c.Afters.end()) {
                c.Afters.push_back(after);
            } else {
                int line = same->Line;
                *same = after;
                same->Line = line;
            }
        }
    }
    for (const auto& [from, to] : change.Says) {
        bool found = false;
        for (Expected* expected : {&c.Output, &c.Errors})
            for (std::string& line : expected->Lines)
                if (line.find(from) != std::string::npos) line = Replaced(line, from, to), found = true;
        // One match in either stream is enough, and each line that holds the words is changed. The
        // pairs apply in turn, so a later one sees the text an earlier one left.
        if (!found) throw std::invalid_argument("the case never says " + from);
    }
    return c;
}

// Reads the settings of a run from environment variables. The program is split at blanks so that a
// wrapper and its arguments can be given; unset or blank, it falls back to the program at
// ZelmorfPath().
Options Options::FromEnvironment() {
    Options options;
    options.Program = Words(std::getenv("ZELMORF_TRANSCRIPT_PROGRAM"), ' ');
    if (options.Program.empty()) options.Program = {run::ZelmorfPath()};
    options.NormaliseLineEnds = Set("ZELMORF_TRANSCRIPT_CRLF");
    options.BackSlashPaths = Set("ZELMORF_TRANSCRIPT_BACKSLASH");
    options.Skip = Words(std::getenv("ZELMORF_TRANSCRIPT_SKIP"), ',');
    options.Update = Set("ZELMORF_UPDATE_TRANSCRIPTS");
    const char* reasons = std::getenv("ZELMORF_TRANSCRIPT_REASONS");
    if (reasons != nullptr && *reasons != '\0') options.Reasons = ReadReasons(reasons);
    return options;
}

// Gives the first need of the case that is among those to skip, or "" when it can be played. Play
// does not look at the needs, so a caller has to ask this first.
std::string Unmet(const Case& c, const Options& options) {
    for (const std::string& need : c.Needs)
        if (std::find(options.Skip.begin(), options.Skip.end(), need) != options.Skip.end()) return need;
    return "";
}

// Plays the case in a folder of its own, so that no files carry over from one case to the next.
// Normalising comes before both the rewrite and the comparison, so a file written by an update
// holds when it is played again with the same output.
std::vector<std::string> Play(const Case& c, const Options& options) {
    run::TempFolder folder;
    std::map<std::string, Bytes> made;
    for (const Entry& entry : c.Entries) Make(entry, folder, made);

    std::vector<std::string> argv = options.Program;
    for (const std::string& arg : c.Args) argv.push_back(Replaced(arg, "@FOLDER@", folder.Path()));
    run::Result result = run::Program(argv, c.Input, folder.Path());
    std::string output = Normalised(result.Output, options, folder, c);
    if (c.Screen) output = run::Screen(output);
    result.Errors = Normalised(result.Errors, options, folder, c);

    std::vector<std::string> failures;
    // The folder is checked in an update too, because its differences are not something Rewrite
    // can fill in: they come back as failures even though the results are written.
    CheckFolder(c, folder, made, failures);
    // The return comes before the test for a status line, which lets a new case be nothing but its
    // head until an update completes it.
    if (options.Update) {
        Rewrite(c, result, output);
        return failures;
    }
    if (c.StatusLine == 0) {
        failures.push_back(c.Path + ": the case has no status line");
    } else if (result.Status != c.Status) {
        failures.push_back(Where(c.Path, c.StatusLine) + "exit status " + std::to_string(c.Status) +
                           " expected, the program ended with " + std::to_string(result.Status));
    }
    // Reasons in another system's words are translated just for the comparison. Standard output is
    // also searched for a reason inside a line, while in standard error the reason has to end the
    // line.
    Compare(c, c.Output, InExpectedWords(output, c.Output, options, true), c.Screen ? "screen" : "standard output",
            failures);
    Compare(c, c.Errors, InExpectedWords(result.Errors, c.Errors, options), "standard error", failures);
    return failures;
}

std::string Folder() { return ZELMORF_TRANSCRIPTS; }

std::vector<std::string> CaseFiles(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".transcript")
            files.push_back(entry.path().generic_string());
    // The order in which a directory is walked is unspecified; sorting gives the cases the same
    // order on each run.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace transcript
