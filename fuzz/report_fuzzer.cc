// The report of one image with its trimming dialogue. The input is a reply
// length byte and that many bytes of reply on standard input, a name length
// byte and that many bytes of the image's file name (any bytes a file name
// can hold), and then the image file. Every run is checked against what the
// report must do: the exit status its layout and size give, the format, the
// sizes, the memory range and the start address read independently from the
// image, the place where a short image stops, and the image left untouched
// unless the dialogue ran and the reply was a yes, when it is trimmed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using fuzz::Bytes;

// Image byte n, from where the layout keeps it: the first record of each lane.
std::uint8_t ImageByte(const Bytes& file, fuzz::Layout layout, int n) {
    if (layout == fuzz::BinLayout) return file[static_cast<std::size_t>(n)];
    std::size_t odd = layout == fuzz::SmdLayout ? 512 : 0;
    std::size_t even = layout == fuzz::SmdLayout ? 17 * 512 : file.size() / 512 / 2 * 512;
    return file[(n % 2 == 1 ? odd : even) + static_cast<std::size_t>(n / 2)];
}

// Four hexadecimal digits of the low 16 bits of high * 256 + low.
std::string HexWord(int high, int low) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(high * 256 + low) & 0xFFFF);
    return digits;
}

std::string Mbit(long long mbit) { return std::to_string(mbit) + " Mbit"; }

// The report's lines that hold no header text, as the image's bytes give them.
void CheckReportText(const std::vector<std::string>& lines, const Bytes& image, fuzz::Layout layout,
                     bool yes) {
    auto b = [&](int n) { return static_cast<int>(ImageByte(image, layout, n)); };
    long long fileMbit = static_cast<long long>(image.size() / 512 / 256);
    long long stated = fuzz::StatedMbit(ImageByte(image, layout, 0x1A5), fileMbit);
    const char* names[] = {"Multi Game Doctor II", "Super Magic Drive", "Raw Binary"};
    fuzz::RequireLine(lines, std::string("File Format    : ") + names[layout],
                      "the format line is wrong");
    fuzz::RequireLine(lines, "File Size      : " + Mbit(fileMbit), "the file size line is wrong");
    fuzz::RequireLine(lines, "Actual Size    : " + Mbit(stated), "the actual size line is wrong");
    std::string memory = "Memory Position: $" + HexWord(b(0x1A0), b(0x1A1)) +
                         HexWord(b(0x1A2), b(0x1A3)) + "-$" +
                         HexWord(b(0x1A4), static_cast<int>(2 * stated - 1) + b(0x1A1)) +
                         HexWord(b(0x1A6), b(0x1A7));
    fuzz::RequireLine(lines, memory, "the memory position line is wrong");
    std::string start = "Start (JMP)    : $" + HexWord(b(4), b(5)) + HexWord(b(6), b(7));
    fuzz::RequireLine(lines, start, "the start line is wrong");

    if (layout == fuzz::SmdLayout && stated != fileMbit) {
        std::string difference = Mbit(fileMbit - stated);
        fuzz::RequireLine(lines, "File Size and Actual Size differs by " + difference + ".",
                          "the trimming question tells the wrong difference");
        if (yes)
            fuzz::RequireLine(lines, "Removing " + difference + " of garbage!",
                              "a trim does not say what it removes");
        else
            fuzz::Require(fuzz::LastLine(lines).rfind("Do you want me to remove garbage", 0) == 0,
                          "a reply that is no yes was followed by more output");
    } else {
        fuzz::Require(fuzz::LastLine(lines) == start,
                      "the report does not end with its start line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    std::string reply = input.Text(input.Byte());
    std::string name = input.Text(input.Byte());
    fuzz::Bytes image = input.Rest();

    // A file name holds any byte but "/" and NUL; the report shows it whole.
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") name = "cartridge image.bin";
    static std::string previous;
    if (!previous.empty() && previous != name) unlink(fuzz::PathIn(previous).c_str());
    previous = name;

    std::string path = fuzz::PathIn(name);
    fixture::WriteFile(path, image);
    fuzz::Outcome outcome = fuzz::Run({path}, reply);
    fuzz::CheckOutput(outcome);
    fuzz::Bytes after = fuzz::Contents(path);

    std::vector<std::string> lines = fuzz::ScreenLines(outcome.Output);
    fuzz::Layout layout = fuzz::LayoutOf(image);
    std::size_t records = image.size() / 512;
    bool stopsShort = records < 2 || (layout == fuzz::SmdLayout && records < 18);
    if (stopsShort) {
        // The stop comes while the format is found, before its name is written.
        fuzz::Require(outcome.Status == 100, "a short image did not stop with code 100");
        fuzz::Require(fuzz::LastLine(lines).rfind("File Format    : Runtime error 100 at ", 0) == 0,
                      "a short image did not stop right after the format label");
    } else if (layout == fuzz::Unknown) {
        fuzz::Require(outcome.Status == 1, "an unrecognised image did not end with status 1");
        fuzz::Require(fuzz::LastLine(lines) == "File Format    : Unknown! Not able to process!",
                      "an unrecognised image did not end with its format line");
    } else {
        fuzz::Require(outcome.Status == 0, "a report that could run through did not end with 0");
        bool yes = fuzz::SaysYes(reply);
        CheckReportText(lines, image, layout, yes);
        if (layout == fuzz::SmdLayout && fuzz::OffersTrim(image) && yes) {
            fuzz::Require(after == fuzz::Trimmed(image), "a yes did not trim the image right");
            return 0;
        }
    }
    fuzz::Require(after == image, "the report changed an image it had no yes for");
    return 0;
}
