// The mode table is the one list of the mode words: the dispatcher walks it,
// and the syntax text, both completions and the tests' own list of the modes
// must name exactly its words.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/mode_table.h"
#include "convert/convert.h"
#include "modes.h"
#include "run.h"

namespace {

std::vector<std::string> TableWords() {
    std::vector<std::string> words;
    for (const Mode& mode : ModeTable) words.insert(words.end(), {mode.Upper, mode.Lower});
    return words;
}

TEST(ModeTable, HoldsEachModeWithItsConversionInOrder) {
    const struct {
        const char* Upper;
        const char* Lower;
        void (*Convert)();
    } expected[] = {
        {"MS", "ms", ConvertMgd2ToSmd}, {"SM", "sm", ConvertSmdToMgd2}, {"SB", "sb", ConvertSmdToBin},
        {"BS", "bs", ConvertBinToSmd},  {"BM", "bm", ConvertBinToMgd2}, {"MB", "mb", ConvertMgd2ToBin},
    };
    ASSERT_EQ(ModeCount, 6);
    for (int k = 0; k < ModeCount; k++) {
        SCOPED_TRACE(expected[k].Upper);
        EXPECT_STREQ(ModeTable[k].Upper, expected[k].Upper);
        EXPECT_STREQ(ModeTable[k].Lower, expected[k].Lower);
        EXPECT_EQ(ModeTable[k].Convert, expected[k].Convert);
        EXPECT_EQ(modes::All()[static_cast<std::size_t>(k)].Word, expected[k].Upper);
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
            std::regex_search(syntax.Output, std::regex(std::string(": ") + mode.Upper + " - Convert ")))
            << mode.Upper;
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
