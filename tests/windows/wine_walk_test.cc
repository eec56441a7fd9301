// Zelmorf.exe under Wine walking folders as Windows has them: trees whose
// paths are longer than MAX_PATH, folders given under \\?\, names that
// Win32's path rules would change (dots at the end, device names), files the
// system hides, the walk's failures, and images another program holds. The
// walk joins its paths with '\', so every line names its file one way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "convert_kit.h"
#include "fixture.h"
#include "wine_kit.h"

namespace {

using fixture::Bytes;
using wine::Holder;

namespace fs = std::filesystem;

constexpr unsigned FileNotFound = 2;        // ERROR_FILE_NOT_FOUND
constexpr unsigned PathNotFound = 3;        // ERROR_PATH_NOT_FOUND
constexpr unsigned SharingViolation = 32;   // ERROR_SHARING_VIOLATION

// A game of mbit Mbit in a BIN file of fileMbit Mbit, its name one's own.
Bytes Bin(std::size_t fileMbit, std::size_t mbit, const std::string& name = "ZELMORF TEST CARTRIDGE") {
    fixture::Cartridge cartridge;
    cartridge.Name1 = name;
    cartridge.End = fixture::EndOf(mbit);
    return fixture::MakeImage(fileMbit * fixture::Mbit, cartridge);
}

// The folder's path as Windows names it under \\?\: Wine shows this
// system's root as drive Z:.
std::string Prefixed(const std::string& folder) {
    std::string path = "\\\\?\\Z:" + folder;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The lines of a run's output, without their "\r\n".
std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(output.substr(start, end - start));
    if (start < output.size()) lines.push_back(output.substr(start));
    return lines;
}

// The line that ends with path (a check's line) or holds " path " (a
// conversion's), or "" when there is none.
std::string LineOf(const std::string& output, const std::string& path) {
    for (const std::string& line : Lines(output)) {
        bool ends = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
        if (ends || line.find(" " + path + " ") != std::string::npos ||
            line.find("\"path\":\"" + path + "\"") != std::string::npos)
            return line;
    }
    return "";
}

void Put(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    fixture::WriteFile(path.string(), bytes);
}

// A tree whose deepest image's path, as the walk shows it, is over 300
// characters: the walk reaches it, the check reads it and --to converts it
// beside itself, in a folder that Win32 lists only under \\?\.
TEST(WalkUnderWine, ATreeOfPathsOver300CharactersIsCheckedAndConvertedWhole) {
    run::TempFolder folder;
    const std::string deep = "roms\\" + std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" +
                             std::string(100, 'c');
    const std::string deepGame = deep + "\\deep.smd", topGame = "roms\\top.smd";
    ASSERT_GT(deepGame.size(), 300u);
    const Bytes deepImage = Bin(2, 2, "DEEP"), topImage = Bin(1, 1, "TOP");
    Put(fs::path(folder.Path()) / "roms" / std::string(100, 'a') / std::string(100, 'b') / std::string(100, 'c') / "deep.smd",
        fixture::ToSmd(deepImage));
    Put(folder / "roms/top.smd", fixture::ToSmd(topImage));

    run::Result check = wine::Zelmorf({"--check", "roms"}, {}, folder.Path());
    EXPECT_EQ(check.Status, 0) << check.Output << check.Errors;
    EXPECT_NE(LineOf(check.Output, deepGame).find("SMD "), std::string::npos) << check.Output;
    EXPECT_NE(LineOf(check.Output, deepGame).find("DEEP"), std::string::npos) << check.Output;
    EXPECT_NE(LineOf(check.Output, topGame).find("TOP"), std::string::npos) << check.Output;
    EXPECT_NE(check.Output.find("2 files: 2 recognised, 0 not recognised, 0 unreadable"), std::string::npos)
        << check.Output;
    EXPECT_EQ(check.Errors, "");

    run::Result to = wine::Zelmorf({"--to", "bin", "roms"}, {}, folder.Path());
    EXPECT_EQ(to.Status, 0) << to.Output << to.Errors;
    EXPECT_NE(LineOf(to.Output, deepGame).find(deep + "\\deep.bin  converted"), std::string::npos) << to.Output;
    EXPECT_NE(to.Output.find("2 files: 2 converted"), std::string::npos) << to.Output;
    std::string result = (fs::path(folder.Path()) / "roms" / std::string(100, 'a') / std::string(100, 'b') /
                          std::string(100, 'c') / "deep.bin")
                             .string();
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(result), deepImage));
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "roms/top.bin"), topImage));
}

// A folder given under \\?\ (as a script or another program may hand it
// over), walked and converted --into another such folder: every path
// shown, in text and in JSON, joins its names with '\' alone, and every
// file below is reached and written.
TEST(WalkUnderWine, FoldersUnderThePrefixAreWalkedWithOneSeparator) {
    run::TempFolder folder;
    const Bytes one = Bin(1, 1, "ONE"), two = Bin(2, 2, "TWO");
    Put(folder / "roms/one.smd", fixture::ToSmd(one));
    Put(folder / "roms/sub/deeper/two.smd", fixture::ToSmd(two));
    const std::string roms = Prefixed(folder / "roms"), out = Prefixed(folder / "out");

    run::Result check = wine::Zelmorf({"--check", roms}, {}, folder.Path());
    EXPECT_EQ(check.Status, 0) << check.Output << check.Errors;
    EXPECT_NE(LineOf(check.Output, roms + "\\one.smd").find("ONE"), std::string::npos) << check.Output;
    EXPECT_NE(LineOf(check.Output, roms + "\\sub\\deeper\\two.smd").find("TWO"), std::string::npos)
        << check.Output;

    // A folder given with a '/' in it is shown as Windows spells it.
    run::Result json = wine::Zelmorf({"--check", "--json", "roms/sub"}, {}, folder.Path());
    EXPECT_EQ(json.Status, 0) << json.Output << json.Errors;
    EXPECT_NE(json.Output.find("{\"path\":\"roms\\\\sub\\\\deeper\\\\two.smd\","), std::string::npos)
        << json.Output;
    EXPECT_EQ(json.Output.find('/'), std::string::npos) << json.Output;

    run::Result to = wine::Zelmorf({"--to", "bin", "--into", out, roms}, {}, folder.Path());
    EXPECT_EQ(to.Status, 0) << to.Output << to.Errors;
    EXPECT_NE(to.Output.find(roms + "\\sub\\deeper\\two.smd -> " + out + "\\sub\\deeper\\two.bin  converted"),
              std::string::npos)
        << to.Output;
    EXPECT_NE(to.Output.find(roms + "\\one.smd -> " + out + "\\one.bin  converted"), std::string::npos)
        << to.Output;
    EXPECT_EQ(to.Errors, "");
    for (const std::string& line : Lines(to.Output)) EXPECT_EQ(line.find('/'), std::string::npos) << line;
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "out/one.bin"), one));
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "out/sub/deeper/two.bin"), two));
}

// Names written by another system that Win32 would read otherwise: x.bin.
// is not x.bin, aux.bin is no port, and a folder named con hides nothing.
// Each is read as the file the listing named; a result whose name Windows
// would change (aux.smd, a port to every other program) is refused.
TEST(WalkUnderWine, NamesWin32WouldChangeAreTheFilesTheWalkListed) {
    run::TempFolder folder;
    const Bytes plain = Bin(1, 1, "PLAIN"), dotted = Bin(2, 2, "DOTTED"), aux = Bin(1, 1, "AUX"),
                inCon = Bin(1, 1, "IN CON");
    Put(folder / "roms/x.bin", plain);
    Put(folder / "roms/x.bin.", dotted);
    Put(folder / "roms/aux.bin", aux);
    Put(folder / "roms/con/in.bin", inCon);

    run::Result check = wine::Zelmorf({"--check", "--json", "roms"}, {}, folder.Path());
    EXPECT_EQ(check.Status, 0) << check.Output << check.Errors;
    std::string line = LineOf(check.Output, "roms\\\\x.bin.");
    EXPECT_NE(line.find("\"size\":262144,"), std::string::npos) << check.Output;
    EXPECT_NE(line.find("DOTTED"), std::string::npos) << check.Output;
    EXPECT_NE(LineOf(check.Output, "roms\\\\x.bin").find("PLAIN"), std::string::npos) << check.Output;
    EXPECT_NE(LineOf(check.Output, "roms\\\\aux.bin").find("\"name1\":\"AUX"), std::string::npos)
        << check.Output;
    EXPECT_NE(LineOf(check.Output, "roms\\\\con\\\\in.bin").find("IN CON"), std::string::npos)
        << check.Output;
    EXPECT_EQ(check.Errors, "");

    run::Result to = wine::Zelmorf({"--to", "smd", "roms"}, {}, folder.Path());
    EXPECT_EQ(to.Status, 1) << to.Output << to.Errors;
    EXPECT_NE(to.Output.find("roms\\aux.bin -> roms\\aux.smd  Windows would change the result's name; not written"),
              std::string::npos)
        << to.Output;
    EXPECT_NE(to.Output.find("roms\\x.bin. -> roms\\x.bin.smd  converted"), std::string::npos) << to.Output;
    EXPECT_NE(to.Output.find("roms\\x.bin -> roms\\x.smd  converted"), std::string::npos) << to.Output;
    EXPECT_NE(to.Output.find("roms\\con\\in.bin -> roms\\con\\in.smd  converted"), std::string::npos)
        << to.Output;
    EXPECT_NE(to.Output.find("4 files: 3 converted, 0 trimmed, 0 already SMD, 0 not recognised, 1 skipped"),
              std::string::npos)
        << to.Output;
    EXPECT_TRUE(convert::SameBytes(fixture::FromSmd(fixture::ReadFile(folder / "roms/x.bin.smd")), dotted));
    EXPECT_TRUE(convert::SameBytes(fixture::FromSmd(fixture::ReadFile(folder / "roms/x.smd")), plain));
    EXPECT_TRUE(convert::SameBytes(fixture::FromSmd(fixture::ReadFile(folder / "roms/con/in.smd")), inCon));
    EXPECT_FALSE(fs::exists(folder / "roms/aux.smd"));
}

// Files and folders with the hidden or the system attribute in a walked
// folder are passed over and counted so; named on the command line, a
// hidden file is taken.
TEST(WalkUnderWine, WhatWindowsHidesIsPassedOverInAWalkedFolder) {
    run::TempFolder folder;
    Put(folder / "roms/game.bin", Bin(1, 1));
    Put(folder / "roms/hidden.bin", Bin(1, 1));
    Put(folder / "roms/system.bin", Bin(1, 1));
    Put(folder / "roms/kept/inside.bin", Bin(1, 1));
    wine::AskHolder("hidden", "roms\\hidden.bin", folder.Path());
    wine::AskHolder("system", "roms\\system.bin", folder.Path());
    wine::AskHolder("hidden", "roms\\kept", folder.Path());

    run::Result check = wine::Zelmorf({"--check", "roms"}, {}, folder.Path());
    EXPECT_EQ(check.Status, 0) << check.Output << check.Errors;
    EXPECT_NE(LineOf(check.Output, "roms\\game.bin"), "") << check.Output;
    EXPECT_EQ(check.Output.find("hidden.bin"), std::string::npos) << check.Output;
    EXPECT_EQ(check.Output.find("system.bin"), std::string::npos) << check.Output;
    EXPECT_EQ(check.Output.find("inside.bin"), std::string::npos) << check.Output;
    EXPECT_NE(check.Output.find("1 file: 1 recognised, 0 not recognised, 0 unreadable, 131072 bytes, 3 passed over"),
              std::string::npos)
        << check.Output;

    run::Result to = wine::Zelmorf({"--to", "smd", "roms"}, {}, folder.Path());
    EXPECT_NE(to.Output.find("1 file: 1 converted, 0 trimmed, 0 already SMD, 0 not recognised, 0 skipped, 0 failed, 3 passed over"),
              std::string::npos)
        << to.Output;
    EXPECT_FALSE(fs::exists(folder / "roms/hidden.smd"));
    EXPECT_FALSE(fs::exists(folder / "roms/kept/inside.smd"));

    run::Result named = wine::Zelmorf({"--check", "roms\\hidden.bin"}, {}, folder.Path());
    EXPECT_EQ(named.Status, 0) << named.Output;
    EXPECT_NE(LineOf(named.Output, "roms\\hidden.bin").find("BIN "), std::string::npos) << named.Output;
}

// The walk's failures and a failure to make --into's folder are told in
// Windows's words, as every other failure on Windows is.
TEST(WalkUnderWine, TheWalksFailuresAreInWindowsWords) {
    run::TempFolder folder;
    Put(folder / "roms/game.smd", fixture::ToSmd(Bin(1, 1)));
    Put(folder / "file.bin", Bin(1, 1));
    struct Case {
        std::vector<std::string> Args;
        std::string Path;  // the path of the failure line
        unsigned Err;
    };
    const std::vector<Case> cases = {
        {{"--check", "gone.bin"}, "gone.bin", FileNotFound},
        {{"--check", "con\\sub"}, "con\\sub", PathNotFound},
        {{"--check", "gone\\sub"}, "gone\\sub", PathNotFound},
        {{"--to", "bin", "gone.bin"}, "gone.bin", FileNotFound},
        {{"--to", "bin", "--into", "gone\\..\\file.bin\\sub", "roms"}, "gone\\..\\file.bin\\sub", PathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.back());
        run::Result result = wine::Zelmorf(c.Args, {}, folder.Path());
        std::string words = wine::SystemMessage(c.Err);
        EXPECT_EQ(result.Errors, "Zelmorf: " + c.Path + ": " + words + "\r\n");
        EXPECT_NE(result.Output.find(words), std::string::npos) << result.Output;
        for (const char* posix : {"No such file", "Bad file descriptor", "Not a directory"})
            EXPECT_EQ(result.Output.find(posix), std::string::npos) << result.Output;
    }
}

// Two spellings of one file, or of one folder, and names that differ only
// in case are one result: the first image's, and the others are skipped.
TEST(WalkUnderWine, TwoSpellingsOfOneResultAreOne) {
    run::TempFolder folder;
    const Bytes g = Bin(1, 1, "G"), h = Bin(1, 1, "H");
    Put(folder / "roms/g.smd", fixture::ToSmd(g));
    Put(folder / "roms/h.smd", fixture::ToSmd(h));
    std::string absolute = "Z:" + folder.Path() + "/roms";
    for (char& c : absolute)
        if (c == '/') c = '\\';
    run::Result to = wine::Zelmorf({"--to", "bin", "roms", absolute, "roms\\H.smd"}, {}, folder.Path());
    EXPECT_EQ(to.Status, 1) << to.Output;
    EXPECT_NE(to.Output.find("roms\\g.smd -> roms\\g.bin  converted"), std::string::npos) << to.Output;
    EXPECT_NE(to.Output.find("roms\\h.smd -> roms\\h.bin  converted"), std::string::npos) << to.Output;
    EXPECT_NE(to.Output.find(absolute + "\\g.smd -> " + absolute + "\\g.bin  same result as roms\\g.smd"),
              std::string::npos)
        << to.Output;
    EXPECT_NE(to.Output.find(absolute + "\\h.smd -> " + absolute + "\\h.bin  same result as roms\\h.smd"),
              std::string::npos)
        << to.Output;
    EXPECT_NE(to.Output.find("roms\\H.smd -> roms\\H.bin  same result as roms\\h.smd"), std::string::npos)
        << to.Output;
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "roms/g.bin"), g));
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "roms/h.bin"), h));
}

// An image another program holds without sharing it is "in use" in the
// line of --check and --to, as the single-file forms say; the walk goes on.
TEST(WalkUnderWine, AHeldImageIsInUseByAnotherProgram) {
    run::TempFolder folder;
    const Bytes free = Bin(1, 1);
    Put(folder / "roms/held.smd", fixture::ToSmd(Bin(1, 1)));
    Put(folder / "roms/free.smd", fixture::ToSmd(free));
    Holder holder("none", "roms\\held.smd", folder.Path());
    ASSERT_TRUE(holder.Held()) << holder.Said();

    run::Result check = wine::Zelmorf({"--check", "roms"}, {}, folder.Path());
    EXPECT_EQ(check.Status, 2) << check.Output;
    EXPECT_NE(LineOf(check.Output, "roms\\held.smd").find("could not be read: File is in use by another program!"),
              std::string::npos)
        << check.Output;
    EXPECT_EQ(check.Errors, "Zelmorf: roms\\held.smd: " + wine::SystemMessage(SharingViolation) + "\r\n");

    run::Result to = wine::Zelmorf({"--to", "bin", "roms"}, {}, folder.Path());
    EXPECT_NE(to.Output.find("roms\\held.smd  failed: File is in use by another program!"), std::string::npos)
        << to.Output;
    EXPECT_NE(to.Output.find("roms\\free.smd -> roms\\free.bin  converted"), std::string::npos) << to.Output;
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "roms/free.bin"), free));
    EXPECT_FALSE(fs::exists(folder / "roms/held.bin"));
}

}  // namespace

namespace {

// A ZIP's entries converted side by side under Wine: each result is the one
// this system's build makes, written below --into under the last part of
// the entry's name alone, whichever separator the name uses and whatever
// drive it names; a name Windows would take for a device is refused.
TEST(WalkUnderWine, AZippedCollectionIsConvertedSideBySideAsHere) {
    run::TempFolder folder;
    const Bytes one = Bin(1, 1, "ONE"), two = Bin(2, 2, "TWO"), three = Bin(1, 1, "THREE");
    fixture::WriteFile(folder / "one.smd", fixture::ToSmd(one));
    fixture::WriteFile(folder / "two.bin", two);
    fixture::WriteFile(folder / "three.mgd", fixture::ToMgd2(three));
    // Entry names as other systems' archivers store them.
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile('set.zip', 'w') as z:\n"
        "    z.write('one.smd', 'dir/one.smd', zipfile.ZIP_DEFLATED)\n"
        "    z.write('two.bin', '..\\\\up\\\\two.bin', zipfile.ZIP_STORED)\n"
        "    z.write('three.mgd', 'C:\\\\games\\\\three.mgd', zipfile.ZIP_DEFLATED)\n"
        "    z.write('two.bin', 'aux.bin', zipfile.ZIP_DEFLATED)\n";
    ASSERT_EQ(run::Program({"python3", "-c", script}, std::nullopt, folder.Path()).Status, 0);
    for (const char* name : {"one.smd", "two.bin", "three.mgd"}) fs::remove(folder / name);

    run::Result here = run::Zelmorf({"--to", "smd", "--jobs", "3", "--into", "here", "set.zip"}, std::nullopt,
                                    folder.Path());
    run::Result there = wine::Zelmorf({"--to", "smd", "--jobs", "3", "--into", "there", "set.zip"}, {}, folder.Path());
    EXPECT_EQ(here.Status, 0) << here.Output << here.Errors;
    EXPECT_EQ(there.Status, 1) << there.Output << there.Errors;
    for (const char* result : {"one.smd", "two.smd", "three.smd"})
        EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / ("there/" + std::string(result))),
                                       fixture::ReadFile(folder / ("here/" + std::string(result)))))
            << result;
    EXPECT_TRUE(convert::SameBytes(fixture::ReadFile(folder / "there/one.smd"), fixture::ToSmd(one)));
    EXPECT_NE(LineOf(there.Output, "set.zip//..\\up\\two.bin").find("-> there\\two.smd  converted"),
              std::string::npos)
        << there.Output;
    EXPECT_NE(LineOf(there.Output, "set.zip//aux.bin").find("Windows would change the result's name; not written"),
              std::string::npos)
        << there.Output;
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(folder / "there")) made.push_back(entry.path().filename());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"one.smd", "three.smd", "two.smd"}));
    EXPECT_NE(there.Output.find("4 images: 3 converted, 0 trimmed, 0 already SMD, 0 not recognised, 1 skipped, "
                                "0 failed, 4 of them in 1 archive"),
              std::string::npos)
        << there.Output;
}

}  // namespace
