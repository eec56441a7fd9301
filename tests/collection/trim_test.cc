// --to --trim writes the game image alone, through the real program: the
// surplus is never written and cut afterwards, so a disk with room for the
// game image but not for the whole file takes the trimmed result, and a
// sparse source of terabytes whose header states 1 Mbit gives its 1 Mbit
// result without filling anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files_kit.h"
#include "fixture.h"
#include "games.h"
#include "injection.h"
#include "modes.h"
#include "run.h"
#include "sparse_file.h"
#include "tools.h"

namespace {

using fixture::Bytes;
using modes::Layout;
using Names = std::vector<std::string>;

const Layout Layouts[] = {Layout::Bin, Layout::Mgd2, Layout::Smd};

std::string Word(Layout layout) {
    return layout == Layout::Bin ? "bin" : layout == Layout::Smd ? "smd" : "mgd2";
}

std::string Extension(Layout layout) {
    return layout == Layout::Bin ? ".bin" : layout == Layout::Smd ? ".smd" : ".mgd";
}

// The 1 Mbit game of PaddedGame, the part its header states.
Bytes PaddedGameImage() {
    Bytes padded = fixture::PaddedGame();
    return Bytes(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(fixture::Mbit));
}

// The bytes written to result, or to the new file that takes its name
// (".NAME.XXXXXX" beside it), and whether either was cut, by the log.
struct Written {
    std::int64_t Bytes = 0;
    bool Cut = false;
};

Written WrittenTo(const std::vector<faults::Call>& calls, const std::string& result) {
    std::filesystem::path named(result);
    std::string newFile = named.parent_path().string() + "/." + named.filename().string() + ".";
    Written written;
    for (const faults::Call& call : calls) {
        if (call.Path != result && call.Path.rfind(newFile, 0) != 0) continue;
        if (call.Kind == "write" && call.Result > 0) written.Bytes += call.Result;
        if (call.Kind == "ftruncate") written.Cut = true;
    }
    return written;
}

// Every pair of layouts: the result's bytes go out once, exactly as many as
// it holds, and no cut follows.
TEST(ToLayoutTrim, WritesTheGameImageAlone) {
    Bytes game = PaddedGameImage();
    for (Layout from : Layouts) {
        for (Layout to : Layouts) {
            if (from == to) continue;
            SCOPED_TRACE(Word(from) + " to " + Word(to));
            run::TempFolder folder, logs;
            fixture::WriteFile(folder / ("padded" + Extension(from)), modes::InLayout(from, fixture::PaddedGame()));
            faults::Injection watch;  // counts the calls, fails none
            watch.Folder = folder.Path();
            watch.Log = logs / "calls.log";
            run::Result result = run::Program({run::ZelmorfPath(), "--to", Word(to), "--trim", "."}, std::nullopt,
                                              folder.Path(), faults::Environment(watch));
            EXPECT_EQ(result.Status, 0) << result.Output;
            EXPECT_NE(result.Output.find("padded" + Extension(to) + "  trimmed to 1 Mbit\n"), std::string::npos)
                << result.Output;
            std::string path = folder / ("padded" + Extension(to));
            EXPECT_TRUE(fixture::ReadFile(path) == modes::InLayout(to, game));
            Written written = WrittenTo(faults::ReadLog(logs / "calls.log"), path);
            EXPECT_EQ(written.Bytes, fixture::FileSize(path));
            EXPECT_FALSE(written.Cut);
        }
    }
}

// Bytes after the source's last whole block are told of as ever, trimmed
// or not, counted from the source's end, not from the game image's.
TEST(ToLayoutTrim, TellsOfTheBytesAfterTheSourcesLastBlock) {
    run::TempFolder folder;
    fixture::WriteFile(folder / "padded.smd", fixture::WithTail(fixture::ToSmd(fixture::PaddedGame()), 100));
    run::Result result = run::Zelmorf({"--to", "bin", "--trim", "padded.smd"}, std::nullopt, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_NE(result.Output.find("SB  24 blocks  padded.smd -> padded.bin  trimmed to 1 Mbit; the last 100 bytes "
                                 "fill no block and were not converted\n"),
              std::string::npos)
        << result.Output;
    EXPECT_TRUE(fixture::ReadFile(folder / "padded.bin") == PaddedGameImage());
}

// A disk (a tmpfs) with room for the game image and not for the whole
// file: every pair of layouts gives its trimmed result there.
TEST(ToLayoutTrim, ASmallDiskTakesTheTrimmedResult) {
    run::TempFolder folder;
    files::Mounts mounts;
    std::filesystem::create_directory(folder / "small");
    std::string why = mounts.Tmpfs(256 * 1024, folder / "small");
    if (!why.empty()) SKIP_OR_FAIL_IN_CI(why);
    ASSERT_GT(fixture::PaddedGame().size(), 256u * 1024);
    Bytes game = PaddedGameImage();
    for (Layout from : Layouts) {
        for (Layout to : Layouts) {
            if (from == to) continue;
            SCOPED_TRACE(Word(from) + " to " + Word(to));
            std::string source = "padded" + Extension(from), result = "small/padded" + Extension(to);
            fixture::WriteFile(folder / source, modes::InLayout(from, fixture::PaddedGame()));
            run::Result run =
                run::Zelmorf({"--to", Word(to), "--trim", "--into", "small", source}, std::nullopt, folder.Path());
            EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
            EXPECT_NE(run.Output.find(source + " -> " + result + "  trimmed to 1 Mbit\n"), std::string::npos)
                << run.Output;
            EXPECT_TRUE(fixture::ReadFile(folder / result) == modes::InLayout(to, game));
            EXPECT_EQ(fixture::NamesIn(folder / "small"), Names{"padded" + Extension(to)});
            std::filesystem::remove(folder / result);
            std::filesystem::remove(folder / source);
        }
    }
}

// 8 TiB, a hole but for the 1 Mbit game its header states, in layout.
fixture::SparseFile Terabytes(Layout layout, const Bytes& game) {
    constexpr std::int64_t Size = std::int64_t{8} << 40;
    if (layout == Layout::Bin) return {Size, {{0, game}}};
    if (layout == Layout::Smd) {
        Bytes smd = fixture::ToSmd(game);
        return {fixture::Record + Size,
                {{0, fixture::SmdHeader(Size / fixture::Block)},
                 {fixture::Record, Bytes(smd.begin() + fixture::Record, smd.end())}}};
    }
    // MGD2: the odd lane from the start, the even lane from the middle.
    Bytes mgd2 = fixture::ToMgd2(game);
    auto middle = mgd2.begin() + static_cast<std::ptrdiff_t>(mgd2.size() / 2);
    return {Size, {{0, Bytes(mgd2.begin(), middle)}, {Size / 2, Bytes(middle, mgd2.end())}}};
}

// A sparse source of 8 TiB into the small disk: the 1 Mbit result, which
// the disk holds, and nothing more.
TEST(ToLayoutTrim, ATerabyteSparseSourceFillsNoDisk) {
    run::TempFolder folder;
    files::Mounts mounts;
    std::filesystem::create_directory(folder / "small");
    std::string why = mounts.Tmpfs(256 * 1024, folder / "small");
    if (!why.empty()) SKIP_OR_FAIL_IN_CI(why);
    Bytes game = fixture::Game(8);
    const std::pair<Layout, Layout> pairs[] = {
        {Layout::Bin, Layout::Smd}, {Layout::Smd, Layout::Mgd2}, {Layout::Mgd2, Layout::Bin}};
    for (const auto& [from, to] : pairs) {
        SCOPED_TRACE(Word(from) + " to " + Word(to));
        std::string source = "huge" + Extension(from), result = "small/huge" + Extension(to);
        fixture::WriteSparse(folder / source, Terabytes(from, game));
        run::Result run =
            run::Zelmorf({"--to", Word(to), "--trim", "--into", "small", source}, std::nullopt, folder.Path());
        EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
        EXPECT_NE(run.Output.find(source + " -> " + result + "  trimmed to 1 Mbit\n"), std::string::npos)
            << run.Output;
        EXPECT_TRUE(fixture::ReadFile(folder / result) == modes::InLayout(to, game));
        EXPECT_EQ(fixture::NamesIn(folder / "small"), Names{"huge" + Extension(to)});
        std::filesystem::remove(folder / result);
        std::filesystem::remove(folder / source);
    }
}

}  // namespace
