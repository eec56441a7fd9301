// The check of a small folder (--check), one run over up to three files. The
// input is a choice byte (bit 0: --json; bits 1 and 2: the number of files,
// one more than their value taken modulo 3), for each file but the last a
// big-endian two-byte length and that many bytes, and then the last file.
// Every run is checked for: no crash and no sanitizer report, a clean output
// and a documented status (0, or 1 where a file is not recognised: every
// file is there, regular and unchanged, so none can be unreadable); one line
// a file in the order of their names, with its path from column 91, and the
// totals line, or one JSON object a line that parses, each with its path;
// no file changed; and each recognised file's figures and sums equal to
// those of its game image computed here from the same bytes, in the layout
// the line names: a BIN file's bytes, an SMD file's whole blocks after its
// 512-byte header merged, an MGD2 file's two halves merged over the whole
// file; cut to the size the header states where the file holds more.
#include <gcrypt.h>
#include <unistd.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "image/archive.h"

namespace {

using fuzz::Bytes;

constexpr std::size_t Record = 512;
constexpr std::size_t Block = 16384;
constexpr std::size_t Half = Block / 2;
constexpr std::int64_t MbitRecords = 256;
constexpr std::int64_t MbitBlocks = 8;
constexpr std::size_t BeforePath = 90;  // the path starts at column 91

// What the check must say of a recognised file.
struct Expected {
    std::int64_t Size = 0, Blocks = 0, Tail = 0;
    std::int64_t FileMbit = 0, ActualMbit = 0, SurplusMbit = 0;
    std::uint32_t RomStart = 0, RomEnd = 0, Entry = 0;
    std::uint16_t ChecksumStated = 0, ChecksumComputed = 0;
    std::string Crc32, Md5, Sha1;
};

std::string Hex(const unsigned char* bytes, std::size_t length) {
    std::string text;
    char pair[3];
    for (std::size_t k = 0; k < length; k++) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[k]);
        text += pair;
    }
    return text;
}

std::string Digest(int algorithm, const Bytes& bytes) {
    std::vector<unsigned char> digest(gcry_md_get_algo_dlen(algorithm));
    gcry_md_hash_buffer(algorithm, digest.data(), bytes.data(), bytes.size());
    return Hex(digest.data(), digest.size());
}

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// The figures of file in layout ("BIN", "SMD" or "MGD2"), from its bytes.
Expected Reference(const Bytes& file, const std::string& layout) {
    Expected e;
    const std::size_t size = file.size(), middle = size / 2;
    const bool smd = layout == "SMD", mgd2 = layout == "MGD2";
    const std::size_t header = smd ? Record : 0;
    // Image byte n of the first block, as the layout keeps it: in SMD the
    // block's odd-lane half, then its even-lane half; in MGD2 the odd lane
    // in the file's first half, the even lane from its middle byte on.
    auto imageByte = [&](std::size_t n) -> std::uint8_t {
        if (smd) return file[Record + (n % 2 == 1 ? 0 : Half) + n / 2];
        if (mgd2) return file[(n % 2 == 1 ? 0 : middle) + n / 2];
        return file[n];
    };
    auto imageLong = [&](std::size_t n) {
        return static_cast<std::uint32_t>(imageByte(n)) << 24 | static_cast<std::uint32_t>(imageByte(n + 1)) << 16 |
               static_cast<std::uint32_t>(imageByte(n + 2)) << 8 | imageByte(n + 3);
    };
    e.Size = static_cast<std::int64_t>(size);
    e.Blocks = static_cast<std::int64_t>((size - header) / Block);
    e.Tail = e.Size - static_cast<std::int64_t>(header) - e.Blocks * static_cast<std::int64_t>(Block);
    e.FileMbit = e.Size / static_cast<std::int64_t>(Record) / MbitRecords;
    // Image byte 0x1A5 holds bits 16 to 23 of the end address: (b + 1) div 2
    // Mbit, and a file twice as large as that holds no surplus.
    e.ActualMbit = (imageByte(0x1A5) + 1) / 2;
    if (e.FileMbit == 2 * e.ActualMbit) e.ActualMbit = e.FileMbit;
    e.SurplusMbit = std::max<std::int64_t>(0, e.FileMbit - e.ActualMbit);
    e.RomStart = imageLong(0x1A0);
    e.RomEnd = imageLong(0x1A4);
    e.Entry = imageLong(4);
    e.ChecksumStated = static_cast<std::uint16_t>(imageByte(0x18E) << 8 | imageByte(0x18F));

    // The BIN form: a BIN file's bytes, an MGD2 file's lanes merged over the
    // whole file, an SMD file's whole blocks merged; cut to the stated size
    // where the file holds a surplus.
    Bytes whole;
    if (smd) {
        whole.resize(static_cast<std::size_t>(e.Blocks) * Block);
        for (std::size_t m = 0; m < whole.size() / 2; m++) {
            std::size_t block = m / Half, in = m % Half;
            whole[2 * m + 1] = file[Record + block * Block + in];
            whole[2 * m] = file[Record + block * Block + Half + in];
        }
    } else if (mgd2) {
        whole.resize(size);
        for (std::size_t k = 0; k < middle; k++) whole[2 * k + 1] = file[k];
        for (std::size_t k = 0; middle + k < size; k++) whole[2 * k] = file[middle + k];
    } else {
        whole = file;
    }
    std::size_t length = whole.size();
    if (e.SurplusMbit > 0)
        length = std::min(length, static_cast<std::size_t>(e.ActualMbit * MbitBlocks) * Block);
    Bytes game(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    std::uint32_t sum = 0;
    for (std::size_t n = 0x200; n < game.size(); n += 2)
        sum += static_cast<std::uint32_t>(game[n] << 8 | (n + 1 < game.size() ? game[n + 1] : 0));
    e.ChecksumComputed = static_cast<std::uint16_t>(sum);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx", crc32(0, game.data(), static_cast<uInt>(game.size())));
    e.Crc32 = crc;
    e.Md5 = Digest(GCRY_MD_MD5, game);
    e.Sha1 = Digest(GCRY_MD_SHA1, game);
    return e;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

std::string Trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    return text;
}

// The cells of a line as a terminal shows them: a character each, so that a
// name byte shown as a glyph of several bytes takes one column.
std::vector<std::string> CellsOf(const std::string& line) {
    std::vector<std::string> cells;
    for (char c : line) {
        bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        if (continuation && !cells.empty())
            cells.back() += c;
        else
            cells.emplace_back(1, c);
    }
    return cells;
}

// Cells first to first + count - 1 of a line, as text.
std::string CellText(const std::vector<std::string>& cells, std::size_t first, std::size_t count) {
    std::string text;
    for (std::size_t k = first; k < first + count && k < cells.size(); k++) text += cells[k];
    return text;
}

// A text line: layout, size, surplus, verdict and CRC-32 in their columns.
bool TextLineFits(const std::vector<std::string>& cells, const std::string& layout, const Expected& e) {
    std::string surplus = e.SurplusMbit > 0 ? "+" + std::to_string(e.SurplusMbit)
                          : e.ActualMbit > e.FileMbit ? "short"
                                                      : "";
    std::string verdict = e.ChecksumStated == e.ChecksumComputed ? "good" : "bad";
    return Trimmed(CellText(cells, 0, 4)) == layout && Trimmed(CellText(cells, 4, 6)) == std::to_string(e.FileMbit) &&
           CellText(cells, 10, 7) == " Mbit  " && Trimmed(CellText(cells, 17, 5)) == surplus &&
           Trimmed(CellText(cells, 22, 8)) == verdict && CellText(cells, 30, 8) == e.Crc32 &&
           CellText(cells, 38, 2) == "  " && CellText(cells, 88, 2) == "  ";
}

bool JsonFits(const nlohmann::json& o, const Expected& e) {
    return o.value("size", -1LL) == e.Size && o.value("blocks", -1LL) == e.Blocks && o.value("tail", -1LL) == e.Tail &&
           o.value("file_mbit", -1LL) == e.FileMbit && o.value("actual_mbit", -1LL) == e.ActualMbit &&
           o.value("surplus_mbit", -1LL) == e.SurplusMbit && o.value("rom_start", -1LL) == e.RomStart &&
           o.value("rom_end", -1LL) == e.RomEnd && o.value("entry", -1LL) == e.Entry &&
           o.value("checksum_stated", "") == Hex4(e.ChecksumStated) &&
           o.value("checksum_computed", "") == Hex4(e.ChecksumComputed) &&
           o.contains("checksum_ok") && o["checksum_ok"] == (e.ChecksumStated == e.ChecksumComputed) &&
           o.value("crc32", "") == e.Crc32 && o.value("md5", "") == e.Md5 && o.value("sha1", "") == e.Sha1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    std::uint8_t choice = input.Byte();
    bool json = (choice & 1) != 0;
    std::size_t count = 1 + (choice >> 1) % 3;
    std::vector<Bytes> files;
    for (std::size_t k = 0; k + 1 < count; k++) {
        std::size_t length = static_cast<std::size_t>(input.Byte()) << 8;
        length |= input.Byte();
        std::string text = input.Text(length);
        files.emplace_back(text.begin(), text.end());
    }
    files.push_back(input.Rest());
    // The check of images: a file that would begin as an archive does (a
    // ZIP's "PK", a gzip's 0x1F 0x8B, ...) begins otherwise. The archive
    // readers have targets of their own.
    for (Bytes& file : files)
        if (!file.empty() && ArchiveKindOf(file.data(), file.size()) != ArchiveKind::None) file[0] ^= 0x80;

    std::string folder = fuzz::PathIn("collection");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directory(folder);
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < files.size(); k++) {
        paths.push_back(folder + "/" + std::to_string(k + 1) + ".img");
        fixture::WriteFile(paths.back(), files[k]);
    }

    std::vector<std::string> args{"--check"};
    if (json) args.push_back("--json");
    args.push_back(folder);
    fuzz::Outcome outcome = fuzz::Run(args, "");
    fuzz::CheckOutput(outcome);
    fuzz::Require(outcome.Status == 0 || outcome.Status == 1, "a check of files that are all there ended with 2");
    for (std::size_t k = 0; k < files.size(); k++)
        fuzz::Require(fuzz::Contents(paths[k]) == files[k], "the check changed a file");

    std::vector<std::string> lines = LinesOf(outcome.Output);
    fuzz::Require(lines.size() == files.size() + (json ? 0 : 1), "not one line a file and the totals");
    std::int64_t recognised = 0, unknown = 0, bytes = 0;
    for (std::size_t k = 0; k < files.size(); k++) {
        const std::string& line = lines[k];
        bytes += static_cast<std::int64_t>(files[k].size());
        std::string layout;
        if (json) {
            nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
            fuzz::Require(object.is_object(), "a line of --json is no JSON object");
            fuzz::Require(object.value("path", "") == paths[k], "a JSON object names another path");
            fuzz::Require(!object.contains("error"), "a file that is there could not be read");
            fuzz::Require(object.contains("layout"), "a JSON object without its layout");
            if (!object["layout"].is_null()) layout = object.value("layout", "?");
            if (layout.empty()) {
                fuzz::Require(object.value("size", -1LL) == static_cast<long long>(files[k].size()) &&
                                  object.contains("reason"),
                              "a file not recognised without its size and the reason");
                unknown++;
                continue;
            }
            recognised++;
            fuzz::Require(layout == "BIN" || layout == "SMD" || layout == "MGD2", "an object names no layout");
            fuzz::Require(JsonFits(object, Reference(files[k], layout)),
                          "the figures or sums differ from those of the game image");
        } else {
            std::vector<std::string> cells = CellsOf(line);
            fuzz::Require(cells.size() == BeforePath + paths[k].size() &&
                              CellText(cells, BeforePath, paths[k].size()) == paths[k],
                          "a line does not end with its path from column 91");
            fuzz::Require(!line.starts_with("could not be read: "), "a file that is there could not be read");
            if (line.starts_with("not recognised: ")) {
                unknown++;
                continue;
            }
            recognised++;
            layout = Trimmed(CellText(cells, 0, 4));
            fuzz::Require(layout == "BIN" || layout == "SMD" || layout == "MGD2", "a line names no layout");
            fuzz::Require(TextLineFits(cells, layout, Reference(files[k], layout)),
                          "the figures or the CRC-32 differ from those of the game image");
        }
        // An SMD file has an odd record count (a header record and blocks),
        // an MGD2 file an even one; a BIN either, but one of an odd count is
        // known by its header where a BIN keeps it alone.
        bool odd = files[k].size() / Record % 2 == 1;
        const char sega[] = {'S', 'E', 'G', 'A'};
        bool headerAt100 = files[k].size() >= 0x104 && std::equal(sega, sega + 4, files[k].begin() + 0x100);
        fuzz::Require(layout == "SMD" ? odd : layout == "MGD2" ? !odd : !odd || headerAt100,
                      "the layout does not go with the record count");
    }
    if (!json) {
        std::string totals = std::to_string(files.size()) + (files.size() == 1 ? " file: " : " files: ") +
                             std::to_string(recognised) + " recognised, " + std::to_string(unknown) +
                             " not recognised, 0 unreadable, " + std::to_string(bytes) + " bytes";
        fuzz::Require(lines.back() == totals, "the totals line does not count the lines");
    }
    fuzz::Require(outcome.Status == (unknown > 0 ? 1 : 0), "the status does not follow the lines");
    return 0;
}
