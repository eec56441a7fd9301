// The trimming dialogue of the real program, with the reply on standard
// input: which replies cut an SMD image to the size its header states, what
// the cut leaves (the length, header byte 0, every other byte kept), and the
// images that are never offered a cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fixture.h"
#include "report_text.h"
#include "run.h"

namespace {

using fixture::Bytes;
using fixture::Cartridge;
using report::DialogueText;
using report::ReportText;
using report::ShownFor;

// A 5 Mbit game in an 8 Mbit SMD file of 2,049 records, as an MGD2 copier
// leaves it after conversion. Its header is an old tool's: byte 1 is 0 and
// the unused bytes hold a pattern, which a cut must keep.
Cartridge FiveMbitGame() {
    Cartridge cartridge;
    cartridge.End = fixture::EndOf(5);
    return cartridge;
}

Bytes FiveInEight() {
    Bytes smd = fixture::ToSmd(fixture::MakeImage(8 * fixture::Mbit, FiveMbitGame()));
    smd[1] = 0x00;
    for (std::size_t k = 11; k < fixture::Record; k++) smd[k] = fixture::PatternByte(k + 7);
    return smd;
}

std::string FiveInEightReport() {
    return ReportText(ShownFor("game.smd", "Super Magic Drive", 8, 5, FiveMbitGame(),
                               "00000000-$0009FFFF", "00000200"));
}

// What a cut to records records with header byte 0 set to byte leaves of before.
Bytes Cut(const Bytes& before, std::size_t records, std::uint8_t byte) {
    Bytes after = before;
    after.resize(records * fixture::Record, 0);
    after[0] = byte;
    return after;
}

struct Reply {
    const char* Case;
    std::optional<std::string> Input;  // none: standard input is /dev/null
    const char* Echoed;                // the reply line as the console shows it
    bool Removes;
};

void PrintTo(const Reply& reply, std::ostream* out) { *out << reply.Case; }

class TrimReply : public ::testing::TestWithParam<Reply> {};

TEST_P(TrimReply, TranscriptAndFile) {
    const Reply& reply = GetParam();
    run::TempFolder folder;
    Bytes before = FiveInEight();
    fixture::WriteFile(folder / "game.smd", before);

    run::Result result = run::Zelmorf({"game.smd"}, reply.Input, folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, FiveInEightReport() + DialogueText(3, reply.Echoed, reply.Removes));

    Bytes after = fixture::ReadFile(folder / "game.smd");
    if (reply.Removes) {
        EXPECT_EQ(after.size(), 1281u * 512u);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after[0], 0x28);
        EXPECT_EQ(after, Cut(before, 1281, 0x28));
    } else {
        EXPECT_EQ(after, before);
    }
}

const Reply Replies[] = {
    {"yes", "yes\n", "yes", true},
    {"Yes", "Yes\n", "Yes", true},
    {"YES", "YES\n", "YES", true},
    {"Yessir", "Yessir\n", "Yessir", true},
    {"YesPlease", "yes please\n", "yes please", true},
    {"YesBang", "YES!\n", "YES!", true},
    {"YesAtEndOfInput", "yes", "yes", true},
    {"OnlyTheFirstLine", "no\nyes\n", "no", false},
    {"y", "y\n", "y", false},
    {"Y", "Y\n", "Y", false},
    {"no", "no\n", "no", false},
    {"MixedCase", "yEs\n", "yEs", false},
    {"LeadingSpace", " yes\n", " yes", false},
    {"ye", "ye\n", "ye", false},
    {"EmptyLine", "\n", "", false},
    {"EndOfInput", "", "", false},
    {"NoInputAtAll", std::nullopt, "", false},
};

INSTANTIATE_TEST_SUITE_P(Replies, TrimReply, ::testing::ValuesIn(Replies),
                         [](const auto& info) { return std::string(info.param.Case); });

// After the cut the image states what it holds: a second report asks nothing.
TEST(Trim, TrimmedImageReportsEqualSizes) {
    run::TempFolder folder;
    fixture::WriteFile(folder / "game.smd", FiveInEight());
    ASSERT_EQ(run::Zelmorf({"game.smd"}, "yes\n", folder.Path()).Status, 0);
    run::Result again = run::Zelmorf({"game.smd"}, "yes\n", folder.Path());
    EXPECT_EQ(again.Status, 0);
    EXPECT_EQ(again.Output, ReportText(ShownFor("game.smd", "Super Magic Drive", 5, 5, FiveMbitGame(),
                                                "00000000-$0009FFFF", "00000200")));
    EXPECT_EQ(fixture::FileSize(folder / "game.smd"), 655872);
}

// Cuts of other sizes; the large files are sparse beyond their first block.
TEST(Trim, CutsToTheStatedSize) {
    struct Size {
        const char* Case;
        std::int64_t FileBlocks;  // blocks of the file before the cut
        std::uint32_t End;
        std::int64_t FileMbit, ActualMbit;
        const char* Memory;
        std::size_t Records;   // after the cut
        std::uint8_t Byte0;    // after the cut
    };
    const Size cases[] = {
        // The header states more than the file holds: the cut lengthens it.
        {"four stated eight", 32, 0x000FFFFF, 4, 8, "00000000-$000FFFFF", 2049, 0x40},
        // Nothing stated: the header alone is left.
        {"nothing stated", 32, 0x0000FFFF, 4, 0, "00000000-$FFFFFFFF", 1, 0x00},
        {"16 of 20", 160, 0x001FFFFF, 20, 16, "00000000-$001FFFFF", 4097, 0x80},
        {"31 of 33", 264, 0x003DFFFF, 33, 31, "00000000-$003DFFFF", 7937, 0xF8},
        {"32 of 40", 320, 0x003FFFFF, 40, 32, "00000000-$003FFFFF", 8193, 0x00},
        {"40 of 48", 384, 0x004FFFFF, 48, 40, "00000000-$004FFFFF", 10241, 0x40},
        // 128 Mbit stated in a file of more than 16 MiB: 32,769 records.
        {"128 of 130", 1040, 0x00FFFFFF, 130, 128, "00000000-$00FFFFFF", 32769, 0x00},
    };
    for (const Size& c : cases) {
        SCOPED_TRACE(c.Case);
        run::TempFolder folder;
        Cartridge cartridge;
        cartridge.End = c.End;
        report::WriteSmd(folder / "game.smd", fixture::MakeImage(fixture::Block, cartridge), c.FileBlocks);
        Bytes before = fixture::ReadFile(folder / "game.smd");

        run::Result result = run::Zelmorf({"game.smd"}, "yes\n", folder.Path());
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(result.Output,
                  ReportText(ShownFor("game.smd", "Super Magic Drive", c.FileMbit, c.ActualMbit, cartridge,
                                      c.Memory, "00000200")) +
                      DialogueText(c.FileMbit - c.ActualMbit, "yes", true));

        Bytes after = fixture::ReadFile(folder / "game.smd");
        ASSERT_EQ(after.size(), c.Records * fixture::Record);
        EXPECT_EQ(after[0], c.Byte0);
        // What the file held up to the new length is kept; what a lengthening
        // adds is not looked at.
        std::size_t kept = std::min(after.size(), before.size());
        EXPECT_TRUE(std::equal(after.begin() + 1, after.begin() + static_cast<std::ptrdiff_t>(kept),
                               before.begin() + 1));
    }
}

// A reply other than yes leaves a file with a negative difference as it was.
TEST(Trim, NegativeDifferenceDeclined) {
    run::TempFolder folder;
    Cartridge cartridge;
    cartridge.End = 0x000FFFFF;
    Bytes before = fixture::ToSmd(fixture::MakeImage(4 * fixture::Mbit, cartridge));
    fixture::WriteFile(folder / "game.smd", before);
    run::Result result = run::Zelmorf({"game.smd"}, "no\n", folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, ReportText(ShownFor("game.smd", "Super Magic Drive", 4, 8, cartridge,
                                                 "00000000-$000FFFFF", "00000200")) +
                                 DialogueText(-4, "no", false));
    EXPECT_EQ(fixture::ReadFile(folder / "game.smd"), before);
}

// Images that are never offered a cut: the output ends with the start line,
// no reply is read and the file stays as it was.
TEST(Trim, NeverOffered) {
    struct Offer {
        const char* Case;
        Bytes File;
        const char* Format;
        std::int64_t FileMbit, ActualMbit;
        std::uint32_t End;
        const char* Memory;
    };
    Cartridge five = FiveMbitGame();
    Cartridge eight;
    eight.End = fixture::EndOf(8);
    Cartridge half;
    half.End = fixture::EndOf(4);
    Bytes halfMbitMore = fixture::ToSmd(fixture::MakeImage(8 * fixture::Mbit, eight));
    halfMbitMore.resize(halfMbitMore.size() + fixture::Mbit / 2, 0);
    const Offer cases[] = {
        {"MGD2 with surplus", fixture::ToMgd2(fixture::MakeImage(8 * fixture::Mbit, five)),
         "Multi Game Doctor II", 8, 5, five.End, "00000000-$0009FFFF"},
        {"BIN with surplus", fixture::MakeImage(8 * fixture::Mbit, five), "Raw Binary", 8, 5, five.End,
         "00000000-$0009FFFF"},
        {"SMD with half an Mbit more", halfMbitMore, "Super Magic Drive", 8, 8, eight.End,
         "00000000-$000FFFFF"},
        {"SMD twice the stated size", fixture::ToSmd(fixture::MakeImage(8 * fixture::Mbit, half)),
         "Super Magic Drive", 8, 8, half.End, "00000000-$000FFFFF"},
    };
    for (const Offer& c : cases) {
        SCOPED_TRACE(c.Case);
        run::TempFolder folder;
        fixture::WriteFile(folder / "game.img", c.File);
        run::Result result = run::Zelmorf({"game.img"}, "yes\n", folder.Path());
        Cartridge cartridge;
        cartridge.End = c.End;
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(result.Output, ReportText(ShownFor("game.img", c.Format, c.FileMbit, c.ActualMbit,
                                                     cartridge, c.Memory, "00000200")));
        EXPECT_EQ(fixture::ReadFile(folder / "game.img"), c.File);
    }
}

// A read-only image is reported, and a yes stops at the opening for writing
// with "access denied", before anything is said to be removed, the file
// untouched. Root passes every permission check,
// so then the program runs as nobody, from a copy in the folder (the build
// folder may lie where nobody can reach it).
TEST(Trim, ReadOnlyImageStopsAtTheWrite) {
    run::TempFolder folder;
    Bytes before = FiveInEight();
    fixture::WriteFile(folder / "game.smd", before);
    ASSERT_EQ(chmod((folder / "game.smd").c_str(), 0444), 0);

    std::vector<std::string> argv{run::ZelmorfPath(), "game.smd"};
    if (geteuid() == 0) {
        argv[0] = folder / ".zelmorf";
        std::filesystem::copy_file(run::ZelmorfPath(), argv[0]);
        ASSERT_EQ(chmod(argv[0].c_str(), 0755), 0);
        ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    run::Result result = run::Program(argv, "yes\n", folder.Path());
    EXPECT_EQ(result.Status, 5);
    EXPECT_EQ(result.Output, FiveInEightReport() + DialogueText(3, "yes", false) +
                                 "Runtime error 005 at 000A:0000.\n");
    EXPECT_EQ(fixture::ReadFile(folder / "game.smd"), before);
}

}  // namespace
