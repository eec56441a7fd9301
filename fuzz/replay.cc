// Replays inputs through a fuzz target's LLVMFuzzerTestOneInput without the
// fuzzing engine: every file named, and every file of every folder named, in
// name order. A file ending in ".hex" holds the input as hexadecimal digits
// (blanks and line ends between them are ignored, and "#" starts a comment
// that runs to the end of its line); any other file is the input itself.
// A failed check aborts, so the replay fails on the first input that shows
// a fault again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Decode(const std::string& text, std::vector<std::uint8_t>& bytes) {
    int high = -1;
    bool comment = false;
    for (char c : text) {
        if (comment) {
            comment = c != '\n';
        } else if (c == '#') {
            comment = true;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            continue;
        } else if (HexDigit(c) < 0) {
            return false;
        } else if (high < 0) {
            high = HexDigit(c);
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | HexDigit(c)));
            high = -1;
        }
    }
    return high < 0;
}

bool Replay(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (path.extension() == ".hex") {
        bytes.clear();
        if (!Decode(text, bytes)) {
            std::fprintf(stderr, "%s: not hexadecimal digits\n", path.c_str());
            return false;
        }
    }
    std::printf("replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int replayed = 0;
    bool readable = true;
    for (int k = 1; k < argc; k++) {
        std::filesystem::path named = argv[k];
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(named)) {
            for (const auto& entry : std::filesystem::directory_iterator(named))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(named);
        }
        for (const auto& file : files) {
            readable = Replay(file) && readable;
            replayed++;
        }
    }
    std::printf("%d inputs replayed\n", replayed);
    return readable && replayed > 0 ? 0 : 1;
}
