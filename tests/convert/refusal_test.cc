// Conversions that must not start, and the destinations of those that do:
// a refused conversion leaves every file as it was; an accepted one
// replaces its destination whole, under the very name the user gave, also
// from a source that may only be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "as_user.h"
#include "convert_kit.h"

namespace {

using modes::InLayout;
using modes::Layout;
using modes::Mode;
using fixture::Bytes;

namespace fs = std::filesystem;

const Bytes Untouched = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};

// Runs a conversion that must be refused with message, twice: once with no
// destination, which must not appear, and once with one, which must not change.
void ExpectRefused(const std::vector<std::string>& args, const std::string& message,
                   const run::TempFolder& folder) {
    const std::string dest = folder / args[2];
    ASSERT_EQ(fixture::FileSize(dest), -1);
    run::Result result = run::Zelmorf(args, {}, folder.Path());
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Output, run::Banner + message + "\n");
    EXPECT_EQ(fixture::FileSize(dest), -1) << "a destination was created";

    fixture::WriteFile(dest, Untouched);
    result = run::Zelmorf(args, {}, folder.Path());
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Output, run::Banner + message + "\n");
    EXPECT_EQ(fixture::ReadFile(dest), Untouched);
    fs::remove(dest);
}

class MissingSource : public testing::TestWithParam<Mode> {};

TEST_P(MissingSource, IsReported) {
    run::TempFolder folder;
    ExpectRefused({GetParam().Word, "no-such-image", "out"}, "File does not exist!", folder);
}

INSTANTIATE_TEST_SUITE_P(EachMode, MissingSource, testing::ValuesIn(modes::All()),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.Word; });

// A source of another layout than the mode converts from.
std::string LayoutName(Layout layout) {
    switch (layout) {
        case Layout::Bin: return "Bin";
        case Layout::Mgd2: return "Mgd2";
        case Layout::Smd: return "Smd";
    }
    return "";
}

struct WrongLayoutCase {
    std::string Word;
    Layout Source;
    std::string Message;
};

void PrintTo(const WrongLayoutCase& test, std::ostream* out) {
    *out << test.Word << " given " << LayoutName(test.Source);
}

class WrongLayout : public testing::TestWithParam<WrongLayoutCase> {};

TEST_P(WrongLayout, IsRefused) {
    const WrongLayoutCase& test = GetParam();
    Bytes source = InLayout(test.Source, fixture::Game(3));
    run::TempFolder folder;
    fixture::WriteFile(folder / "source", source);
    ExpectRefused({test.Word, "source", "out"}, test.Message, folder);
    EXPECT_EQ(fixture::ReadFile(folder / "source"), source);
}

const std::string NotMgd2 = "Source is not a MGD2 file!";
const std::string NotSmd = "Source is not a SMD file!";
const std::string NotBin = "Source is not a BIN file!";

INSTANTIATE_TEST_SUITE_P(
    Layouts, WrongLayout,
    testing::Values(WrongLayoutCase{"MS", Layout::Bin, NotMgd2}, WrongLayoutCase{"MS", Layout::Smd, NotMgd2},
                    WrongLayoutCase{"MB", Layout::Bin, NotMgd2}, WrongLayoutCase{"MB", Layout::Smd, NotMgd2},
                    WrongLayoutCase{"SM", Layout::Mgd2, NotSmd}, WrongLayoutCase{"SM", Layout::Bin, NotSmd},
                    WrongLayoutCase{"SB", Layout::Bin, NotSmd}, WrongLayoutCase{"SB", Layout::Mgd2, NotSmd},
                    WrongLayoutCase{"BS", Layout::Mgd2, NotBin}, WrongLayoutCase{"BS", Layout::Smd, NotBin},
                    WrongLayoutCase{"BM", Layout::Mgd2, NotBin}, WrongLayoutCase{"BM", Layout::Smd, NotBin}),
    [](const testing::TestParamInfo<WrongLayoutCase>& info) {
        return info.param.Word + "_Given" + LayoutName(info.param.Source);
    });

// A file that is no image at all gets the mode's own message, whether its
// record count is even (it could have been MGD2 or BIN) or odd (SMD).
struct UnrecognisedCase {
    std::string Word;
    std::string Message;
};

void PrintTo(const UnrecognisedCase& test, std::ostream* out) { *out << test.Word; }

class Unrecognised : public testing::TestWithParam<UnrecognisedCase> {};

TEST_P(Unrecognised, IsRefusedWithTheModesMessage) {
    for (std::size_t records : {4, 5}) {
        SCOPED_TRACE(std::to_string(records) + " records");
        Bytes source(records * fixture::Record, 0x20);
        run::TempFolder folder;
        fixture::WriteFile(folder / "source", source);
        ExpectRefused({GetParam().Word, "source", "out"}, GetParam().Message, folder);
        EXPECT_EQ(fixture::ReadFile(folder / "source"), source);
    }
}

INSTANTIATE_TEST_SUITE_P(EachMode, Unrecognised,
                         testing::Values(UnrecognisedCase{"MS", NotMgd2}, UnrecognisedCase{"SM", NotSmd},
                                         UnrecognisedCase{"SB", NotSmd}, UnrecognisedCase{"BS", NotBin},
                                         UnrecognisedCase{"BM", NotBin}, UnrecognisedCase{"MB", NotMgd2}),
                         [](const testing::TestParamInfo<UnrecognisedCase>& info) { return info.param.Word; });

// The destination is the source under another name: creating it would
// empty the source before a byte of it was read.
enum class Road { SamePath, HardLink, SymbolicLink, DotSlash, ThroughFolder };

std::string RoadName(Road way) {
    switch (way) {
        case Road::SamePath: return "SamePath";
        case Road::HardLink: return "HardLink";
        case Road::SymbolicLink: return "SymbolicLink";
        case Road::DotSlash: return "DotSlash";
        case Road::ThroughFolder: return "ThroughFolder";
    }
    return "";
}

struct SameFileCase {
    std::string Word;
    Road Way;
};

void PrintTo(const SameFileCase& test, std::ostream* out) { *out << test.Word << " " << RoadName(test.Way); }

class SameFile : public testing::TestWithParam<SameFileCase> {};

TEST_P(SameFile, IsRefusedAndTheSourceKept) {
    const Mode& mode = modes::Named(GetParam().Word);
    Bytes source = InLayout(mode.From, fixture::Game(3));
    run::TempFolder folder;
    fs::create_directory(folder / "sub");
    fixture::WriteFile(folder / "game", source);

    std::string dest;
    switch (GetParam().Way) {
        case Road::SamePath: dest = "game"; break;
        case Road::HardLink: dest = "other"; fs::create_hard_link(folder / "game", folder / "other"); break;
        case Road::SymbolicLink: dest = "other"; fs::create_symlink("game", folder / "other"); break;
        case Road::DotSlash: dest = "./game"; break;
        case Road::ThroughFolder: dest = "sub/../game"; break;
    }
    run::Result result = run::Zelmorf({mode.Word, "game", dest}, {}, folder.Path());
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Output, run::Banner + "Source and destination are the same file!\n");
    EXPECT_EQ(fixture::ReadFile(folder / "game"), source);
    EXPECT_EQ(fixture::ReadFile(folder / dest), source);
}

std::vector<SameFileCase> SameFileCases() {
    std::vector<SameFileCase> cases;
    for (const char* word : {"MS", "SB", "BM"})
        for (Road way : {Road::SamePath, Road::HardLink, Road::SymbolicLink, Road::DotSlash, Road::ThroughFolder})
            cases.push_back({word, way});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Roads, SameFile, testing::ValuesIn(SameFileCases()),
                         [](const testing::TestParamInfo<SameFileCase>& info) {
                             return info.param.Word + "_" + RoadName(info.param.Way);
                         });

// A source and a destination of the same name in different folders are two files.
TEST(SameName, InAnotherFolderIsConverted) {
    Bytes image = fixture::Game(3);
    run::TempFolder folder;
    fs::create_directory(folder / "sub");
    fixture::WriteFile(folder / "game", image);
    run::Result result = run::Zelmorf({"BS", "game", "sub/game"}, {}, folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(fixture::ReadFile(folder / "game"), image);
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "sub/game"), fixture::ToSmd(image)));
}

// A destination that exists, longer than the result and of other bytes, is
// emptied first: nothing of it survives behind the result.
class ExistingDestination : public testing::TestWithParam<Mode> {};

TEST_P(ExistingDestination, IsEmptiedAndRewritten) {
    const Mode& mode = GetParam();
    Bytes image = fixture::Game(3);
    run::TempFolder folder;
    std::string dest = "out" + modes::FileName(mode.To);
    fixture::WriteFile(folder / dest, Bytes(10 * fixture::Block, 0xEE));
    convert::Outcome outcome = convert::Convert(folder, mode.Word, InLayout(mode.From, image));
    EXPECT_EQ(outcome.Run.Status, 0);
    EXPECT_EQ(run::Screen(outcome.Run.Output), convert::QuietScreen(mode, 3, mode.TwoPasses ? "2   " : "3   "));
    EXPECT_TRUE(convert::SameBytes(outcome.Dest, InLayout(mode.To, image)));
}

INSTANTIATE_TEST_SUITE_P(EachMode, ExistingDestination, testing::ValuesIn(modes::All()),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.Word; });

// Paths of more than 30 characters are used whole, not cut.
TEST(LongPaths, AreUsedWhole) {
    const std::string source = "a-source-image-with-a-long-name.bin";        // 35 characters
    const std::string dest = "the-converted-image-with-a-longer-name.smd";  // 42 characters
    Bytes image = fixture::Game(3);
    run::TempFolder folder;
    fixture::WriteFile(folder / source, image);
    run::Result result = run::Zelmorf({"BS", source, dest}, {}, folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(run::Screen(result.Output), convert::QuietScreen(modes::Named("BS"), 3, "3   "));
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / dest), fixture::ToSmd(image)));
    EXPECT_EQ(fixture::FileSize(folder / dest.substr(0, 30)), -1) << "a file under the cut name";
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder.Path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);
}

// A source the user may only read converts as any other; as root the
// program runs as nobody, whom the permissions bind.
class ReadOnlySource : public testing::TestWithParam<Mode> {};

TEST_P(ReadOnlySource, Converts) {
    const Mode& mode = GetParam();
    Bytes image = fixture::Game(3);
    Bytes source = InLayout(mode.From, image);
    run::TempFolder folder;
    std::string from = modes::FileName(mode.From), to = "out" + modes::FileName(mode.To);
    fixture::WriteFile(folder / from, source);
    fs::permissions(folder / from, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    run::Result result = run::ZelmorfAsUser(folder, {mode.Word, from, to});
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(run::Screen(result.Output), convert::QuietScreen(mode, 3, mode.TwoPasses ? "2   " : "3   "));
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / to), InLayout(mode.To, image)));
    EXPECT_EQ(fixture::ReadFile(folder / from), source);
}

INSTANTIATE_TEST_SUITE_P(EachMode, ReadOnlySource, testing::ValuesIn(modes::All()),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.Word; });

}  // namespace
