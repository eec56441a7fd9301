// The progress line of --check in a real terminal: drawn on standard error
// while a long walk runs (here seventeen images of 1 MiB and one of 16 MiB,
// more files than the line waits for), held by the fault injector at a read
// of the last image so that the test sees it where it stands, redrawn in
// place on one row, and gone at the end; and never drawn where standard
// error is a file or a pipe. Standard output holds the same lines as into a
// pipe in every case.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "fixture.h"
#include "injection.h"
#include "run.h"
#include "tmux.h"
#include "tools.h"

namespace {

using terminal::Tmux;

constexpr int SmallImages = 17;
constexpr int Columns = 200;  // wide enough for every line of the check, paths and all

struct Progress {
    long Files = 0, TotalFiles = 0, MiB = 0, TotalMiB = 0;
};

// The progress line a screen line is, if it is one.
std::optional<Progress> ProgressOf(const std::string& line) {
    static const std::regex shape("Checked ([0-9]+) of ([0-9]+) files, ([0-9]+) of ([0-9]+) MiB");
    std::smatch m;
    if (!std::regex_match(line, m, shape)) return std::nullopt;
    return Progress{std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), std::stol(m[4])};
}

std::vector<std::string> ProgressLines(const std::string& screen) {
    std::vector<std::string> found;
    for (const std::string& line : terminal::Lines(screen))
        if (line.find("Checked") != std::string::npos) found.push_back(line);
    return found;
}

class CheckProgress : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TOOL("tmux", "tmux");
        fixture::Cartridge cartridge;
        cartridge.End = fixture::EndOf(8);
        fixture::Bytes small = fixture::MakeImage(8 * fixture::Mbit, cartridge);
        std::filesystem::create_directories(folder / "games");
        for (int k = 0; k < SmallImages; k++)
            fixture::WriteFile(folder / ("games/game" + std::to_string(100 + k) + ".bin"), small);
        cartridge.End = fixture::EndOf(128);
        fixture::WriteFile(held / "big.bin", fixture::MakeImage(128 * fixture::Mbit, cartridge));
    }

    // The arguments of the check: the small images, then the big one, read
    // by Jobs jobs.
    std::vector<std::string> Args() const { return {"--check", "--jobs", Jobs, "games", held / "big.bin"}; }

    // What the check writes into pipes.
    run::Result Piped() const {
        std::vector<std::string> argv{run::ZelmorfPath()};
        for (const std::string& arg : Args()) argv.push_back(arg);
        return run::Program(argv, std::nullopt, folder.Path());
    }

    // The reads of the big image, counted as the injector counts them.
    std::vector<faults::Call> ReadsOfBigImage() const {
        faults::Injection injection;
        injection.Folder = held.Path();
        injection.Kinds = "read";
        injection.Log = logs / "reads.log";
        std::vector<std::string> argv{run::ZelmorfPath()};
        for (const std::string& arg : Args()) argv.push_back(arg);
        run::Program(argv, std::nullopt, folder.Path(), faults::Environment(injection));
        return faults::ReadLog(injection.Log);
    }

    // sh -c script, with "$0" "$@" the program (loaded with injection
    // where given) and the check's arguments.
    std::vector<std::string> Shell(const std::string& script,
                                   const std::optional<faults::Injection>& injection = std::nullopt) const {
        std::vector<std::string> command{"sh", "-c", script, "env"};
        if (injection)
            for (const std::string& setting : faults::Environment(*injection)) command.push_back(setting);
        command.push_back(run::ZelmorfPath());
        for (const std::string& arg : Args()) command.push_back(arg);
        return command;
    }

    run::TempFolder folder, held, logs;
    std::string Jobs = "1";
};

// Held at two reads of the big image, its first (every small image done,
// none of its bytes) and one half way through it: the terminal shows one
// progress line, below the lines of the images done, with the files and
// MiB done of the totals; released, the run ends with the screen as the
// piped output shows it, the line cleared. With standard output a file,
// the file holds the piped output and the screen the progress line alone.
// With several jobs the line counts what every job has read, drawn by the
// one thread that writes while the big image's job reads.
TEST_F(CheckProgress, IsDrawnWhileTheWalkRunsAndClearedAtTheEnd) {
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        Jobs = jobs;
        run::Result piped = Piped();
        ASSERT_EQ(piped.Status, 0) << piped.Output;
        ASSERT_EQ(piped.Errors, "");
        std::vector<faults::Call> reads = ReadsOfBigImage();
        long halfWay = 0;
        for (const faults::Call& call : reads)
            if (halfWay == 0 && call.Kind == "read" && call.Offset >= std::int64_t{8} << 20) halfWay = call.Number;
        ASSERT_GT(halfWay, 1) << reads.size() << " reads of the big image";

        struct Case {
            long Call;
            bool OutputToFile;
        };
        for (const Case& c : {Case{1, false}, Case{halfWay, false}, Case{halfWay, true}}) {
            SCOPED_TRACE("read " + std::to_string(c.Call) + (c.OutputToFile ? " with output to a file" : ""));
            faults::HeldCall hold;
            faults::Injection injection;
            injection.Folder = held.Path();
            injection.Kinds = "read";
            injection.Call = c.Call;
            injection.Hold = hold.Path();
            std::string script = c.OutputToFile ? "exec \"$0\" \"$@\" > out.txt" : "exec \"$0\" \"$@\"";
            Tmux tmux(Shell(script, injection), folder.Path(), false, Columns);
            ASSERT_TRUE(hold.WaitUntilHeld()) << tmux.Screen();

            std::optional<Progress> shown;
            ASSERT_TRUE(tmux.WaitFor([&](const std::string& screen) {
                std::vector<std::string> lines = terminal::Lines(terminal::Trimmed(screen));
                std::size_t images = c.OutputToFile ? 0 : SmallImages;
                if (lines.size() != images + 1 || ProgressLines(screen).size() != 1) return false;
                shown = ProgressOf(lines.back());
                return shown && shown->Files == SmallImages;
            })) << tmux.Screen();
            EXPECT_EQ(shown->TotalFiles, SmallImages + 1);
            EXPECT_EQ(shown->TotalMiB, SmallImages + 16);
            if (c.Call == 1)
                EXPECT_EQ(shown->MiB, SmallImages);
            else  // the big image's bytes summed so far count
                EXPECT_TRUE(shown->MiB > SmallImages && shown->MiB < SmallImages + 16) << shown->MiB;

            hold.Release();
            ASSERT_EQ(tmux.WaitForExit(), 0) << tmux.Screen();
            EXPECT_TRUE(ProgressLines(tmux.Screen()).empty()) << tmux.Screen();
            if (c.OutputToFile) {
                EXPECT_EQ(terminal::Trimmed(tmux.Screen()), "");
                EXPECT_EQ(fixture::ReadFile(folder / "out.txt"),
                          fixture::Bytes(piped.Output.begin(), piped.Output.end()));
                std::filesystem::remove(folder / "out.txt");
            } else {
                EXPECT_EQ(terminal::Trimmed(tmux.Screen()), terminal::Trimmed(piped.Output));
            }
        }
    }
}

// A terminal of 20 columns, narrower than the progress line: the line is
// cut to 19 cells, so that it never wraps, and cleared before every line
// of the results, standard error's among them (a link to nowhere, read
// after the small images, which cannot be read); held at the big image's
// first read, the screen shows the cut line alone on the last row and no
// piece of an earlier one, and at the end no piece of any.
TEST_F(CheckProgress, OnANarrowTerminalIsCutAndNeverStays) {
    constexpr int Narrow = 20;
    std::filesystem::create_symlink("nowhere.bin", folder / "games/zz.bin");
    faults::HeldCall hold;
    faults::Injection injection;
    injection.Folder = held.Path();
    injection.Kinds = "read";
    injection.Call = 1;
    injection.Hold = hold.Path();
    Tmux tmux(Shell("exec \"$0\" \"$@\"", injection), folder.Path(), false, Narrow);
    ASSERT_TRUE(hold.WaitUntilHeld()) << tmux.Screen();
    const std::string cut = std::string("Checked 18 of 19 files, 17 of 33 MiB").substr(0, Narrow - 1);
    ASSERT_TRUE(tmux.WaitFor([&](const std::string& screen) {
        std::vector<std::string> lines = terminal::Lines(terminal::Trimmed(screen));
        return !lines.empty() && lines.back() == cut;
    })) << tmux.Screen();
    std::vector<std::string> lines = terminal::Lines(terminal::Trimmed(tmux.Screen()));
    for (std::size_t k = 0; k + 1 < lines.size(); k++) {
        EXPECT_EQ(lines[k].find("Checked"), std::string::npos) << k << ": " << lines[k];
        EXPECT_EQ(lines[k].find(" MiB"), std::string::npos) << k << ": " << lines[k];
    }
    hold.Release();
    ASSERT_EQ(tmux.WaitForExit(), 2) << tmux.Screen();
    std::string screen = tmux.Screen();
    EXPECT_EQ(screen.find("Checked"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(" MiB"), std::string::npos) << screen;
    // The failure's line began a row of its own; the totals are the last.
    bool failureShown = false;
    for (const std::string& line : terminal::Lines(screen))
        failureShown = failureShown || line == std::string("Zelmorf: games/zz.bin: No such").substr(0, Narrow);
    EXPECT_TRUE(failureShown) << screen;
}

// Standard error a file, or a pipe, with standard output the terminal: not
// a byte of progress reaches either, and the screen shows the piped output.
TEST_F(CheckProgress, IsNeverDrawnWhereStandardErrorIsNoTerminal) {
    run::Result piped = Piped();
    ASSERT_EQ(piped.Status, 0) << piped.Output;
    for (const std::string& script : {std::string("exec \"$0\" \"$@\" 2> err.txt"),
                                      std::string("{ \"$0\" \"$@\" 2>&1 >&3 | cat > err.txt; } 3>&1")}) {
        SCOPED_TRACE(script);
        Tmux tmux(Shell(script), folder.Path(), false, Columns);
        ASSERT_EQ(tmux.WaitForExit(), 0) << tmux.Screen();
        EXPECT_EQ(terminal::Trimmed(tmux.Screen()), terminal::Trimmed(piped.Output));
        EXPECT_TRUE(fixture::ReadFile(folder / "err.txt").empty());
        std::filesystem::remove(folder / "err.txt");
    }
    EXPECT_EQ(piped.Errors, "");
}

}  // namespace
