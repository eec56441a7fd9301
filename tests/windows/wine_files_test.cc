// Zelmorf.exe under Wine with the names and files only Windows has: names
// that the system takes for devices, a device as the image, paths longer
// than MAX_PATH, names with the dots and blanks Windows drops at their end,
// 8.3 names, files that another program holds without sharing them or
// locked (the holder program, built for Windows with the tests, holds one
// until its standard input ends), and files the user may only read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "as_user.h"
#include "convert_kit.h"
#include "fixture.h"
#include "wine_kit.h"

namespace {

using fixture::Bytes;
using wine::Holder;
using wine::Twin;

namespace fs = std::filesystem;

constexpr unsigned AccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr unsigned SharingViolation = 32;  // ERROR_SHARING_VIOLATION
constexpr unsigned LockViolation = 33;     // ERROR_LOCK_VIOLATION
constexpr unsigned FILE_ATTRIBUTE_READONLY_BIT = 0x1;
constexpr unsigned FILE_ATTRIBUTE_HIDDEN_BIT = 0x2;
constexpr unsigned FILE_ATTRIBUTE_SYSTEM_BIT = 0x4;

Bytes Smd(std::size_t fileMbit, std::size_t mbit) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(mbit);
    return fixture::ToSmd(fixture::MakeImage(fileMbit * fixture::Mbit, cartridge));
}

std::string Shown(const std::string& text) { return wine::WindowsLines(text); }

// The 8.3 form Windows gives the name of a file in folder.
std::string ShortName(const std::string& name, const std::string& folder) {
    run::Result said = wine::RunUnderWine(ZELMORF_WINDOWS_HOLDER, {"short", name}, {}, folder);
    if (said.Status != 0 || said.Output.size() < 2) throw std::runtime_error("no short name");
    return said.Output.substr(0, said.Output.size() - 1);
}

// Every name Windows takes for a device, up to Windows 10, refused as a
// destination before anything is written, where the image would have gone
// to the device: thrown away, or sent to a port.
TEST(DevicesUnderWine, ANameThatTheSystemTakesForADeviceIsRefused) {
    const Bytes image = Smd(2, 2);
    for (const std::string dest :
         {"nul.bin", "NUL.smd", "sub\\nul.bin", "sub/Nul.bin", "aux.smd", "COM1.smd", "LPT1.bin",
          "prn.bin", "nul .bin", "nul.tar.bin"}) {
        SCOPED_TRACE(dest);
        run::TempFolder folder;
        fixture::WriteFile(folder / "game.smd", image);
        std::filesystem::create_directory(folder / "sub");
        run::Result result = wine::Zelmorf({"SB", "game.smd", dest}, {}, folder.Path());
        EXPECT_EQ(result.Output, Shown(run::Banner + "Destination is a device, not a file!\n"));
        EXPECT_EQ(result.Errors, "");
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(fixture::NamesIn(folder.Path()), (std::vector<std::string>{"game.smd", "sub"}));
        EXPECT_TRUE(fixture::NamesIn(folder / "sub").empty());
    }
}

// NUL alone, in any case, and the device space's own paths are a device
// asked for: the result is thrown away on purpose, as ever.
TEST(DevicesUnderWine, NulAsItIsStillThrowsTheResultAway) {
    for (const std::string dest : {"NUL", "nul", "\\\\.\\NUL", "//./nul"}) {
        SCOPED_TRACE(dest);
        run::TempFolder folder;
        fixture::WriteFile(folder / "game.smd", Smd(2, 2));
        run::Result result = wine::Zelmorf({"SB", "game.smd", dest}, {}, folder.Path());
        EXPECT_NE(result.Output.find("Current block : "), std::string::npos) << result.Output;
        EXPECT_EQ(result.Output.find("device"), std::string::npos) << result.Output;
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(fixture::NamesIn(folder.Path()), (std::vector<std::string>{"game.smd"}));
    }
}

// The report of a device shows what this system shows for /dev/null: the
// name, then the end of its data where the layout is read.
TEST(DevicesUnderWine, TheReportOfADeviceIsThatOfThisSystem) {
    run::Result here = run::Zelmorf({"/dev/null"});
    ASSERT_NE(here.Output.find("File Name      : /dev/null\n"), std::string::npos) << here.Output;
    std::string expected = here.Output;
    expected.replace(expected.find("/dev/null"), 9, "NUL");
    run::Result there = wine::Zelmorf({"NUL"});
    EXPECT_EQ(there.Output, Shown(expected));
    EXPECT_EQ(there.Status, here.Status);
    EXPECT_EQ(there.Status, 100);
}

// Another program holds the image or the destination: opened without
// sharing it (an emulator, a virus scanner), opened sharing only reading
// (a hex editor), opened sharing all but its deletion (as fopen opens a
// file: the result could not be renamed over it), or locked whole (another
// run writing it).
struct HeldCase {
    std::string Name;
    std::string Mode;             // how the holder holds the file
    std::string File;             // the file it holds
    std::vector<std::string> Args;
    std::string Reply;            // typed to the trimming question
    unsigned Err;                 // the system's reason on standard error; 0 for none
};

TEST(FilesInUseUnderWine, AreRefusedAsInUseWithNothingChanged) {
    const Bytes image = Smd(4, 4), padded = Smd(4, 3), old = {1, 2, 3};
    const std::vector<HeldCase> cases = {
        {"report of an image held unshared", "none", "game.smd", {"game.smd"}, "", SharingViolation},
        {"report of a locked image", "lock", "game.smd", {"game.smd"}, "", LockViolation},
        {"source held unshared", "none", "game.smd", {"SB", "game.smd", "out.bin"}, "",
         SharingViolation},
        {"locked source", "lock", "game.smd", {"SB", "game.smd", "out.bin"}, "", LockViolation},
        {"destination held unshared", "none", "old.bin", {"SB", "game.smd", "old.bin"}, "", 0},
        {"destination others may only read", "read", "old.bin", {"SB", "game.smd", "old.bin"}, "",
         0},
        {"destination others may not rename", "write", "old.bin", {"SB", "game.smd", "old.bin"},
         "", 0},
        {"locked destination", "lock", "old.bin", {"SB", "game.smd", "old.bin"}, "", 0},
        {"trim of an image others may only read", "read", "padded.smd", {"padded.smd"}, "yes\n",
         0},
        {"trim of an image others may not rename", "write", "padded.smd", {"padded.smd"}, "yes\n",
         0},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.Name);
        run::TempFolder folder;
        const wine::Files files = {{"game.smd", image}, {"padded.smd", padded}, {"old.bin", old}};
        for (const auto& [name, bytes] : files) fixture::WriteFile(folder / name, bytes);
        run::Result result;
        {
            Holder holder(c.Mode, c.File, folder.Path());
            ASSERT_TRUE(holder.Held()) << holder.Said();
            result = wine::Zelmorf(c.Args, c.Reply, folder.Path());
        }
        EXPECT_NE(result.Output.find("\r\nFile is in use by another program!\r\n"), std::string::npos)
            << result.Output;
        EXPECT_EQ(result.Output.find("Runtime error"), std::string::npos) << result.Output;
        EXPECT_EQ(result.Output.find("Current block"), std::string::npos) << result.Output;
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(result.Errors,
                  c.Err == 0 ? "" : "Zelmorf: " + c.File + ": " + wine::SystemMessage(c.Err) + "\r\n");
        EXPECT_EQ(wine::FilesIn(folder.Path()), files);
    }
}

// Once the holder has let go, the same run goes through.
TEST(FilesInUseUnderWine, AFileLetGoOfIsTheRunsAgain) {
    run::TempFolder folder;
    const Bytes image = Smd(4, 4);
    fixture::WriteFile(folder / "game.smd", image);
    { Holder holder("none", "game.smd", folder.Path()); }
    run::Result result = wine::Zelmorf({"SB", "game.smd", "out.bin"}, {}, folder.Path());
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "out.bin"), fixture::FromSmd(image)));
}

// Zelmorf.exe under Wine with its input on a pipe the test writes when it
// chooses, and its output read as it comes: the run waits at a question.
class Dialogue {
  public:
    Dialogue(const std::vector<std::string>& args, const std::string& folder) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            for (int end : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(end);
            run::Exec(wine::Command(args), folder);
        }
        close(toChild[0]);
        close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
    }
    ~Dialogue() {
        if (pid_ > 0) Finish("");
    }
    Dialogue(const Dialogue&) = delete;
    Dialogue& operator=(const Dialogue&) = delete;

    // Reads the output until it ends with text (or with the program's end).
    void ReadUntil(const std::string& text) {
        char c;
        while ((Output.size() < text.size() || Output.compare(Output.size() - text.size(), text.size(), text) != 0) &&
               read(output_, &c, 1) == 1)
            Output += c;
    }

    // Types input, ends the input and waits for the program's end: its status.
    int Finish(const std::string& input) {
        if (!input.empty() && write(input_, input.data(), input.size()) < 0) throw std::runtime_error("write");
        close(input_);
        char c;
        while (read(output_, &c, 1) == 1) Output += c;
        close(output_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Output;

  private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
};

// The new file of a destination, while the run waits at the trimming
// question after the conversion: no program may hold it as a scanner or a
// backup client does (sharing all but its deletion), which would keep it
// from taking its name and from being removed; the run then ends with the
// result at its name and nothing beside it, to a new name or over a file.
TEST(FilesInUseUnderWine, NoProgramHoldsTheNewFileAndNothingIsLeftBeside) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(5);
    const Bytes image = fixture::MakeImage(8 * fixture::Mbit, cartridge);
    const Bytes expected = fixture::ToSmd(Bytes(image.begin(), image.begin() + 5 * fixture::Mbit));
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over a file" : "to a new name");
        run::TempFolder folder;
        fixture::WriteFile(folder / "game.mgd", fixture::ToMgd2(image));
        if (existing) fixture::WriteFile(folder / "game.smd", {1, 2, 3});
        Dialogue run({"MS", "game.mgd", "game.smd"}, folder.Path());
        run.ReadUntil("(Yes/No) ? ");
        ASSERT_NE(run.Output.find("Do you want me to remove garbage"), std::string::npos) << run.Output;
        std::string made;
        for (const std::string& name : fixture::NamesIn(folder.Path()))
            if (name.rfind(".game.smd.", 0) == 0) made = name;
        ASSERT_NE(made, "") << "no new file beside game.smd";
        for (const std::string mode : {"write", "none"}) {
            Holder holder(mode, made, folder.Path());
            EXPECT_FALSE(holder.Held()) << mode;
            EXPECT_EQ(holder.Said().rfind("failed ", 0), 0u) << holder.Said();
        }
        EXPECT_EQ(run.Finish("yes\n"), 0) << run.Output;
        EXPECT_EQ(fixture::NamesIn(folder.Path()), (std::vector<std::string>{"game.mgd", "game.smd"}));
        EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "game.smd"), expected));
    }
}

// A hidden, a read-only and a system destination, replaced by a
// conversion, by --to and by the report's trim, keep their attributes, as
// they keep them when Windows copies over them.
TEST(ReplacedUnderWine, AReplacedDestinationKeepsItsAttributes) {
    const Bytes image = Smd(2, 2), padded = Smd(4, 3);
    struct Case {
        std::string Mode;  // the holder's word for the attribute
        unsigned Attribute;
    };
    for (const Case& c : {Case{"hidden", FILE_ATTRIBUTE_HIDDEN_BIT}, Case{"readonly", FILE_ATTRIBUTE_READONLY_BIT},
                          Case{"system", FILE_ATTRIBUTE_SYSTEM_BIT}}) {
        for (const std::string form : {"SB", "--to", "trim"}) {
            SCOPED_TRACE(c.Mode + " " + form);
            run::TempFolder folder;
            fixture::WriteFile(folder / "game.smd", image);
            fixture::WriteFile(folder / "game.bin", {1, 2, 3});
            fixture::WriteFile(folder / "padded.smd", padded);
            const std::string replaced = form == "trim" ? "padded.smd" : "game.bin";
            wine::AskHolder(c.Mode, replaced, folder.Path());
            unsigned before = std::stoul(wine::AskHolder("attributes", replaced, folder.Path()));
            ASSERT_EQ(before & c.Attribute, c.Attribute);
            std::vector<std::string> args = form == "SB"     ? std::vector<std::string>{"SB", "game.smd", "game.bin"}
                                            : form == "--to" ? std::vector<std::string>{"--to", "bin", "--force", "game.smd"}
                                                             : std::vector<std::string>{"padded.smd"};
            run::Result result = wine::Zelmorf(args, "yes\n", folder.Path());
            EXPECT_EQ(result.Status, 0) << result.Output;
            if (form == "trim")
                EXPECT_EQ(fixture::ReadFile(folder / "padded.smd").size(), 3 * fixture::Mbit + 512);
            else
                EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "game.bin"), fixture::FromSmd(image)));
            EXPECT_EQ(std::stoul(wine::AskHolder("attributes", replaced, folder.Path())), before);
            EXPECT_EQ(fixture::NamesIn(folder.Path()),
                      (std::vector<std::string>{"game.bin", "game.smd", "padded.smd"}));
        }
    }
}

// Folders whose names make a path longer than MAX_PATH, as both systems
// spell it; the long path's own test sees the system handed it prefixed.
std::string LongFolder() {
    return std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
}

TEST(LongPathsUnderWine, AReportAndAConversionOfPathsOfMoreThan300Characters) {
    const std::string folder = LongFolder(), source = folder + "/game.smd",
                      dest = folder + "/out.mgd";
    ASSERT_GT(source.size(), 300u);
    const Bytes image = Smd(4, 3);
    Twin twin(wine::Files{{source, image}});
    twin.Run({source}, "No\n");
    EXPECT_TRUE(wine::SameRun(twin));
    EXPECT_NE(twin.Windows.Output.find("File Name      : " + source + "\r\n"), std::string::npos);

    twin.Run({"SM", source, dest}, "yes\n");
    EXPECT_TRUE(wine::SameRun(twin));
    EXPECT_TRUE(wine::SameFiles(twin));
    EXPECT_EQ(twin.Windows.Status, 0);
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(twin.There / dest),
                                   fixture::ReadFile(twin.Here / dest)));
}

// Windows drops the dots and blanks at the end of a name: "game.smd." and
// "game.smd " are game.smd, also at the end of a long path.
TEST(NamesUnderWine, TrailingDotsAndBlanksNameTheFileWithoutThem) {
    const Bytes image = Smd(2, 2);
    const std::string deep = LongFolder() + "/";
    for (const std::string& end : {std::string("."), std::string(" "), std::string(". ."),
                                   std::string("..")}) {
        for (const std::string& folder : {std::string(""), deep}) {
            SCOPED_TRACE(testing::Message() << (folder.empty() ? "" : "long path, ") << "game.smd"
                                            << end);
            Twin twin(wine::Files{{folder + "game.smd", image}});
            twin.Run({"SB", folder + "game.smd", folder + "./game.smd"},
                     {"SB", folder + "game.smd", folder + "game.smd" + end});
            EXPECT_TRUE(wine::SameRun(twin));
            EXPECT_NE(twin.Windows.Output.find("Source and destination are the same file!"),
                      std::string::npos);

            twin.Run({"SB", folder + "game.smd", folder + "out.bin"},
                     {"SB", folder + "game.smd" + end, folder + "out.bin" + end});
            EXPECT_TRUE(wine::SameRun(twin));
            EXPECT_TRUE(wine::SameFiles(twin));
        }
    }
    // The report names the image as it was typed.
    run::TempFolder folder;
    fixture::WriteFile(folder / "game.smd", image);
    run::Result report = wine::Zelmorf({"game.smd."}, "", folder.Path());
    EXPECT_NE(report.Output.find("File Name      : game.smd.\r\n"), std::string::npos);
    EXPECT_EQ(report.Status, 0);
}

// An 8.3 name is the file of the long name: the same file as the source, a
// report of it, and a destination whose result keeps the long name.
TEST(NamesUnderWine, AnEightDotThreeNameIsTheFileOfItsLongName) {
    const Bytes image = Smd(2, 2), old = {1, 2, 3};
    Twin twin(wine::Files{{"Long game name.smd", image}, {"Old result file.bin", old}});
    const std::string game = ShortName("Long game name.smd", twin.There.Path()),
                      result = ShortName("Old result file.bin", twin.There.Path());
    ASSERT_LE(game.size(), 12u) << game;
    ASSERT_NE(game.find('~'), std::string::npos) << game;

    twin.Run({"SB", "Long game name.smd", "./Long game name.smd"},
             {"SB", "Long game name.smd", game});
    EXPECT_TRUE(wine::SameRun(twin));
    EXPECT_NE(twin.Windows.Output.find("Source and destination are the same file!"),
              std::string::npos);

    twin.Run({"SB", "Long game name.smd", "Old result file.bin"}, {"SB", game, result});
    EXPECT_TRUE(wine::SameRun(twin));
    EXPECT_TRUE(wine::SameFiles(twin));
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(twin.There / "Old result file.bin"),
                                   fixture::FromSmd(image)));

    run::Result report = wine::Zelmorf({game}, "", twin.There.Path());
    EXPECT_NE(report.Output.find("File Name      : " + game + "\r\n"), std::string::npos);
    EXPECT_EQ(report.Status, 0);
}

// Wine itself, as the build's script runs it: the program its last line
// hands over to.
std::string WineProgram() {
    std::ifstream script(ZELMORF_WINE);
    std::stringstream text;
    text << script.rdbuf();
    std::string all = text.str();
    std::size_t at = all.rfind("exec '");
    if (at == std::string::npos) throw std::runtime_error("no exec line in " ZELMORF_WINE);
    at += 6;
    return all.substr(at, all.find('\'', at) - at);
}

// Zelmorf.exe in folder as run::AsUser runs the program here: as root,
// Wine writes any file whatever its attributes, so the program runs as
// nobody, a copy of it in folder, in a Wine prefix of nobody's own (Wine
// takes no prefix of another user's), which the first such run makes.
run::Result ZelmorfUnderWineAsUser(const run::TempFolder& folder,
                                   const std::vector<std::string>& args,
                                   const std::optional<std::string>& input) {
    if (geteuid() != 0) return wine::Zelmorf(args, input, folder.Path());
    fs::path home = fs::temp_directory_path() / "zelmorf-wine-nobody";
    fs::create_directories(home);
    if (chown(home.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown " + home.string());
    std::string copy = folder / ".zelmorf-as-user.exe";
    fs::copy_file(ZELMORF_WINDOWS_PROGRAM, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder.Path(), fs::perms::all);
    std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  "env", "HOME=" + home.string(),
                                  "WINEPREFIX=" + (home / "prefix").string(), "WINEDEBUG=-all",
                                  WineProgram()};
    // Wine tells of the prefix it makes on standard error: it is made first.
    if (!fs::exists(home / "prefix" / "system.reg")) {
        std::vector<std::string> boot = argv;
        boot.insert(boot.end(), {"wineboot", "--init"});
        run::Program(boot, {}, folder.Path(), {}, run::Until::ProgramEnds);
    }
    argv.push_back(copy);
    argv.insert(argv.end(), args.begin(), args.end());
    return run::Program(argv, input, folder.Path(), {}, run::Until::ProgramEnds);
}

// The files of a folder, but for the copies of the programs run as nobody.
wine::Files FilesBut(const std::string& folder) {
    wine::Files files = wine::FilesIn(folder);
    files.erase(".zelmorf-as-user");
    files.erase(".zelmorf-as-user.exe");
    return files;
}

// A file the user may only read, and one the user may not even read, under
// Wine as here, both run as a user whom permissions bind: the image is
// reported and converted, a yes to trim it and a conversion into it stop
// at the opening for writing with access denied, and an image that cannot
// be read does not exist.
TEST(PermissionsUnderWine, AFileTheUserMayOnlyReadIsOnlyRead) {
    struct Case {
        const char* What;
        std::vector<std::string> Args;
        std::string File;           // the file whose permissions are taken away
        fs::perms Mode;
        unsigned Err;               // the system's reason on standard error; 0 for none
        int Status;
    };
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const std::vector<Case> cases = {
        {"report of a read-only image", {"game.smd"}, "game.smd", readOnly, 0, 0},
        {"conversion of a read-only image", {"SB", "game.smd", "out.bin"}, "game.smd", readOnly, 0,
         0},
        {"yes to trim a read-only image", {"padded.smd"}, "padded.smd", readOnly, AccessDenied, 5},
        {"conversion into a read-only file", {"SB", "game.smd", "old.bin"}, "old.bin", readOnly,
         AccessDenied, 5},
        {"report of an image that may not be read", {"game.smd"}, "game.smd",
         fs::perms::owner_write, AccessDenied, 1},
    };
    const wine::Files files = {
        {"game.smd", Smd(2, 2)}, {"padded.smd", Smd(4, 3)}, {"old.bin", {1, 2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Twin twin(files);
        for (const run::TempFolder* folder : {&twin.Here, &twin.There})
            fs::permissions(*folder / c.File, c.Mode);
        twin.Native = run::ZelmorfAsUser(twin.Here, c.Args, std::string("yes\n"));
        twin.Windows = ZelmorfUnderWineAsUser(twin.There, c.Args, std::string("yes\n"));
        if (c.Err == 0)
            EXPECT_TRUE(wine::SameRun(twin));
        else
            EXPECT_TRUE(wine::SameRunFailing(twin, c.File, c.Err));
        EXPECT_EQ(twin.Windows.Status, c.Status);
        for (const run::TempFolder* folder : {&twin.Here, &twin.There})
            fs::permissions(*folder / c.File, fs::perms::owner_read, fs::perm_options::add);
        EXPECT_EQ(FilesBut(twin.There.Path()), FilesBut(twin.Here.Path()));
        EXPECT_EQ(fixture::ReadFile(twin.There / c.File), files.at(c.File));
    }
}

}  // namespace
