// Zelmorf.exe under Wine, held to what the program built for this system
// does in the same case: the texts and exit statuses of every command line,
// the reports of the three layouts, every mode byte for byte, the trimming
// dialogue with its reply from a pipe, the refusals, the run-time errors and
// their lines on standard error, file names beyond ASCII, the one image
// named two ways, and a check whose output is lost.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "convert_kit.h"
#include "fixture.h"
#include "wine_kit.h"

namespace {

using modes::InLayout;
using modes::Layout;
using fixture::Bytes;
using wine::Twin;

constexpr unsigned FileNotFound = 2;   // ERROR_FILE_NOT_FOUND
constexpr unsigned PathNotFound = 3;   // ERROR_PATH_NOT_FOUND
constexpr unsigned AccessDenied = 5;   // ERROR_ACCESS_DENIED

// A game of mbit Mbit in a file of fileMbit Mbit, its header's name
// holding bytes that a terminal would take as commands, and others of the
// PC's own character set.
Bytes Game(std::size_t fileMbit, std::size_t mbit) {
    fixture::Cartridge cartridge;
    cartridge.Name1 = "GAME \x01\x02\xB0\xDB\xE1 \x1B[2J\x07\x08\x7F\xFF END";
    cartridge.End = fixture::EndOf(mbit);
    return fixture::MakeImage(fileMbit * fixture::Mbit, cartridge);
}

// The runs under Wine are over when the program ends, though a process it
// started (Wine's services) holds its standard output and error open: what
// the program wrote before it ended is all there, with its status.
TEST(RunUntilTheProgramEnds, WhileAProcessItStartedHoldsItsOutputs) {
    run::Result result = run::Program(
        {"sh", "-c", "sleep 600 & echo $!; cat; echo gone >&2; exit 3"}, "typed\n", "", {},
        run::Until::ProgramEnds);
    std::size_t line = result.Output.find('\n');
    ASSERT_NE(line, std::string::npos) << result.Output;
    int sleeper = std::stoi(result.Output.substr(0, line));
    EXPECT_EQ(kill(sleeper, SIGKILL), 0) << "the process it started is no longer there";
    EXPECT_EQ(result.Output.substr(line + 1), "typed\n");
    EXPECT_EQ(result.Errors, "gone\n");
    EXPECT_EQ(result.Status, 3);
}

TEST(UnderWine, EveryCommandLineGivesTheSameTextAndStatus) {
    const std::vector<std::vector<std::string>> commandLines = {
        {},
        {"?"},
        {"--help"},
        {"-h"},
        {"--version"},
        {"-V"},
        {"one", "two"},
        {"MS", "a", "b", "c"},
        {"XX", "a", "b"},
        {"Ms", "a", "b"},
        {"?", "a", "b"},
    };
    for (const auto& args : commandLines) {
        SCOPED_TRACE(testing::PrintToString(args));
        Twin twin;
        twin.Run(args);
        EXPECT_TRUE(wine::SameRun(twin));
        EXPECT_NE(twin.Native.Output.find("Zelmorf"), std::string::npos);
    }
}

// Each layout reported, with and without the trimming question (answered
// no); the report leaves the image as it was.
TEST(UnderWine, ReportsOfTheThreeLayouts) {
    struct Case {
        std::string Name;
        Bytes File;
    };
    const std::vector<Case> cases = {
        {"game.smd", fixture::ToSmd(Game(4, 4))},
        {"short.smd", fixture::ToSmd(Game(4, 3))},
        {"game.mgd", fixture::ToMgd2(Game(4, 4))},
        {"short.mgd", fixture::ToMgd2(Game(8, 5))},
        {"game.bin", Game(2, 2)},
        {"tail.bin", fixture::WithTail(Game(2, 2), 700)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Twin twin(wine::Files{{c.Name, c.File}});
        twin.Run({c.Name}, "No\n");
        EXPECT_TRUE(wine::SameRun(twin));
        EXPECT_TRUE(wine::SameFiles(twin));
        EXPECT_NE(twin.Native.Output.find("File Name"), std::string::npos);
        EXPECT_EQ(fixture::ReadFile(twin.There / c.Name), c.File);
    }
}

class ModeUnderWine : public testing::TestWithParam<modes::Mode> {};

// 48 blocks: a whole batch of 32 and a part of one.
TEST_P(ModeUnderWine, GivesTheSameFileByteForByte) {
    const modes::Mode& mode = GetParam();
    Bytes image = fixture::Game(48);
    std::string from = modes::FileName(mode.From), to = "out" + modes::FileName(mode.To);
    Twin twin(wine::Files{{from, InLayout(mode.From, image)}});
    twin.Run({mode.Word, from, to});
    EXPECT_TRUE(wine::SameRun(twin));
    EXPECT_TRUE(wine::SameFiles(twin));
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(twin.There / to), InLayout(mode.To, image)));
    EXPECT_EQ(twin.Windows.Status, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeUnderWine, testing::ValuesIn(modes::All()),
                         [](const auto& info) { return info.param.Word; });

// The reply comes from a pipe, byte by byte, as on this system: only the
// three yes words cut the garbage, and the end of the input is a no.
TEST(UnderWine, TrimmingDialogueWithTheReplyFromAPipe) {
    const Bytes image = fixture::ToSmd(Game(4, 3));
    const std::vector<std::string> replies = {"yes\n", "Yes\n", "YES\n", "yes please\n",
                                              "No\n",  "y\n",   "\n",    ""};
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        Twin twin(wine::Files{{"game.smd", image}});
        twin.Run({"game.smd"}, reply);
        EXPECT_TRUE(wine::SameRun(twin));
        EXPECT_TRUE(wine::SameFiles(twin));
        bool cut = reply.rfind("yes", 0) == 0 || reply.rfind("Yes", 0) == 0 ||
                   reply.rfind("YES", 0) == 0;
        EXPECT_EQ(fixture::FileSize(twin.There / "game.smd"),
                  static_cast<std::int64_t>(cut ? fixture::Record + 3 * fixture::Mbit
                                                : image.size()));
    }
}

// After MS the destination is checked: a 5 Mbit game in an 8 Mbit MGD2 file
// becomes a 5 Mbit SMD file with its header's block count corrected.
TEST(UnderWine, TrimmingAfterAConversion) {
    Bytes image = Game(8, 5);
    Twin twin(wine::Files{{"game.mgd", fixture::ToMgd2(image)}});
    twin.Run({"MS", "game.mgd", "game.smd"}, "yes\n");
    EXPECT_TRUE(wine::SameRun(twin));
    EXPECT_TRUE(wine::SameFiles(twin));
    Bytes expected = fixture::ToSmd(Bytes(image.begin(), image.begin() + 5 * fixture::Mbit));
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(twin.There / "game.smd"), expected));
}

TEST(UnderWine, RefusalsAndTheirStatuses) {
    struct Case {
        std::vector<std::string> Args;
        std::string Says;
    };
    std::vector<Case> cases = {
        {{"SB", "game.smd", "game.smd"}, "Source and destination are the same file!"},
        {{"SM", "game.smd", "sub/../game.smd"}, "Source and destination are the same file!"},
    };
    // Each mode refuses a source in the layout it writes.
    for (const modes::Mode& mode : modes::All()) {
        std::string wrong = modes::FileName(mode.To);
        cases.push_back({{mode.Word, wrong, "out" + wrong.substr(wrong.find('.'))}, mode.WrongLayout});
    }
    const wine::Files files = {{"game.smd", fixture::ToSmd(Game(2, 2))},
                               {"game.bin", Game(2, 2)},
                               {"game.mgd", fixture::ToMgd2(Game(2, 2))},
                               {"sub/note", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        Twin twin(files);
        twin.Run(c.Args);
        EXPECT_TRUE(wine::SameRun(twin));
        EXPECT_TRUE(wine::SameFiles(twin));
        EXPECT_EQ(twin.Windows.Status, 1);
        EXPECT_NE(twin.Native.Output.find(c.Says), std::string::npos);
    }
}

// Not shown under Wine: the refusal of a destination that is the file
// standard output was redirected into ("Destination and console output are
// the same file!"). Wine cannot tell which file a standard handle inherited
// from this system is: GetFileInformationByHandle, ReOpenFile and
// GetFinalPathNameByHandleW all fail on it with ERROR_INVALID_HANDLE, so the
// program takes it for a stream that may be shared, as a pipe is.

// A source that cannot be opened: "File does not exist!", and the reason in
// the system's own words on standard error.
TEST(UnderWine, SourcesThatCannotBeOpened) {
    struct Case {
        std::vector<std::string> Args;
        std::string Path;
        unsigned Err;
    };
    const std::vector<Case> cases = {
        {{"missing.smd"}, "missing.smd", FileNotFound},
        {{"gone/missing.smd"}, "gone/missing.smd", PathNotFound},
        {{"sub"}, "sub", AccessDenied},
        {{"MS", "missing.mgd", "out.smd"}, "missing.mgd", FileNotFound},
        {{"BM", "gone/game.bin", "out.mgd"}, "gone/game.bin", PathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        Twin twin(wine::Files{{"sub/note", {}}});
        twin.Run(c.Args);
        EXPECT_TRUE(wine::SameRunFailing(twin, c.Path, c.Err));
        EXPECT_TRUE(wine::SameFiles(twin));
        EXPECT_NE(twin.Windows.Output.find("File does not exist!"), std::string::npos);
    }
}

// A destination that cannot be created stops the run with the system's code
// as the status, the run-time error message and the reason.
TEST(UnderWine, RunTimeErrorsAndTheirLines) {
    struct Case {
        std::string Dest;
        unsigned Err;
        int Status;
    };
    const std::vector<Case> cases = {
        {"gone/out.bin", PathNotFound, 3},
        {"sub", AccessDenied, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Dest);
        Twin twin(wine::Files{{"game.smd", fixture::ToSmd(Game(2, 2))}, {"sub/note", {}}});
        twin.Run({"SB", "game.smd", c.Dest});
        EXPECT_TRUE(wine::SameRunFailing(twin, c.Dest, c.Err));
        EXPECT_TRUE(wine::SameFiles(twin));
        EXPECT_EQ(twin.Windows.Status, c.Status);
        EXPECT_NE(twin.Windows.Output.find("Runtime error 00" + std::to_string(c.Status) +
                                           " at 0001:0000.\r\n"),
                  std::string::npos);
    }
}

// Names in Cyrillic, Chinese and with an emoji reach the system whole, are
// reported as they are and name the destination as given.
TEST(UnderWine, FileNamesBeyondAscii) {
    const std::string source = "Образ 画像 🎮.smd", dest = "Копия 复制 😀.bin";
    Bytes image = Game(2, 2);
    Twin twin(wine::Files{{source, fixture::ToSmd(image)}});
    twin.Run({source}, "");
    EXPECT_TRUE(wine::SameRun(twin));
    EXPECT_NE(twin.Windows.Output.find(source), std::string::npos);

    twin.Run({"SB", source, dest});
    EXPECT_TRUE(wine::SameRun(twin));
    EXPECT_TRUE(wine::SameFiles(twin));
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(twin.There / dest), image));
}

// The image named once as it is and once another way, as only Windows
// spells it (back slashes, another case, the drive under which Wine shows
// this system's root): the same refusal as for two names of it here, and
// the image untouched.
TEST(UnderWine, SameFileThroughTwoSpellingsOfOnePath) {
    Bytes file = fixture::ToSmd(Game(2, 2));
    for (int k = 0; k < 3; k++) {
        Twin twin(wine::Files{{"game.smd", file}, {"sub/note", {}}});
        std::string absolute = "Z:" + twin.There.Path() + "/game.smd";
        for (char& c : absolute)
            if (c == '/') c = '\\';
        const std::string spellings[] = {"sub\\..\\GAME.SMD", ".\\Game.Smd", absolute};
        SCOPED_TRACE(spellings[k]);
        twin.Run({"SB", "game.smd", "sub/../game.smd"}, {"SB", "game.smd", spellings[k]});
        EXPECT_TRUE(wine::SameRun(twin));
        EXPECT_NE(twin.Windows.Output.find("Source and destination are the same file!"),
                  std::string::npos);
        EXPECT_EQ(fixture::ReadFile(twin.There / "game.smd"), file);
        EXPECT_TRUE(wine::SameFiles(twin));
    }
}

// A check whose standard output cannot take its lines ends with 2 on both
// systems: a full device and a closed standard output with the reason in
// each system's words, a pipe whose reader has gone (a FIFO opened by the
// shell for reading and writing, then its reading end closed) without one.
TEST(UnderWine, ACheckWhoseOutputIsLostEndsWithTwo) {
    constexpr unsigned InvalidHandle = 6;  // ERROR_INVALID_HANDLE
    constexpr unsigned DiskFull = 112;     // ERROR_DISK_FULL
    struct Case {
        std::string Redirections;
        std::string Reason;         // here
        unsigned Err;               // under Windows; 0: no line on standard error
    };
    const std::vector<Case> cases = {
        {"> /dev/full", "No space left on device", DiskFull},
        {">&-", "Bad file descriptor", InvalidHandle},
        {"4<>pipe >pipe 4<&-", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Redirections);
        run::TempFolder folder;
        fixture::WriteFile(folder / "a.bin", Game(2, 2));
        fixture::WriteFile(folder / "b.bin", Game(2, 2));
        ASSERT_EQ(run::Program({"mkfifo", "pipe"}, std::nullopt, folder.Path()).Status, 0);
        std::string script = "exec " + c.Redirections + "; exec \"$0\" \"$@\"";
        std::vector<std::string> native = {"sh", "-c", script, run::ZelmorfPath(), "--check", "a.bin", "b.bin"};
        std::vector<std::string> windows = {"sh", "-c", script};
        for (const std::string& word : wine::Command({"--check", "a.bin", "b.bin"})) windows.push_back(word);
        run::Result here = run::Program(native, std::nullopt, folder.Path());
        run::Result there = run::Program(windows, std::nullopt, folder.Path(), {}, run::Until::ProgramEnds);
        EXPECT_EQ(here.Status, 2);
        EXPECT_EQ(there.Status, 2);
        EXPECT_EQ(here.Errors, c.Err == 0 ? "" : "Zelmorf: standard output: " + c.Reason + "\n");
        EXPECT_EQ(there.Errors,
                  c.Err == 0 ? "" : "Zelmorf: standard output: " + wine::SystemMessage(c.Err) + "\r\n");
    }
}

}  // namespace
