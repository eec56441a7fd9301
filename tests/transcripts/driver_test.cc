// The transcript driver on case files written by the test: a wrong line is
// named by its file and line, a rewrite makes a case hold again and keeps
// what a person wrote, the folder a run leaves is checked whole, line ends
// are normalised on request, and the notation stands for every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "fixture.h"
#include "games.h"
#include "recipes.h"
#include "transcript.h"

namespace {

using transcript::Options;

// The case of the syntax text, as the transcripts hold it: the program's
// wording stands in that file alone.
std::string ReadText(const std::string& path) {
    fixture::Bytes bytes = fixture::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}
const std::string SyntaxCase = ReadText(transcript::Folder() + "/help/syntax.transcript");

// The number of the first line of text that starts with start, and its text
// after "| ".
struct Line {
    int Number;
    std::string Shown;
};
Line LineOf(const std::string& text, const std::string& start) {
    int number = 1;
    for (std::size_t at = 0; at < text.size(); number++) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        if (line.rfind(start, 0) == 0) return {number, line.size() > 2 ? line.substr(2) : ""};
        at = end + 1;
    }
    throw std::invalid_argument("no line " + start);
}

class DriverTest : public testing::Test {
  protected:
    std::string Write(const std::string& text) {
        std::string path = folder / "case.transcript";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    std::string Read(const std::string& path) {
        fixture::Bytes bytes = fixture::ReadFile(path);
        return std::string(bytes.begin(), bytes.end());
    }
    std::vector<std::string> PlayFile(const std::string& text, const Options& options) {
        return transcript::Play(transcript::Parse(Write(text)), options);
    }
    run::TempFolder folder;
};

// The program built beside the tests, checked: whatever the environment
// asks of the transcripts themselves.
Options Checking() {
    Options options;
    options.Program = {run::ZelmorfPath()};
    return options;
}

TEST_F(DriverTest, AGoodCaseHolds) {
    EXPECT_EQ(PlayFile(SyntaxCase, Checking()), std::vector<std::string>{});
}

// A variant is its case with the changes made, each of which must find what
// it changes: the mode word, a file in place of the case's of that name, a
// file left out with its after line, the words the case expects.
TEST_F(DriverTest, AVariantChangesWhatItNamesAndOnlyThat) {
    transcript::Case base = transcript::Parse(Write(
        "file game.bin = game 3\nfile keep = text \"x\"\nrun BS game.bin out.smd\n"
        "after out.smd = game 3 | smd\nstatus 0\nstdout\n| BIN to SMD\n| Bin to SMD\n"));
    transcript::Case c = transcript::Vary(
        base, {"bs", {"file game.bin = game 4"}, {"keep"}, {{"to SMD", "to MGD2"}}});
    EXPECT_EQ(c.Args, (std::vector<std::string>{"bs", "game.bin", "out.smd"}));
    ASSERT_EQ(c.Entries.size(), 1u);
    EXPECT_EQ(c.Entries[0].Name, "game.bin");
    EXPECT_EQ(transcript::Build(c.Entries[0].Recipe).size(), 4u * 16384);
    EXPECT_EQ(c.Afters.size(), 1u);
    EXPECT_EQ(c.Output.Lines, (std::vector<std::string>{"BIN to MGD2", "Bin to MGD2"}));
    EXPECT_EQ(transcript::Vary(base, {std::nullopt, {}, {"out.smd"}, {}}).Afters.size(), 0u);
    EXPECT_EQ(transcript::Vary(base, {"", {}, {}, {}}).Args, (std::vector<std::string>{"", "game.bin", "out.smd"}));
    EXPECT_EQ(transcript::Vary(base, {std::nullopt, {"run ?"}, {}, {}}).Args, std::vector<std::string>{"?"});
    EXPECT_THROW(transcript::Vary(base, {std::nullopt, {}, {"other"}, {}}), std::invalid_argument);
    EXPECT_THROW(transcript::Vary(base, {std::nullopt, {}, {}, {{"to BIN", "to SMD"}}}), std::invalid_argument);
}

// An after line in a variant's head takes the place of the case's of that
// name, or is added; the names left out go first, so a file and its after
// line may be left out and given anew under the same name or another.
TEST_F(DriverTest, AVariantGivesAfterLinesAndNamesAnew) {
    transcript::Case base = transcript::Parse(Write(
        "file game.bin = game 3\nrun BS game.bin out.smd\nafter out.smd = game 3 | smd\nstatus 0\n"));
    transcript::Case same = transcript::Vary(base, {std::nullopt, {"after out.smd = game 2 | smd"}, {}, {}});
    ASSERT_EQ(same.Afters.size(), 1u);
    EXPECT_EQ(transcript::Build(same.Afters[0].Recipe).size(), 512u + 2 * 16384);
    transcript::Case anew = transcript::Vary(
        base, {std::nullopt, {"file game.bin = game 4", "after out.smd = game 4 | smd"}, {"game.bin", "out.smd"}, {}});
    ASSERT_EQ(anew.Entries.size(), 1u);
    EXPECT_EQ(transcript::Build(anew.Entries[0].Recipe).size(), 4u * 16384);
    ASSERT_EQ(anew.Afters.size(), 1u);
    EXPECT_EQ(transcript::Build(anew.Afters[0].Recipe).size(), 512u + 4 * 16384);
    transcript::Case other = transcript::Vary(
        base, {std::nullopt, {"file game.mgd = game 3 | mgd2", "after out.bin = game 3"}, {"game.bin", "out.smd"}, {}});
    ASSERT_EQ(other.Entries.size(), 1u);
    EXPECT_EQ(other.Entries[0].Name, "game.mgd");
    ASSERT_EQ(other.Afters.size(), 1u);
    EXPECT_EQ(other.Afters[0].Name, "out.bin");
}

// A case file that differs from the run in one place fails once, naming the
// file and the line: a wrong line, a wrong status, a line the output lacks,
// a line the case lacks.
TEST_F(DriverTest, OneWrongLineFailsNamingTheFileAndThatLine) {
    Line syntax = LineOf(SyntaxCase, "| Syntax 1 :");
    int lines = static_cast<int>(std::count(SyntaxCase.begin(), SyntaxCase.end(), '\n'));
    std::size_t lastStart = SyntaxCase.rfind("\n|", SyntaxCase.size() - 2) + 1;
    Line last = LineOf(SyntaxCase.substr(lastStart), "|");
    const struct {
        std::string Text;
        std::string Failure;
    } cases[] = {
        {transcript::Replaced(SyntaxCase, "| Syntax 1 :", "| Syntax 3 :"),
         ":" + std::to_string(syntax.Number) + ": standard output: expected \"" +
             transcript::Replaced(syntax.Shown, "Syntax 1 :", "Syntax 3 :") + "\", the program wrote \"" +
             syntax.Shown + "\""},
        {transcript::Replaced(SyntaxCase, "status 0", "status 1"),
         ":" + std::to_string(LineOf(SyntaxCase, "status").Number) +
             ": exit status 1 expected, the program ended with 0"},
        {SyntaxCase + "| one line more\n",
         ":" + std::to_string(lines + 1) + ": standard output: expected \"one line more\", but the output ended"},
        {SyntaxCase.substr(0, SyntaxCase.rfind("\n|", SyntaxCase.size() - 2) + 1),
         ":" + std::to_string(lines - 1) + ": standard output: the program wrote more than the case holds: \"" +
             last.Shown + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Failure);
        EXPECT_EQ(PlayFile(c.Text, Checking()),
                  std::vector<std::string>{folder / "case.transcript" + c.Failure});
    }
}

TEST_F(DriverTest, AnUpdateWritesTheResultsBackAndKeepsTheHead) {
    std::string wrong = transcript::Replaced(SyntaxCase, "| Syntax 1 :", "| Syntax 3 :");
    wrong = transcript::Replaced(wrong, "status 0", "status 7");
    Options update = Checking();
    update.Update = true;
    EXPECT_EQ(PlayFile(wrong, update), std::vector<std::string>{});
    EXPECT_EQ(Read(folder / "case.transcript"), SyntaxCase);
    EXPECT_EQ(transcript::Play(transcript::Parse(folder / "case.transcript"), Checking()),
              std::vector<std::string>{});
}

// A new case is its head alone: the update fills in the results, its
// standard error too.
TEST_F(DriverTest, AnUpdateFillsInANewCase) {
    const std::string head = "# A source that is not there.\nrun SB missing.smd out.bin\n";
    Options update = Checking();
    update.Update = true;
    EXPECT_EQ(PlayFile(head, update), std::vector<std::string>{});
    EXPECT_EQ(Read(folder / "case.transcript"), head +
                                                    "status 1\n"
                                                    "stdout\n"
                                                    "|\n"
                                                    "| Sega Mega Drive Zelmorf V@VERSION@\n"
                                                    "|\n"
                                                    "| File does not exist!\n"
                                                    "stderr\n"
                                                    "| Zelmorf: missing.smd: No such file or directory\n");
}

TEST_F(DriverTest, TheFolderIsCheckedWhole) {
    const std::string conversion =
        "file game.bin = game 3\n"
        "run BS game.bin out.smd\n";
    Options update = Checking();
    update.Update = true;
    // The result is named nowhere.
    std::vector<std::string> failures = PlayFile(conversion, update);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0],
              folder / "case.transcript" + ":2: the run left out.smd, which the case does not name");
    // Named with other bytes.
    failures = PlayFile(conversion + "after out.smd = game 3\n", update);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0],
              folder / "case.transcript" +
                  ":3: out.smd holds 49664 bytes, 49152 expected, the first difference at byte 0");
    // Right, and then the case holds as written back.
    EXPECT_EQ(PlayFile(conversion + "after out.smd = game 3 | smd\n", update), std::vector<std::string>{});
    EXPECT_EQ(transcript::Play(transcript::Parse(folder / "case.transcript"), Checking()),
              std::vector<std::string>{});
    // A source that the run should have left alone, said to be changed.
    failures = PlayFile("file game.bin = game 3\nafter game.bin = game 2\nrun ?\n", update);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0],
              folder / "case.transcript" +
                  ":2: game.bin holds 49152 bytes, 32768 expected, the first difference at byte 32768");
}

TEST_F(DriverTest, AnInputThatTheRunChangesWithoutAnAfterLineFails) {
    // A 1 Mbit game in a 3 Mbit SMD file, cut by the yes.
    std::vector<std::string> failures =
        PlayFile("file game.smd = padded | smd\nstdin \"yes\\n\"\nrun game.smd\n", [] {
            Options update = Checking();
            update.Update = true;
            return update;
        }());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], folder / "case.transcript" +
                               ":1: game.smd was changed: it holds 131584 bytes, 393728 expected, the first "
                               "difference at byte 0");
}

// A program that ends its lines with CR LF, as a Windows build does, is held
// to the same file once line ends are normalised.
TEST_F(DriverTest, LineEndsAreNormalisedOnRequest) {
    Options crlf = Checking();
    crlf.Program = {"sh", "-c", "\"$0\" \"$@\" | sed 's/$/\\r/'", run::ZelmorfPath()};
    std::vector<std::string> failures = PlayFile(SyntaxCase, crlf);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0],
              folder / "case.transcript" + ":" + std::to_string(LineOf(SyntaxCase, "|").Number) +
                  ": standard output: expected \"\", the program wrote \"\\r\"");
    crlf.NormaliseLineEnds = true;
    EXPECT_EQ(PlayFile(SyntaxCase, crlf), std::vector<std::string>{});
}

TEST_F(DriverTest, CasesWithANeedThisRunCannotMeetAreSkipped) {
    Options options = Checking();
    options.Skip = {"posix"};
    transcript::Case c = transcript::Parse(Write("needs posix\nrun ?\n"));
    EXPECT_EQ(transcript::Unmet(c, options), "posix");
    c = transcript::Parse(Write("run ?\n"));
    EXPECT_EQ(transcript::Unmet(c, options), "");
}

// Another system's words for a reason hold a line of standard error only
// where they are paired with the reason expected there, after the same
// "Zelmorf: PATH: "; the program's own reasons and other lines stay exact.
TEST_F(DriverTest, ReasonsInAnotherSystemsWords) {
    const std::string head = "run missing.smd\nstatus 1\nstderr\n| Zelmorf: missing.smd: ";
    const std::string expectsMissing = head + "No such file or directory\n";
    const struct {
        std::string Case;
        std::string Writes;  // the program's standard error
        bool Holds;
    } cases[] = {
        {expectsMissing, "Zelmorf: missing.smd: File not found.", true},
        {expectsMissing, "Zelmorf: missing.smd: Path not found.", true},
        {expectsMissing, "Zelmorf: missing.smd: No such file or directory", true},
        {expectsMissing, "Zelmorf: other.smd: File not found.", false},
        {expectsMissing, "Zelmorf: missing.smd: Access denied.", false},
        {expectsMissing, "Zelmorf: missing.smd: File not found. ", false},
        {expectsMissing, "Zelmorf: missing.smd: File not found.\nZelmorf: x: File not found.", false},
        {head + "Is a directory\n", "Zelmorf: missing.smd: File not found.", false},
        {head + "the file ends before record 0\n", "Zelmorf: missing.smd: File not found.", false},
        {"run missing.smd\nstatus 1\nstderr\n| No such file or directory\n", "File not found.", false},
    };
    Options options = Checking();
    options.Reasons = {{"No such file or directory", "File not found."},
                       {"No such file or directory", "Path not found."},
                       {"Is a directory", "Access denied."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case + " against " + c.Writes);
        options.Program = {"sh", "-c", "printf '%s\\n' \"$0\" >&2; exit 1", c.Writes};
        EXPECT_EQ(PlayFile(c.Case, options).empty(), c.Holds);
    }
    // Without the pairs, only the words expected hold.
    options.Reasons.clear();
    options.Program = {"sh", "-c", "echo 'Zelmorf: missing.smd: File not found.' >&2; exit 1"};
    EXPECT_EQ(PlayFile(expectsMissing, options),
              std::vector<std::string>{folder / "case.transcript" +
                                       ":4: standard error: expected \"Zelmorf: missing.smd: No such file "
                                       "or directory\", the program wrote \"Zelmorf: missing.smd: File not "
                                       "found.\""});
}

// With BackSlashPaths, a case's names shown with '\\' between their
// parts, as text and in JSON, read as the names with '/'; only the case's
// own names, and without the option none.
TEST_F(DriverTest, BackSlashedPathsReadAsTheCasesNames) {
    // The third line names a file the case does not make (a result never
    // written), below one of its folders.
    const std::string expects = "folder roms\nfolder roms/more\nfile roms/more/a.bin = empty\n"
                                "run --check roms\nstatus 0\nstdout\n| roms/more/a.bin\n| {\"path\":\"roms/more/a.bin\"}\n"
                                "| roms/more/new.bin\n";
    const struct {
        std::string Writes;  // the program's three lines
        bool Holds;
    } cases[] = {
        {"roms\\more\\a.bin\n{\"path\":\"roms\\\\more\\\\a.bin\"}\nroms\\more\\new.bin", true},
        {"roms/more\\a.bin\n{\"path\":\"roms\\\\more/a.bin\"}\nroms\\more\\new.bin", false},
        {"roms\\more\\b.bin\n{\"path\":\"roms\\\\more\\\\a.bin\"}\nroms\\more\\new.bin", false},
        {"roms\\more\\a.bin\n{\"path\":\"roms\\\\more\\\\a.bin\"}\nroms/more\\new.bin", false},
    };
    Options options = Checking();
    options.BackSlashPaths = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Writes);
        options.Program = {"sh", "-c", "printf '%s\\n' \"$0\"", c.Writes};
        EXPECT_EQ(PlayFile(expects, options).empty(), c.Holds);
    }
    options.BackSlashPaths = false;
    options.Program = {"sh", "-c", "printf '%s\\n' \"$0\"", cases[0].Writes};
    EXPECT_FALSE(PlayFile(expects, options).empty());
}

// A reason inside a line of standard output, padded to its column, or a
// JSON string's value: the other system's words hold in its place,
// whatever blanks pad them, and nothing else of the line may differ.
TEST_F(DriverTest, ReasonsInsideALineOfOutput) {
    const std::string expects =
        "run --check gone.bin\nstatus 2\nstdout\n| could not be read: No such file or directory      gone.bin\n";
    const struct {
        std::string Writes;  // the program's standard output
        bool Holds;
    } cases[] = {
        {"could not be read: No such file or directory      gone.bin", true},
        {"could not be read: File not found.                     gone.bin", true},
        {"could not be read: File not found. gone.bin", true},
        {"could not be read: File not found.                     other.bin", false},
        {"could not be opened: File not found.                     gone.bin", false},
        {"could not be read: Access denied.                     gone.bin", false},
        {"could not be read: File not found.gone.bin", false},
    };
    const std::string json = "run --check --json gone.bin\nstatus 2\nstdout\n"
                             "| {\"path\":\"gone.bin\",\"error\":\"No such file or directory\"}\n";
    const struct {
        std::string Writes;
        bool Holds;
    } objects[] = {
        {"{\"path\":\"gone.bin\",\"error\":\"File not found.\"}", true},
        {"{\"path\":\"gone.bin\",\"error\":\"File not found. \"}", false},
        {"{\"path\":\"other.bin\",\"error\":\"File not found.\"}", false},
    };
    Options options = Checking();
    options.Reasons = {{"No such file or directory", "File not found."},
                       {"Is a directory", "Access denied."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Writes);
        options.Program = {"sh", "-c", "printf '%s\\n' \"$0\"; exit 2", c.Writes};
        EXPECT_EQ(PlayFile(expects, options).empty(), c.Holds);
    }
    for (const auto& c : objects) {
        SCOPED_TRACE(c.Writes);
        options.Program = {"sh", "-c", "printf '%s\\n' \"$0\"; exit 2", c.Writes};
        EXPECT_EQ(PlayFile(json, options).empty(), c.Holds);
    }
}

// A file of reasons: one pair a line, comments and blank lines skipped, and
// a line that pairs nothing named by its file and line.
TEST_F(DriverTest, AFileOfReasonsIsRead) {
    std::string path = folder / "reasons";
    std::ofstream(path) << "# Windows\n\nIs a directory = Access denied.\n"
                           "No such file or directory = File not found.\n"
                           "No such file or directory = Path not found.\n";
    setenv("ZELMORF_TRANSCRIPT_REASONS", path.c_str(), 1);
    std::multimap<std::string, std::string> expected = {
        {"Is a directory", "Access denied."},
        {"No such file or directory", "File not found."},
        {"No such file or directory", "Path not found."}};
    EXPECT_EQ(Options::FromEnvironment().Reasons, expected);
    for (const char* wrong : {"Is a directory\n", " = Access denied.\n", "Is a directory = \n"}) {
        std::ofstream(path, std::ios::trunc) << "# Windows\n" << wrong;
        try {
            Options::FromEnvironment();
            ADD_FAILURE() << "read " << wrong;
        } catch (const std::runtime_error& why) {
            EXPECT_EQ(std::string(why.what()), path + ":2: a reason is \"REASON = OTHER WORDS\"");
        }
    }
    unsetenv("ZELMORF_TRANSCRIPT_REASONS");
}

TEST_F(DriverTest, AFileItCannotReadIsNamedWithItsLine) {
    const struct {
        std::string Text;
        std::string Error;
    } cases[] = {
        {"run ?\nrun ?\n", ":2: a case has one run"},
        {"files x = game 3\nrun ?\n", ":1: no directive files"},
        {"file x = game\nrun ?\n", ":1: a recipe step wants more words"},
        {"file x = game 3 | cut\nrun ?\n", ":1: a size wants a number"},
        {"file x = pattern 3\nrun ?\n", ":1: no source pattern"},
        {"run \"?\nstatus 0\n", ":1: a quote is not closed"},
        {"run \"\\x4\"\n", ":1: \\x wants two hexadecimal digits"},
        {"run ?\nstatus 0\nstdout\n| a\\\n| b\n", ":5: a line follows the one without a line end"},
        {"run ?\nstatus 0\nrun ?\n", ":3: run after the results: they come last"},
        {"run ?\nstatus 0\n|x\n", ":3: an output line outside stdout, screen or stderr"},
        {"# no run\n", ": the case has no run line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string path = Write(c.Text);
        try {
            transcript::Parse(path);
            ADD_FAILURE() << "read without an error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), path + c.Error);
        }
    }
}

// Every byte in a line of output comes back from its expected line, and a
// last line without a line end, a blank at a line's end and a backslash
// come back too.
TEST_F(DriverTest, TheNotationStandsForEveryByte) {
    std::string every;
    for (int c = 0; c < 256; c++)
        if (c != '\n') every += static_cast<char>(c);
    std::string escaped = transcript::Escape(every);
    for (char c : escaped) {
        auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE((byte >= 0x20 && byte < 0x7F) || byte >= 0x80) << "byte " << int(byte) << " written raw";
    }
    EXPECT_EQ(transcript::Unescape(escaped), every);
    EXPECT_EQ(transcript::Escape("ends with a blank "), "ends with a blank\\x20");
    EXPECT_EQ(transcript::Escape("a\\b\b"), "a\\\\b\\b");
    EXPECT_EQ(transcript::Escape("\xE2\x86\x90 \xE2\x80\xAE \xC2\x9B"),
              "\xE2\x86\x90 \\xE2\\x80\\xAE \\xC2\\x9B");

    Options update = Checking();
    update.Update = true;
    update.Program = {"sh", "-c", "printf 'one\\\\\\n\\ttwo \\033[0m '"};
    EXPECT_EQ(PlayFile("run\n", update), std::vector<std::string>{});
    EXPECT_EQ(Read(folder / "case.transcript"), "run\nstatus 0\nstdout\n| one\\\\\n| \\ttwo \\e[0m\\x20\\\n");
    update.Update = false;
    EXPECT_EQ(transcript::Play(transcript::Parse(folder / "case.transcript"), update),
              std::vector<std::string>{});
}

TEST_F(DriverTest, WordsHoldQuotesEscapesAndRepeats) {
    std::vector<transcript::Word> words =
        transcript::SplitWords("run \"\" MS\" \"*3 \"a b\"c \"\\x41\\n\" |");
    ASSERT_EQ(words.size(), 6u);
    EXPECT_EQ(words[0].Text, "run");
    EXPECT_EQ(words[1].Text, "");
    EXPECT_EQ(words[2].Text, "MS   ");
    EXPECT_EQ(words[3].Text, "a bc");
    EXPECT_EQ(words[4].Text, "A\n");
    EXPECT_TRUE(words[5].Bare);
    EXPECT_FALSE(words[4].Bare);
}

}  // namespace
