// The mode table is the one list of the modes: the dispatcher walks it, and
// the syntax text, both completions, the manual page, both users' READMEs
// and the tests' own list of the modes must name exactly its modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "convert/mode_table.h"
#include "image/detect.h"
#include "modes.h"
#include "run.h"

namespace {

std::vector<std::string> TableWords() {
    std::vector<std::string> words;
    for (const Mode& mode : ModeTable) words.insert(words.end(), {mode.Word, modes::LowerCase(mode.Word)});
    return words;
}

ImageFormat FormatOf(modes::Layout layout) {
    switch (layout) {
        case modes::Layout::Bin: return Bin;
        case modes::Layout::Mgd2: return Mgd2;
        case modes::Layout::Smd: return Smd;
    }
    return Unrecognised;
}

// The tests' list of the modes, which every test of something each mode
// does goes through, is the program's table row for row.
TEST(ModeTable, IsTheTestsListOfTheModes) {
    ASSERT_EQ(modes::All().size(), static_cast<std::size_t>(ModeCount));
    for (int k = 0; k < ModeCount; k++) {
        const Mode& row = ModeTable[k];
        const modes::Mode& expected = modes::All()[static_cast<std::size_t>(k)];
        SCOPED_TRACE(expected.Word);
        EXPECT_EQ(row.Word, expected.Word);
        EXPECT_EQ(row.Title, expected.Title);
        EXPECT_EQ(row.From, FormatOf(expected.From));
        EXPECT_EQ(row.To, FormatOf(expected.To));
        EXPECT_EQ(row.WrongLayout, expected.WrongLayout);
        EXPECT_EQ(row.ChecksSize, expected.ChecksSize);
        EXPECT_NE(row.Convert, nullptr);
        EXPECT_EQ(ModeFor(row.From, row.To), &row);
    }
}

TEST(ModeTable, AWordNamesAModeOnlyExactly) {
    const Mode& ms = ModeTable[0];
    for (const char* word : {"MS", "ms"}) EXPECT_TRUE(NamesMode(word, ms)) << word;
    for (const char* word : {"Ms", "mS", "MS ", " MS", "MSB", "M", "", "SM", "ms\n"})
        EXPECT_FALSE(NamesMode(word, ms)) << word;
}

TEST(ModeTable, TheSyntaxTextListsEveryMode) {
    run::Result syntax = run::Zelmorf({"?"});
    ASSERT_EQ(syntax.Status, 0);
    for (const Mode& mode : ModeTable) {
        EXPECT_TRUE(
            std::regex_search(syntax.Output, std::regex(std::string(": ") + mode.Word + " - Convert ")))
            << mode.Word;
    }
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The words between the quotes or brackets of a shell list such as
// modes="MS ms ..." or modes=(MS ms ...).
std::vector<std::string> ShellList(const std::string& script, const std::string& pattern) {
    std::smatch found;
    if (!std::regex_search(script, found, std::regex(pattern))) return {};
    std::istringstream list(found[1].str());
    std::vector<std::string> words;
    for (std::string word; list >> word;) words.push_back(word);
    return words;
}

TEST(ModeTable, BothCompletionsOfferItsWords) {
    EXPECT_EQ(ShellList(Read(ZELMORF_SOURCE "/completion/zelmorf"), "local modes=\"([^\"]*)\""),
              TableWords());
    EXPECT_EQ(ShellList(Read(ZELMORF_SOURCE "/completion/_Zelmorf"), "local -a modes=\\(([^)]*)\\)"),
              TableWords());
}

// A row of a README's table of the modes: the word, what it converts
// ("MGD2 to SMD") and the word its example runs.
struct TableRow {
    std::string Word;
    std::string Converts;
    std::string ExampleWord;
};

// The rows of the table that starts at the line header in text and runs to
// the first line that rowStart does not begin, after any blank lines below
// the header (the header itself and lines
// that are a separator, all dashes and bars, are not rows). Each row must
// match row, its groups the word, what it converts and the example's word;
// a row that does not is a failure, so that no mode hides in a row the test
// cannot read.
std::vector<TableRow> TableRows(const std::string& text, const std::string& header, const std::string& rowStart,
                                const std::regex& row) {
    std::vector<TableRow> rows;
    std::size_t at = text.find(header);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no line " << header;
        return rows;
    }
    std::istringstream lines(text.substr(text.find('\n', at) + 1));
    std::string line;
    while (std::getline(lines, line) && (line.empty() || line == "\r")) {
    }
    for (; lines && line.rfind(rowStart, 0) == 0; std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of("|- ") == std::string::npos) continue;
        std::smatch found;
        if (!std::regex_match(line, found, row)) {
            ADD_FAILURE() << "a row the test cannot read: " << line;
            continue;
        }
        rows.push_back({found[1].str(), found[2].str(), found[3].str()});
    }
    return rows;
}

// rows name each mode of the table once, each with the layouts it converts
// and an example of its own word, and nothing else.
void ExpectEveryModeOnce(const std::vector<TableRow>& rows) {
    std::vector<std::string> named;
    for (const TableRow& row : rows) {
        named.push_back(row.Word);
        EXPECT_EQ(row.ExampleWord, row.Word) << "the example of " << row.Word;
        bool known = false;
        for (const Mode& mode : ModeTable)
            if (row.Word == mode.Word) {
                known = true;
                EXPECT_EQ(row.Converts, std::string(LayoutName(mode.From)) + " to " + LayoutName(mode.To))
                    << row.Word;
            }
        EXPECT_TRUE(known) << "a mode the table does not have: " << row.Word;
    }
    for (const Mode& mode : ModeTable)
        EXPECT_EQ(std::count(named.begin(), named.end(), mode.Word), 1) << "rows of mode " << mode.Word;
}

// The words of the modes that check their result's size, in table order,
// written as prose does: "MS and BS", "MS, BS and XY".
std::string SizeCheckingModes() {
    std::vector<std::string> words;
    for (const Mode& mode : ModeTable)
        if (mode.ChecksSize) words.push_back(mode.Word);
    std::string prose;
    for (std::size_t k = 0; k < words.size(); k++)
        prose += (k == 0 ? "" : k + 1 == words.size() ? " and " : ", ") + words[k];
    return prose;
}

// n as the READMEs' prose writes it: "six".
std::string NumberWord(int n) {
    const std::vector<std::string> words = {
        "zero",    "one",     "two",       "three",    "four",     "five",    "six",
        "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
        "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen", "twenty"};
    return n >= 0 && static_cast<std::size_t>(n) < words.size() ? words[static_cast<std::size_t>(n)]
                                                                : std::to_string(n);
}

// text with every run of blanks and line ends one blank, as prose reads.
std::string Flat(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

// The README's table of the modes, and its prose that counts the modes and
// the mode words and names the modes that check their size.
TEST(ModeTable, TheReadmeTablesExactlyItsModes) {
    std::string readme = Read(ZELMORF_SOURCE "/README.md");
    ExpectEveryModeOnce(TableRows(readme, "| Mode | Converts | Example |", "|",
                                  std::regex(R"(\| `(\w+)` \| (\w+ to \w+) \| `Zelmorf (\w+) \S+ \S+` \|)")));
    EXPECT_NE(Flat(readme).find("not one of the " + NumberWord(2 * ModeCount) + " below"), std::string::npos)
        << "the README does not count " << 2 * ModeCount << " mode words";
    EXPECT_NE(Flat(readme).find("the " + NumberWord(ModeCount) + " modes"), std::string::npos)
        << "the README does not count " << ModeCount << " modes";
    EXPECT_NE(Flat(readme).find(SizeCheckingModes() + " check the size"), std::string::npos)
        << "the README does not say that " << SizeCheckingModes() << " check the size";
}

// The Windows package's README.txt: its table of the modes below the
// line that leads into it, and the modes it says ask the trimming question.
TEST(ModeTable, TheWindowsReadmeTablesExactlyItsModes) {
    std::string readme = Read(ZELMORF_SOURCE "/package/windows/README.txt.in");
    ExpectEveryModeOnce(TableRows(readme, "The mode word is two letters", "  ",
                                  std::regex(R"(  (\w+)  (\w+ to \w+) +Zelmorf (\w+) \S+ \S+)")));
    EXPECT_NE(Flat(readme).find("(and " + SizeCheckingModes() + ", for their result)"), std::string::npos)
        << "README.txt does not say that " << SizeCheckingModes() << " check the size";
}

}  // namespace
