// A block device holding an image (a card reader, a USB stick, here a loop
// device) tells no size of its own: the program measures it by seeking to its
// end, so the device is reported and converted exactly as the file it shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "convert_kit.h"
#include "files_kit.h"
#include "fixture.h"
#include "games.h"
#include "run.h"
#include "tools.h"

namespace {

using fixture::Bytes;

// The output with the one line that names the image made the same.
std::string WithoutName(std::string output, const std::string& name) {
    std::string line = "File Name      : " + name + "\n";
    std::size_t at = output.find(line);
    if (at != std::string::npos) output.replace(at, line.size(), "File Name      : IMAGE\n");
    return output;
}

TEST(LoopDevice, IsReportedAndConvertedLikeItsFile) {
    run::TempFolder folder;
    // 3 Mbit of a game that states 1, and two records beyond the last whole
    // block, so that the sizes, the question and the warning all depend on
    // the length measured.
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(1);
    Bytes image = fixture::WithTail(fixture::MakeImage(3 * fixture::Mbit, cartridge), 1024);
    std::string file = folder / "game.bin";
    fixture::WriteFile(file, image);

    files::LoopDevice device(file);
    if (!device.Skip().empty()) SKIP_OR_FAIL_IN_CI(device.Skip());
    ASSERT_EQ(device.Failure(), "");
    struct stat info;
    ASSERT_EQ(stat(device.Path().c_str(), &info), 0);
    ASSERT_TRUE(S_ISBLK(info.st_mode));
    ASSERT_EQ(info.st_size, 0) << "a block device that tells its size tests nothing here";

    run::Result fileReport = run::Zelmorf({file}, "no\n");
    run::Result deviceReport = run::Zelmorf({device.Path()}, "no\n");
    EXPECT_EQ(fileReport.Status, 0);
    EXPECT_NE(fileReport.Output.find("File Size      : 3 Mbit\n"), std::string::npos) << fileReport.Output;
    EXPECT_EQ(deviceReport.Status, fileReport.Status);
    EXPECT_EQ(WithoutName(deviceReport.Output, device.Path()), WithoutName(fileReport.Output, file));

    Bytes whole(image.begin(), image.begin() + 3 * fixture::Mbit);
    for (const modes::Mode& mode : modes::FromLayout(modes::Layout::Bin)) {
        SCOPED_TRACE(mode.Word);
        Bytes expected = modes::InLayout(mode.To, whole);
        run::Result fromFile = run::Zelmorf({mode.Word, file, folder / "from-file"}, "no\n");
        run::Result fromDevice = run::Zelmorf({mode.Word, device.Path(), folder / "from-device"}, "no\n");
        EXPECT_EQ(fromFile.Status, 0) << fromFile.Output;
        EXPECT_NE(fromFile.Output.find("Size in blocks: 24\n"), std::string::npos) << fromFile.Output;
        EXPECT_NE(fromFile.Output.find("Warning: the last 1024 bytes"), std::string::npos);
        EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "from-file"), expected));
        EXPECT_EQ(fromDevice.Status, fromFile.Status);
        EXPECT_EQ(fromDevice.Output, fromFile.Output);
        EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "from-device"),
                                       fixture::ReadFile(folder / "from-file")));
    }
}

// An SMD image with surplus on a device: the report shows the difference
// but asks nothing, since a device's length cannot be cut, and a yes
// waiting on standard input changes no byte, neither of the header nor
// anywhere else; the run ends with 0. A writable device is the one that a
// trim would have written to before its cut failed.
TEST(LoopDevice, AnSmdImageWithSurplusIsShownButNeverCut) {
    Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "a writable device" : "a read-only device");
        run::TempFolder folder;
        std::string file = folder / "game.smd";
        fixture::WriteFile(file, smd);
        files::LoopDevice device(file, writable);
        if (!device.Skip().empty()) SKIP_OR_FAIL_IN_CI(device.Skip());
        ASSERT_EQ(device.Failure(), "");

        run::Result result = run::Zelmorf({device.Path()}, "yes\n");
        EXPECT_EQ(result.Status, 0) << result.Output;
        EXPECT_TRUE(result.Output.ends_with("Start (JMP)    : $00000200\n"
                                            "\n"
                                            "File Size and Actual Size differs by 2 Mbit.\n"
                                            "Only a file can be cut; nothing removed.\n"))
            << result.Output;
        EXPECT_EQ(result.Output.find("(Yes/No)"), std::string::npos) << result.Output;
        EXPECT_EQ(result.Errors, "");
        EXPECT_TRUE(fixture::ReadFile(device.Path()) == smd) << "the device was written";
        EXPECT_TRUE(fixture::ReadFile(file) == smd) << "the file behind the device was written";
    }
}

}  // namespace
