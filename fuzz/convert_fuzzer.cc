// One conversion mode (ZELMORF_FUZZ_MODE, the upper-case mode word). The
// input is a choice byte (the destination in its low three bits, the mode
// word in lower case when bit 3 is set), a reply length byte, that many
// bytes of reply on standard input, and then the source file. Every run is
// checked against what the conversion must do: the exit status, a source
// that is never changed, a destination that is not touched when the run is
// refused and otherwise holds the source's whole blocks in the new layout,
// read independently from the layouts' definitions, and the warning about
// any bytes after the last whole block.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

#ifndef ZELMORF_FUZZ_MODE
#error "ZELMORF_FUZZ_MODE names the mode word of the target"
#endif

namespace {

using fuzz::Bytes;

constexpr std::size_t Record = 512;
constexpr std::size_t Block = 16384;

Bytes Front(const Bytes& file, std::size_t length) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
}

// The image of an MGD2 file's whole blocks: its odd lane starts the file,
// its even lane starts at the file's middle record.
Bytes Mgd2Image(const Bytes& s, std::size_t blocks) {
    std::size_t even = s.size() / Record / 2 * Record, lane = blocks * Block / 2;
    Bytes image(2 * lane);
    for (std::size_t k = 0; k < lane; k++) {
        image[2 * k + 1] = s[k];
        image[2 * k] = s[even + k];
    }
    return image;
}

// What each mode makes of the source's whole blocks.
Bytes Mgd2ToSmd(const Bytes& s, std::size_t blocks) { return fixture::ToSmd(Mgd2Image(s, blocks)); }
Bytes SmdToMgd2(const Bytes& s, std::size_t blocks) {
    return fixture::ToMgd2(fixture::FromSmd(Front(s, Record + blocks * Block)));
}
Bytes SmdToBin(const Bytes& s, std::size_t blocks) {
    return fixture::FromSmd(Front(s, Record + blocks * Block));
}
Bytes BinToSmd(const Bytes& s, std::size_t blocks) {
    return fixture::ToSmd(Front(s, blocks * Block));
}
Bytes BinToMgd2(const Bytes& s, std::size_t blocks) {
    return fixture::ToMgd2(Front(s, blocks * Block));
}
Bytes Mgd2ToBin(const Bytes& s, std::size_t blocks) { return Mgd2Image(s, blocks); }

struct Mode {
    const char* Upper;
    const char* Lower;
    const char* Title;
    fuzz::Layout Source;      // the layout the source must have
    const char* WrongLayout;  // the message for a source of another layout
    bool MakesSmd;            // the result is SMD and gets the size check
    bool TwoPasses;           // one pass a lane: the counter climbs every second block
    Bytes (*Expected)(const Bytes& source, std::size_t blocks);
};

const Mode Modes[] = {
    {"MS", "ms", "MGD2 to SMD", fuzz::Mgd2Layout, "Source is not a MGD2 file!", true, false,
     Mgd2ToSmd},
    {"SM", "sm", "SMD to MGD2", fuzz::SmdLayout, "Source is not a SMD file!", false, true,
     SmdToMgd2},
    {"SB", "sb", "SMD to BIN", fuzz::SmdLayout, "Source is not a SMD file!", false, false,
     SmdToBin},
    {"BS", "bs", "Bin to SMD", fuzz::BinLayout, "Source is not a BIN file!", true, false, BinToSmd},
    {"BM", "bm", "BIN to MGD2", fuzz::BinLayout, "Source is not a BIN file!", false, true,
     BinToMgd2},
    {"MB", "mb", "MGD2 to BIN", fuzz::Mgd2Layout, "Source is not a MGD2 file!", false, false,
     Mgd2ToBin},
};

const Mode& TheMode() {
    for (const Mode& mode : Modes)
        if (std::strcmp(mode.Upper, ZELMORF_FUZZ_MODE) == 0) return mode;
    fuzz::Require(false, "ZELMORF_FUZZ_MODE is no mode word");
    return Modes[0];
}

// Where the destination path leads.
enum Destination {
    NewFile,        // no file there yet
    ExistingFile,   // a file with other content
    SourcePath,     // the source's own path
    DottedPath,     // the source, spelled with "/./"
    HardLink,       // a hard link to the source
    SymbolicLink,   // a symbolic link to the source
    MissingFolder,  // a file in a folder that does not exist
    Folder,         // a folder
};

const Bytes OldContent(1000, 0x5A);

std::string SourcePathName() { return fuzz::PathIn("source image"); }

// Makes what the destination kind needs and returns the destination path.
std::string Prepare(Destination kind) {
    static bool made = false;
    if (!made) {
        std::filesystem::create_directory(fuzz::PathIn("a folder"));
        fuzz::Require(link(SourcePathName().c_str(), fuzz::PathIn("hard link").c_str()) == 0 &&
                          symlink("source image", fuzz::PathIn("symbolic link").c_str()) == 0,
                      "cannot make the links to the source");
        made = true;
    }
    switch (kind) {
        case NewFile:
            unlink(fuzz::PathIn("new destination").c_str());
            return fuzz::PathIn("new destination");
        case ExistingFile:
            fixture::WriteFile(fuzz::PathIn("old destination"), OldContent);
            return fuzz::PathIn("old destination");
        case SourcePath:
            return SourcePathName();
        case DottedPath:
            return fuzz::PathIn("./source image");
        case HardLink:
            return fuzz::PathIn("hard link");
        case SymbolicLink:
            return fuzz::PathIn("symbolic link");
        case MissingFolder:
            return fuzz::PathIn("missing folder/destination");
        case Folder:
            return fuzz::PathIn("a folder");
    }
    return {};
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

std::string WithoutTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The frame's lines: the title, the sizes and the counter at its last value;
// for MS and BS, the size check and the dialogue when the sizes differ.
void CheckConversionText(const std::vector<std::string>& lines, const Mode& mode,
                         std::size_t blocks, const Bytes& result, bool yes) {
    fuzz::RequireLine(lines, mode.Title, "the title is wrong");
    fuzz::RequireLine(lines, "Size in Mbit  : " + std::to_string(blocks / 8),
                      "the Mbit line is wrong");
    fuzz::RequireLine(lines, "Size in blocks: " + std::to_string(blocks),
                      "the blocks line is wrong");
    std::size_t last = mode.TwoPasses ? blocks / 2 + blocks / 2 : blocks;
    std::string counter =
        "Current block :" + (blocks == 0 ? std::string() : " " + std::to_string(last));
    bool shown = false;
    for (const std::string& line : lines) shown = shown || WithoutTrailingBlanks(line) == counter;
    fuzz::Require(shown, "the counter does not end at its last value");

    if (mode.MakesSmd && fuzz::OffersTrim(result)) {
        long long fileMbit = static_cast<long long>(result.size() / 512 / 256);
        long long stated = fuzz::StatedMbit(result[512 + 0xD2], fileMbit);
        fuzz::RequireLine(lines, "Actual Size   : " + std::to_string(stated) + " Mbit",
                          "the size check shows the wrong actual size");
        std::string difference = std::to_string(fileMbit - stated) + " Mbit";
        fuzz::RequireLine(lines, "File Size and Actual Size differs by " + difference + ".",
                          "the trimming question tells the wrong difference");
        if (yes)
            fuzz::RequireLine(lines, "Removing " + difference + " of garbage!",
                              "a trim does not say what it removes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Mode& mode = TheMode();
    fuzz::InputReader input(data, size);
    std::uint8_t choice = input.Byte();
    std::string reply = input.Text(input.Byte());
    Bytes source = input.Rest();
    auto kind = static_cast<Destination>(choice & 7);
    const char* word = (choice & 8) != 0 ? mode.Lower : mode.Upper;

    std::string sourcePath = SourcePathName();
    fixture::WriteFile(sourcePath, source);
    std::string destPath = Prepare(kind);
    fuzz::Outcome outcome = fuzz::Run({word, sourcePath, destPath}, reply);
    fuzz::CheckOutput(outcome);
    fuzz::Require(fuzz::Contents(sourcePath) == source, "a conversion changed its source");

    std::size_t records = source.size() / Record;
    std::size_t blocks = records / (Block / Record);
    int expected;
    if (records < 2)
        expected = 100;
    else if (fuzz::LayoutOf(source) != mode.Source)
        expected = 1;
    else if (kind >= SourcePath && kind <= SymbolicLink)
        expected = 1;
    else if (kind == MissingFolder)
        expected = 3;
    else if (kind == Folder)
        expected = 5;
    else if (mode.MakesSmd && blocks == 0)
        expected = 100;  // the size check finds no record 1
    else
        expected = 0;
    fuzz::Require(outcome.Status == expected, "the exit status is not the one the run calls for");
    std::vector<std::string> lines = fuzz::ScreenLines(outcome.Output);
    std::string last = fuzz::LastLine(lines);
    if (records < 2)
        fuzz::Require(StartsWith(last, "Runtime error 100 at "),
                      "a short source stopped elsewhere");
    else if (expected == 1 && fuzz::LayoutOf(source) != mode.Source)
        fuzz::Require(last == mode.WrongLayout, "the wrong layout is not told as it should be");
    else if (expected == 1)
        fuzz::Require(last == "Source and destination are the same file!",
                      "a destination that is the source is not refused as it should be");
    else if (expected == 3 || expected == 5)
        fuzz::Require(StartsWith(last, "Runtime error 00"),
                      "a destination that cannot be made stopped elsewhere");
    else if (expected == 100)
        fuzz::Require(StartsWith(last, "Current block : Runtime error 100 at "),
                      "a result without a block stopped elsewhere");

    bool created = expected == 0 || (expected == 100 && records >= 2);
    if (kind == NewFile && !created) {
        fuzz::Require(fixture::FileSize(destPath) == -1,
                      "a refused conversion created its destination");
    } else if (kind == ExistingFile && !created) {
        fuzz::Require(fuzz::Contents(destPath) == OldContent,
                      "a refused conversion changed its destination");
    } else if (kind == MissingFolder) {
        fuzz::Require(fixture::FileSize(fuzz::PathIn("missing folder")) == -1,
                      "a conversion made a missing folder");
    } else if (created && expected == 100) {
        fuzz::Require(fuzz::Contents(destPath) == fixture::SmdHeader(0),
                      "a conversion without a whole block left more than the header");
    } else if (created) {
        Bytes converted = mode.Expected(source, blocks);
        bool trims = mode.MakesSmd && fuzz::OffersTrim(converted) && fuzz::SaysYes(reply);
        fuzz::Require(fuzz::Contents(destPath) == (trims ? fuzz::Trimmed(converted) : converted),
                      "the destination is not the source converted");
        CheckConversionText(lines, mode, blocks, converted, fuzz::SaysYes(reply));

        std::size_t header = mode.Source == fuzz::SmdLayout ? Record : 0;
        std::size_t left = source.size() - header - blocks * Block;
        // An MGD2 image's last bytes lie at the end of each half of the file.
        std::string where = mode.Source == fuzz::Mgd2Layout
                                ? " bytes of the image, at the end of each half of the source,"
                                : " bytes of the source";
        std::string warning = left == 0 ? ""
                                        : "Warning: the last " + std::to_string(left) + where +
                                              " do not fill a whole block and were not converted!\n";
        fuzz::Require(left == 0 ? !EndsWith(outcome.Output, "were not converted!\n")
                                : EndsWith(outcome.Output, warning),
                      "the warning about bytes left over is wrong");
    }
    return 0;
}
