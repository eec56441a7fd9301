// One conversion mode (ZELMORF_FUZZ_MODE, the upper-case mode word). The
// input is a choice byte (the destination in its low three bits, the mode
// word in lower case when bit 3 is set), a reply length byte, that many
// bytes of reply on standard input, and then the source file. Every run is
// checked for what needs no second copy of the conversion's rules: no crash
// and no sanitizer report, a documented exit status and a clean screen; a
// source that is never changed; a refused run that touches no destination;
// a result whose length follows from the block count it showed; and, where
// the mode's inverse (MS and SM, SB and BS, MB and BM) takes the result, the
// source's whole blocks given back by it.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "convert/mode_table.h"
#include "harness.h"

#ifndef ZELMORF_FUZZ_MODE
#error "ZELMORF_FUZZ_MODE names the mode word of the target"
#endif

namespace {

using fuzz::Bytes;

constexpr std::size_t Record = 512;
constexpr std::size_t Block = 16384;
constexpr std::size_t MbitBytes = 131072;

const Mode& TheMode() {
    for (const Mode& mode : ModeTable)
        if (std::strcmp(mode.Word, ZELMORF_FUZZ_MODE) == 0) return mode;
    fuzz::Require(false, "ZELMORF_FUZZ_MODE is no mode word");
    return ModeTable[0];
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
        case NewFile: unlink(fuzz::PathIn("new destination").c_str()); return fuzz::PathIn("new destination");
        case ExistingFile:
            fixture::WriteFile(fuzz::PathIn("old destination"), OldContent);
            return fuzz::PathIn("old destination");
        case SourcePath: return SourcePathName();
        case DottedPath: return fuzz::PathIn("./source image");
        case HardLink: return fuzz::PathIn("hard link");
        case SymbolicLink: return fuzz::PathIn("symbolic link");
        case MissingFolder: return fuzz::PathIn("missing folder/destination");
        case Folder: return fuzz::PathIn("a folder");
    }
    return {};
}

Bytes Stretch(const Bytes& bytes, std::size_t from, std::size_t length) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// The source's first blocks blocks in its own layout, as a conversion there
// and back again gives them: a BIN image's first bytes; an SMD image's
// blocks behind a fresh header (compared from record 1); an MGD2 image's
// pieces of each lane, the odd lane from the start, the even lane from the
// file's middle record.
bool GivesBackTheBlocks(ImageFormat layout, const Bytes& source, std::size_t blocks, const Bytes& back) {
    switch (layout) {
        case Bin: return back == Stretch(source, 0, blocks * Block);
        case Smd:
            return back.size() == Record + blocks * Block &&
                   Stretch(back, Record, blocks * Block) == Stretch(source, Record, blocks * Block);
        default: {
            // The even lane starts at the middle byte of the file.
            std::size_t half = source.size() / 2;
            Bytes lanes = Stretch(source, 0, blocks * Block / 2);
            Bytes even = Stretch(source, half, blocks * Block / 2);
            lanes.insert(lanes.end(), even.begin(), even.end());
            return back == lanes;
        }
    }
}

// The result of a run that went through: as long as the header and the
// blocks shown, or, after a trim, the header and the size the check stated,
// an SMD header's block count their low 8 bits.
void CheckLength(const std::vector<std::string>& lines, bool toSmd, std::size_t blocks, const Bytes& result) {
    std::size_t header = toSmd ? Record : 0;
    std::size_t length = header + blocks * Block;
    std::size_t counted = blocks;
    if (fuzz::HasLineStarting(lines, "Removing ")) {
        std::optional<long long> stated = fuzz::NumberAfter(lines, "Actual Size   : ");
        fuzz::Require(toSmd && stated && *stated >= 0, "a trim without an SMD result and its stated size");
        length = Record + static_cast<std::size_t>(*stated) * MbitBytes;
        counted = static_cast<std::size_t>(*stated) * (MbitBytes / Block);
    }
    fuzz::Require(result.size() == length, "the result's length does not follow from its block count");
    if (toSmd) fuzz::Require(result[0] == counted % 256, "the SMD header's block count is not the result's");
}

// The mode's word, in upper or in lower case.
std::string WordOf(const Mode& mode, bool lower) {
    std::string word = mode.Word;
    if (lower)
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Mode& mode = TheMode();
    fuzz::InputReader input(data, size);
    std::uint8_t choice = input.Byte();
    std::string reply = input.Text(input.Byte());
    Bytes source = input.Rest();
    auto kind = static_cast<Destination>(choice & 7);
    bool lower = (choice & 8) != 0;
    std::string word = WordOf(mode, lower);

    std::string sourcePath = SourcePathName();
    fixture::WriteFile(sourcePath, source);
    std::string destPath = Prepare(kind);
    fuzz::Outcome outcome = fuzz::Run({word, sourcePath, destPath}, reply);
    fuzz::CheckOutput(outcome);
    fuzz::Require(fuzz::Contents(sourcePath) == source, "a conversion changed its source");
    fuzz::Require(fixture::FileSize(fuzz::PathIn("missing folder")) == -1,
                  "a conversion made a missing folder");
    if (outcome.Status == 1 && kind == NewFile)
        fuzz::Require(fixture::FileSize(destPath) == -1, "a refused conversion created its destination");
    if (outcome.Status == 1 && kind == ExistingFile)
        fuzz::Require(fuzz::Contents(destPath) == OldContent, "a refused conversion changed its destination");
    if (outcome.Status != 0 || (kind != NewFile && kind != ExistingFile)) return 0;

    std::vector<std::string> lines = fuzz::ScreenLines(outcome.Output);
    std::optional<long long> shown = fuzz::NumberAfter(lines, "Size in blocks: ");
    std::size_t blocks = source.size() / Block;
    fuzz::Require(shown && *shown == static_cast<long long>(blocks),
                  "the block count shown is not the number of the source's whole blocks");
    bool toSmd = mode.To == Smd;
    Bytes result = fuzz::Contents(destPath);
    CheckLength(lines, toSmd, blocks, result);
    if (blocks == 0 || fuzz::HasLineStarting(lines, "Removing ")) return 0;

    // There and back again, by the mode that takes the result's layout back.
    std::string inverse = WordOf(*ModeFor(mode.To, mode.From), lower);
    std::string backPath = fuzz::PathIn("given back");
    unlink(backPath.c_str());
    fuzz::Outcome back = fuzz::Run({inverse, destPath, backPath}, "");
    fuzz::CheckOutput(back);
    fuzz::Require(fuzz::Contents(destPath) == result, "the inverse conversion changed its source");
    if (back.Status == 1) {
        // The result need not be of the layout the inverse takes: a raw
        // image's header may not say "SEGA" where a raw header must.
        fuzz::Require(fixture::FileSize(backPath) == -1,
                      "a refused inverse conversion created its destination");
        return 0;
    }
    fuzz::Require(back.Status == 0, "the inverse conversion of a result stopped");
    fuzz::Require(GivesBackTheBlocks(mode.From, source, blocks, fuzz::Contents(backPath)),
                  "there and back again did not give back the source's whole blocks");
    return 0;
}
