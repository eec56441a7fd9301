// The program run by a user whom file permissions bind (as root, nobody):
// an image that may only be read is reported, and a yes to its trim stops
// at the opening for writing with "access denied", the image whole; an
// image that may not be read does not exist; a source that may only be read
// converts as any other.
#include <gtest/gtest.h>

#include <filesystem>

#include "as_user.h"
#include "convert_kit.h"
#include "fixture.h"
#include "games.h"
#include "report_text.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using report::DialogueText;
using report::ReportText;
using report::ShownFor;

const std::string Missing = run::Banner + "File does not exist!\n";
// The code 5 fills the three digits as 005. The location is Operation::Open, 10 or 000A in hex,
// then record 0, since the opening fails before any record is reached.
const std::string AccessDenied = "Runtime error 005 at 000A:0000.\n";

// Only the end address in the header depends on mbit. The file's own length is chosen separately
// by MakeImage, which is how a test gets a file longer than its header states.
fixture::Cartridge Stating(std::size_t mbit) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(mbit);
    return cartridge;
}

// A 5 Mbit game in an 8 Mbit SMD file whose header an older tool wrote.
Bytes FiveInEight() {
    // The edits stay inside the first record, so the game data behind it is what ToSmd made. Byte
    // 1 and bytes 11 up to the record's end change; byte 0 and bytes 2 to 10 are kept.
    Bytes smd = fixture::ToSmd(fixture::MakeImage(8 * fixture::Mbit, Stating(5)));
    smd[1] = 0x00;
    for (std::size_t k = 11; k < fixture::Record; k++) smd[k] = fixture::PatternByte(k + 7);
    return smd;
}

// The memory text must agree with statedMbit: one Mbit is 0x20000 bytes, so 1 ends at 0001FFFF and
// 5 at 0009FFFF.
std::string ReportOf(const std::string& name, const std::string& format, std::int64_t fileMbit,
                     std::int64_t statedMbit, const std::string& memory) {
    return ReportText(ShownFor(name, format, fileMbit, statedMbit, Stating(statedMbit), memory, "00000200"));
}

struct Permission {
    const char* What;
    std::string Name;
    Bytes Image;
    fs::perms Mode;
    std::string Output;
    std::string Errors;
    int Status;
};

// The number given to DialogueText is file size less stated size: 3 - 1 = 2 for the padded game, 8
// - 5 = 3 for FiveInEight. Cases that end without a question have no dialogue in their expected
// output.
std::vector<Permission> Permissions() {
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const std::string padded = ReportOf("game.smd", "Super Magic Drive", 3, 1, "00000000-$0001FFFF");
    return {
        {"a read-only image is reported like any other", "locked.mgd",
         fixture::ToMgd2(fixture::MakeImage(fixture::Mbit, Stating(1))), readOnly,
         ReportOf("locked.mgd", "Multi Game Doctor II", 1, 1, "00000000-$0001FFFF"), "", 0},
        {"a yes to trim a read-only 1 Mbit game in 3 Mbit", "locked.smd",
         fixture::ToSmd(fixture::PaddedGame()), readOnly,
         ReportOf("locked.smd", "Super Magic Drive", 3, 1, "00000000-$0001FFFF") +
             DialogueText(2, "yes", false) + AccessDenied,
         "Zelmorf: locked.smd: Permission denied\n", 5},
        {"a yes to trim a read-only 5 Mbit game in 8 Mbit", "game.smd", FiveInEight(), readOnly,
         ReportOf("game.smd", "Super Magic Drive", 8, 5, "00000000-$0009FFFF") +
             DialogueText(3, "yes", false) + AccessDenied,
         "Zelmorf: game.smd: Permission denied\n", 5},
        {"a yes to trim the padded game, read-only", "game.smd", fixture::ToSmd(fixture::PaddedGame()),
         readOnly, padded + DialogueText(2, "yes", false) + AccessDenied,
         "Zelmorf: game.smd: Permission denied\n", 5},
        {"an image that may not even be read does not exist", "secret.smd",
         fixture::ToSmd(fixture::MakeImage(fixture::Mbit, Stating(1))), fs::perms::owner_write, Missing,
         "Zelmorf: secret.smd: Permission denied\n", 1},
    };
}

TEST(Permissions, AnImageIsOnlyReadAndAYesStopsAtTheOpeningForWriting) {
    for (const Permission& c : Permissions()) {
        SCOPED_TRACE(c.What);
        run::TempFolder folder;
        std::string path = folder / c.Name;
        fixture::WriteFile(path, c.Image);
        // The mode is set only after the file is written, and on the file alone, so the folder's
        // own permissions play no part.
        fs::permissions(path, c.Mode);
        // Every case gets the same yes, even those where no question is expected.
        run::Result result = run::ZelmorfAsUser(folder, {c.Name}, std::string("yes\n"));
        EXPECT_EQ(result.Output, c.Output);
        EXPECT_EQ(result.Errors, c.Errors);
        EXPECT_EQ(result.Status, c.Status);
        // The write-only case leaves its owner no read permission, so it is added back before the
        // test reads the image for comparison.
        fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
        EXPECT_EQ(fixture::ReadFile(path), c.Image);
    }
}

// A source the user may only read converts as any other.
class ReadOnlySource : public testing::TestWithParam<modes::Mode> {};

TEST_P(ReadOnlySource, Converts) {
    const modes::Mode& mode = GetParam();
    Bytes image = fixture::Game(3);
    Bytes source = modes::InLayout(mode.From, image);
    run::TempFolder folder;
    // The "out" prefix keeps the destination's name apart from the source's in the shared folder.
    std::string from = modes::FileName(mode.From), to = "out" + modes::FileName(mode.To);
    fixture::WriteFile(folder / from, source);
    // Group and others need the read bit too, because the program may run as a different user from
    // the one who wrote the file.
    fs::permissions(folder / from, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    run::Result result = run::ZelmorfAsUser(folder, {mode.Word, from, to});
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(run::Screen(result.Output), convert::QuietScreen(mode, 3, mode.TwoPasses ? "2   " : "3   "));
    // Source and expected result are both laid out from the same image, so the comparison covers
    // the whole converted file.
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / to), modes::InLayout(mode.To, image)));
    EXPECT_EQ(fixture::ReadFile(folder / from), source);
}

// Each mode's word becomes its test name, so the words must stay unique and hold only characters
// GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(EachMode, ReadOnlySource, testing::ValuesIn(modes::All()),
                         [](const testing::TestParamInfo<modes::Mode>& info) { return info.param.Word; });

}  // namespace
