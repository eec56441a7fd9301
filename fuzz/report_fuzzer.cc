// The report of one image with its trimming dialogue. The input is a reply
// length byte and that many bytes of reply on standard input, a name length
// byte and that many bytes of the image's file name (any bytes a file name
// can hold), and then the image file. Every run is checked for what needs no
// second copy of the report's rules: no crash and no sanitizer report, a
// documented exit status and a clean screen; an image left as it was unless
// the run said it removed garbage; a trim that leaves the header and the
// number of Mbit the report stated, with every byte before the cut kept; and
// a question that tells the difference between the two sizes the report
// showed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using fuzz::Bytes;

constexpr std::size_t Record = 512;
constexpr long long MbitBytes = 131072;

// The image after a trim that says it removed garbage: the header and the
// stated size, whole Mbit after the header, the header's block count the
// low 8 bits of that size in blocks, every other byte as it was (or zero,
// where the cut lengthened the file).
void CheckTrim(const std::vector<std::string>& lines, const Bytes& before, const Bytes& after) {
    std::optional<long long> shown = fuzz::NumberAfter(lines, "Actual Size    : ");
    fuzz::Require(shown.has_value(), "a trim without the stated size before it");
    long long stated = *shown;
    fuzz::Require(static_cast<long long>(after.size()) == static_cast<long long>(Record) + stated * MbitBytes,
                  "a trim did not cut the image to its header and the stated size");
    fuzz::Require(after[0] == static_cast<std::uint8_t>(stated * 8 % 256),
                  "a trim did not set the header's block count to the stated size");
    for (std::size_t n = 1; n < after.size(); n++) {
        std::uint8_t was = n < before.size() ? before[n] : 0;
        if (after[n] != was) fuzz::Require(false, "a trim changed a byte it was not to change");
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

    std::optional<long long> fileMbit = fuzz::NumberAfter(lines, "File Size      : ");
    std::optional<long long> stated = fuzz::NumberAfter(lines, "Actual Size    : ");
    std::optional<long long> difference = fuzz::NumberAfter(lines, "File Size and Actual Size differs by ");
    if (difference) {
        fuzz::Require(fileMbit && stated && *difference == *fileMbit - *stated,
                      "the question tells another difference than the report's two sizes");
    }
    if (fuzz::HasLineStarting(lines, "Removing ")) {
        fuzz::Require(outcome.Status == 0, "a trim did not end with status 0");
        CheckTrim(lines, image, after);
    } else {
        fuzz::Require(after == image, "the report changed an image without removing garbage");
    }
    return 0;
}
