// Whole transcripts of the real program for the command forms: the help and
// syntax texts, the mode words, the report's opening of its image, each with
// its exit status and with the files of its folder checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fixture.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

const std::string HelpText =
    "Use this program to gain information about a file and to\n"
    "convert files between different formats.\n"
    "This program also handles MGD2 files that have been incorrectly\n"
    "saved, due to that the MGD2 can only save 2,4,8 MBit files.\n"
    "So when you save a 5Mbit game with a MGD2 you get a 8Mbit file,\n"
    "and this program will allow you to remove the 3Mbit of garbage\n"
    "if desired!\n"
    "\n"
    "Write \"Zelmorf ?\" for full syntax.\n"
    "\n"
    "Removing garbage changes the image itself: keep a copy of it.\n"
    "To check a file named --help, write \"Zelmorf ./--help\".\n";

const std::string Missing = run::Banner + "File does not exist!\n";

// text padded with blanks to width.
std::string Padded(const std::string& text, std::size_t width) {
    return text + std::string(width - text.size(), ' ');
}

// A 1 Mbit game that states 1 Mbit, so its report asks nothing.
fixture::Bytes OneMbitImage() {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(1);
    return fixture::MakeImage(fixture::Mbit, cartridge);
}

// The whole report of OneMbitImage in the layout named by format.
std::string ReportOfOneMbitImage(const std::string& name, const std::string& format) {
    fixture::Cartridge c;
    return run::Banner + "File Name      : " + name + "\n" +
           "File Format    : " + format + "\n" +
           "File Size      : 1 Mbit\n"
           "Actual Size    : 1 Mbit\n"
           "Name (1)       : " + Padded(c.Name1, 48) + "\n" +
           "Name (2)       : " + Padded(c.Name2, 48) + "\n" +
           "Machine        : " + c.Machine + "\n" +
           "Date           : " + c.Date + "\n" +
           "Copyright Code : " + c.Copyright + "\n" +
           "Serial         : " + c.Serial + "\n" +
           "Memory Position: $00000000-$0001FFFF\n"
           "Start (JMP)    : $00000200\n";
}

// The names in folder, sorted.
std::vector<std::string> Names(const run::TempFolder& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the program as a user for whom file permissions hold: as itself, or,
// when the tests run as root, as nobody, from a copy in folder that nobody
// may run (the build folder may lie where nobody can reach it).
run::Result ZelmorfAsUser(const run::TempFolder& folder, const std::vector<std::string>& args,
                          const std::optional<std::string>& input = {}) {
    if (geteuid() != 0) return run::Zelmorf(args, input, folder.Path());
    std::string copy = folder / ".zelmorf";
    fs::copy_file(run::ZelmorfPath(), copy, fs::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0755);
    chmod(folder.Path().c_str(), 0755);
    std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy};
    argv.insert(argv.end(), args.begin(), args.end());
    return run::Program(argv, input, folder.Path());
}

TEST(Syntax, QuestionMarkShowsTheSyntaxAndSucceeds) {
    run::Result result = run::Zelmorf({"?"});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, run::Banner +
                                 "Syntax 1 : Zelmorf <file> - to check file\n"
                                 "           This option also removes garbage if desired\n"
                                 "\n"
                                 "<file>   : Filename to be checked\n"
                                 "\n"
                                 "Syntax 2 : Zelmorf <mode> <source> <dest> - to convert file\n"
                                 "\n"
                                 "<mode>   : MS - Convert MGD2 to SMD\n"
                                 "         : MB - Convert MGD2 to BIN\n"
                                 "         : SM - Convert SMD to MGD2\n"
                                 "         : SB - Convert SMD to BIN\n"
                                 "         : BS - Convert BIN to SMD\n"
                                 "         : BM - Convert BIN to MGD2\n"
                                 "<source> : Source file\n"
                                 "<dest>   : Destination file\n");
}

TEST(Syntax, QuestionMarkOpensNoFileOfThatName) {
    run::TempFolder folder;
    fixture::Bytes image = fixture::ToSmd(OneMbitImage());
    fixture::WriteFile(folder / "?", image);
    run::Result result = run::Zelmorf({"?"}, {}, folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output.find("File Name"), std::string::npos);
    EXPECT_EQ(result.Output.substr(result.Output.size() - 28), "<dest>   : Destination file\n");
    EXPECT_EQ(fixture::ReadFile(folder / "?"), image);
}

TEST(Help, AWrongArgumentCountShowsTheHelpAndFails) {
    run::TempFolder folder;
    fixture::Bytes image = fixture::ToMgd2(OneMbitImage());
    fixture::WriteFile(folder / "image.mgd", image);
    const std::vector<std::vector<std::string>> commands = {
        {},
        {"image.mgd", "dest.smd"},
        {"?", "image.mgd"},
        {"MS", "image.mgd", "dest.smd", "more"},
        {"MS", "image.mgd", "dest.smd", "more", "and more"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.size());
        run::Result result = run::Zelmorf(args, {}, folder.Path());
        EXPECT_EQ(result.Output, run::Banner + HelpText);
        EXPECT_EQ(result.Status, 1);
    }
    EXPECT_EQ(Names(folder), std::vector<std::string>{"image.mgd"});
    EXPECT_EQ(fixture::ReadFile(folder / "image.mgd"), image);
}

// A mode word matches only exactly; any other word shows the help, and no
// file is opened, created or emptied.
TEST(Help, AnUnknownModeWordShowsTheHelpAndTouchesNoFile) {
    const std::vector<std::string> words = {
        "Ms", "mS", "XX", "?", "MS ", " MS", "MSB", "M", "", "ms\n",
        "MS" + std::string(30, ' '),
    };
    run::TempFolder folder;
    fixture::Bytes image = fixture::ToMgd2(OneMbitImage());
    const fixture::Bytes kept = {'k', 'e', 'e', 'p'};
    fixture::WriteFile(folder / "image.mgd", image);
    fixture::WriteFile(folder / "dest.smd", kept);
    for (const std::string& word : words) {
        SCOPED_TRACE("[" + word + "]");
        for (const char* dest : {"dest.smd", "new.smd"}) {
            run::Result result = run::Zelmorf({word, "image.mgd", dest}, {}, folder.Path());
            EXPECT_EQ(result.Output, run::Banner + HelpText);
            EXPECT_EQ(result.Status, 1);
        }
    }
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"dest.smd", "image.mgd"}));
    EXPECT_EQ(fixture::ReadFile(folder / "image.mgd"), image);
    EXPECT_EQ(fixture::ReadFile(folder / "dest.smd"), kept);
}

// The options, each the single argument: the help text, or one line with
// the version and no banner; both end with status 0.
TEST(Options, HelpAndVersionAsTheSingleArgumentSucceed) {
    struct Case {
        std::string Option, Output;
    };
    const std::vector<Case> cases = {
        {"--help", run::Banner + HelpText},
        {"-h", run::Banner + HelpText},
        {"--version", "Zelmorf " ZELMORF_VERSION "\n"},
        {"-V", "Zelmorf " ZELMORF_VERSION "\n"},
    };
    run::TempFolder folder;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Option);
        run::Result result = run::Zelmorf({test.Option}, {}, folder.Path());
        EXPECT_EQ(result.Output, test.Output);
        EXPECT_EQ(result.Status, 0);
    }
    EXPECT_TRUE(Names(folder).empty());
}

// Any other single word is a file name, however much it looks like an
// option; and an option is one only alone.
TEST(Options, OnlyTheFourWordsAloneAreOptions) {
    run::TempFolder folder;
    for (const std::string name : {"--HELP", "-H", "-v", "--Version", "-help", "--help ", "--versio",
                                    "--help=1", "-hV", "--", "-", "---help"}) {
        SCOPED_TRACE("[" + name + "]");
        run::Result result = run::Zelmorf({name}, {}, folder.Path());
        EXPECT_EQ(result.Output, Missing);
        EXPECT_EQ(result.Status, 1);
    }
    const std::vector<std::vector<std::string>> commands = {
        {"--help", "--help"}, {"-V", "-h"}, {"--version", "image.mgd", "dest.smd"}, {"-h", "a", "b"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " and " + std::to_string(args.size() - 1) + " more");
        run::Result result = run::Zelmorf(args, {}, folder.Path());
        EXPECT_EQ(result.Output, run::Banner + HelpText);
        EXPECT_EQ(result.Status, 1);
    }
    EXPECT_TRUE(Names(folder).empty());
}

// An image named like an option is reported when its name has a path in
// front, and the option alone still is the option.
TEST(Options, AFileNamedLikeAnOptionIsReportedWithAPath) {
    run::TempFolder folder;
    fixture::Bytes image = fixture::ToSmd(OneMbitImage());
    for (const std::string name : {"--help", "-h", "--version", "-V"}) {
        SCOPED_TRACE(name);
        fixture::WriteFile(folder / name, image);
        run::Result result = run::Zelmorf({"./" + name}, {}, folder.Path());
        EXPECT_EQ(result.Output, ReportOfOneMbitImage("./" + name, "Super Magic Drive"));
        EXPECT_EQ(result.Status, 0);
        result = run::Zelmorf({name}, {}, folder.Path());
        EXPECT_EQ(result.Output.find("File Name"), std::string::npos) << result.Output;
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(fixture::ReadFile(folder / name), image);
    }
}

// Both cases of every mode word reach a conversion, which opens the source
// first: a missing source is reported, and nothing is created.
TEST(Dispatch, EveryModeWordInEitherCaseStartsAConversion) {
    run::TempFolder folder;
    for (const char* word : {"MS", "ms", "SM", "sm", "SB", "sb", "BS", "bs", "BM", "bm", "MB", "mb"}) {
        SCOPED_TRACE(word);
        run::Result result = run::Zelmorf({word, "missing.img", "dest.img"}, {}, folder.Path());
        EXPECT_EQ(result.Output, Missing);
        EXPECT_EQ(result.Status, 1);
    }
    EXPECT_TRUE(Names(folder).empty());
}

TEST(ReportPath, ANameThatOpensNoFileIsReportedMissing) {
    run::TempFolder folder;
    fixture::WriteFile(folder / "plain.bin", fixture::ToSmd(OneMbitImage()));
    fs::create_directory(folder / "images");
    const std::vector<std::string> names = {
        "missing.smd", "/?", "-?", "??", "? ", "", "images", "images/", "missing/image.smd",
        "plain.bin/image.smd", std::string(300, 'x'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE("[" + name + "]");
        run::Result result = run::Zelmorf({name}, {}, folder.Path());
        EXPECT_EQ(result.Output, Missing);
        EXPECT_EQ(result.Status, 1);
    }
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"images", "plain.bin"}));
}

TEST(ReportPath, ReportsAnImageWithStatusZero) {
    run::TempFolder folder;
    fixture::Bytes image = fixture::ToSmd(OneMbitImage());
    fixture::WriteFile(folder / "game.smd", image);
    run::Result result = run::Zelmorf({"game.smd"}, {}, folder.Path());
    EXPECT_EQ(result.Output, ReportOfOneMbitImage("game.smd", "Super Magic Drive"));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(fixture::ReadFile(folder / "game.smd"), image);
}

// A path is used whole: a file named by its first 30 characters alone is
// another file, which must not be the one reported.
TEST(ReportPath, APathOfMoreThanThirtyCharactersIsUsedWhole) {
    run::TempFolder folder;
    const std::string path = "a-folder-with-a-long-name/the-game-with-a-long-name.smd";
    ASSERT_GT(path.size(), 30u);
    fs::create_directory(folder / "a-folder-with-a-long-name");
    fixture::WriteFile(folder / path, fixture::ToSmd(OneMbitImage()));
    fixture::WriteFile(folder / path.substr(0, 30), OneMbitImage());  // a BIN image

    run::Result result = run::Zelmorf({path}, {}, folder.Path());
    EXPECT_EQ(result.Output, ReportOfOneMbitImage(path, "Super Magic Drive"));
    EXPECT_EQ(result.Status, 0);

    std::string absolute = folder / path;
    result = run::Zelmorf({absolute});
    EXPECT_EQ(result.Output, ReportOfOneMbitImage(absolute, "Super Magic Drive"));
    EXPECT_EQ(result.Status, 0);
}

TEST(ConversionPath, PathsOfMoreThanThirtyCharactersAreUsedWhole) {
    run::TempFolder folder;
    const std::string source = "source-image-with-a-long-name.mgd2";
    const std::string dest = "destination-image-with-a-long-name.bin";
    fixture::Bytes image = OneMbitImage();
    fixture::WriteFile(folder / source, fixture::ToMgd2(image));

    run::Result result = run::Zelmorf({"MB", source, dest}, {}, folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{dest, source}));
    EXPECT_EQ(fixture::ReadFile(folder / dest), image);
}

// A read-only image is reported like any other and left as it was.
TEST(ReportPath, AReadOnlyImageIsReported) {
    run::TempFolder folder;
    fixture::Bytes image = fixture::ToMgd2(OneMbitImage());
    std::string path = folder / "locked.mgd";
    fixture::WriteFile(path, image);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);

    run::Result result = ZelmorfAsUser(folder, {"locked.mgd"});
    EXPECT_EQ(result.Output, ReportOfOneMbitImage("locked.mgd", "Multi Game Doctor II"));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(fixture::ReadFile(path), image);
}

// The one write a read-only image can get, the trim, stops the run at the
// opening for writing with access denied, and the image stays whole.
TEST(ReportPath, TrimmingAReadOnlyImageStopsWithAccessDenied) {
    run::TempFolder folder;
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(1);
    fixture::Bytes image = fixture::ToSmd(fixture::MakeImage(3 * fixture::Mbit, cartridge));
    std::string path = folder / "locked.smd";
    fixture::WriteFile(path, image);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);

    run::Result result = ZelmorfAsUser(folder, {"locked.smd"}, std::string("yes\n"));
    const std::string end = "Start (JMP)    : $00000200\n"
                            "\n"
                            "File Size and Actual Size differs by 2 Mbit.\n"
                            "Do you want me to remove garbage (Yes/No) ? yes\n"
                            "Runtime error 005 at 000A:0000.\n";
    ASSERT_GE(result.Output.size(), end.size());
    EXPECT_EQ(result.Output.substr(result.Output.size() - end.size()), end);
    EXPECT_EQ(result.Status, 5);
    EXPECT_EQ(fixture::ReadFile(path), image);
}

// An image that may not even be read is the one that does not exist.
TEST(ReportPath, AnImageThatMayNotBeReadIsReportedMissing) {
    run::TempFolder folder;
    std::string path = folder / "secret.smd";
    fixture::WriteFile(path, fixture::ToSmd(OneMbitImage()));
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);

    run::Result result = ZelmorfAsUser(folder, {"secret.smd"});
    EXPECT_EQ(result.Output, Missing);
    EXPECT_EQ(result.Status, 1);
}

}  // namespace
