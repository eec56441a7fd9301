// The mode table is the one list of the modes: the dispatcher walks it, and
// the syntax text, both completions, the manual page and the tests' own list
// of the modes must name exactly its modes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "convert/mode_table.h"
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

}  // namespace
