// A block device holding an image (a card reader, a USB stick, here a loop
// device) tells no size of its own: the program measures it by seeking to its
// end, so the device is reported and converted exactly as the file it shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "convert_kit.h"
#include "files_kit.h"
#include "fixture.h"
#include "run.h"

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
    if (!device.Skip().empty()) GTEST_SKIP() << device.Skip();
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
    for (const char* mode : {"BM", "BS"}) {
        SCOPED_TRACE(mode);
        Bytes expected = std::string(mode) == "BM" ? fixture::ToMgd2(whole) : fixture::ToSmd(whole);
        run::Result fromFile = run::Zelmorf({mode, file, folder / "from-file"}, "no\n");
        run::Result fromDevice = run::Zelmorf({mode, device.Path(), folder / "from-device"}, "no\n");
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

}  // namespace
