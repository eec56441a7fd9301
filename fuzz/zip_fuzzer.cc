// The ZIP reader on any bytes: the input is the archive itself. Every run is
// checked for: no crash and no sanitizer report, and memory that does not
// grow with what the archive states (libFuzzer's limit); a directory read
// only when its entries lie inside the file, after their local headers,
// without sharing a byte; reasons that name the archive or the entry; and
// an entry's stream that ends as whole only with exactly its stated length
// and CRC-32, a stored entry's bytes being the file's own. Every entry is
// read twice side by side, as an MGD2 entry's lanes are, and both streams
// must agree.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "image/archive.h"
#include "image/zip.h"

namespace {

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

void CheckDirectory(const ZipArchive& archive, std::uint64_t length) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const ZipEntry& entry : archive.Entries) {
        fuzz::Require(entry.HeaderOffset + 30 <= entry.DataOffset, "data before the end of its local header");
        fuzz::Require(entry.DataOffset + entry.PackedSize <= entry.End, "a span shorter than its data");
        fuzz::Require(entry.End <= length, "an entry's span beyond the file");
        fuzz::Require(entry.Method != 8 || entry.Outcome != ArchiveOutcome::Read ||
                          entry.Size / MostDeflateRatio <= entry.PackedSize,
                      "more stated than deflate makes");
        fuzz::Require(entry.Outcome == ArchiveOutcome::Read ||
                          (StartsWith(entry.NotRead, "ZIP entry ") && entry.NotRead.ends_with(" is not read")),
                      "an entry not read without its reason");
        spans.emplace_back(entry.HeaderOffset, entry.End);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t k = 1; k < spans.size(); k++)
        fuzz::Require(spans[k - 1].second <= spans[k].first, "two entries overlap");
    fuzz::Require(archive.Entries.size() <= length / 46, "more entries than the file could hold");
}

// Reads entry index through two streams, the second a piece of step bytes
// behind the first, checking what each delivers.
void CheckEntry(const ZipArchive& archive, std::size_t index, const fuzz::Bytes& file, std::size_t step) {
    const ZipEntry& entry = archive.Entries[index];
    EntryStream first, second;
    OpenZipEntry(archive, index, first);
    OpenZipEntry(archive, index, second);
    std::vector<std::uint8_t> one(step), two(step);
    std::uint32_t crc = 0;
    std::uint64_t delivered = 0;
    while (first.State == StreamState::Going) {
        std::size_t got = ReadEntry(first, one.data(), step);
        std::size_t again = ReadEntry(second, two.data(), step);
        fuzz::Require(got == again && std::equal(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(got), two.begin()),
                      "two streams of one entry differ");
        fuzz::Require(first.State == StreamState::Going ? got == step : got <= step, "a going stream delivered less");
        if (entry.Method == 0)
            fuzz::Require(std::equal(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(got),
                                     file.begin() + static_cast<std::ptrdiff_t>(entry.DataOffset + delivered)),
                          "a stored entry's bytes are not the file's");
        crc = static_cast<std::uint32_t>(crc32_z(crc, one.data(), got));
        delivered += got;
        fuzz::Require(delivered <= entry.Size, "more delivered than stated");
    }
    fuzz::Require(first.State == second.State && first.Reason == second.Reason, "two streams ended apart");
    if (first.State == StreamState::Ended)
        fuzz::Require(delivered == entry.Size && crc == entry.Crc, "whole without its length and CRC-32");
    else
        fuzz::Require(StartsWith(first.Reason, "ZIP entry " + entry.Name + ": "), "damage without its reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::PathIn("archive.zip");
    fuzz::Bytes file(data, data + size);
    fixture::WriteFile(path, file);
    RecordFile zip;
    AssignPath(zip, path.c_str());
    fuzz::Require(OpenExisting(zip) == 0, "the archive does not open");
    ZipArchive archive;
    std::string reason;
    ArchiveOutcome outcome = ReadZipDirectory(zip, archive, reason);
    if (outcome == ArchiveOutcome::Read) {
        CheckDirectory(archive, size);
        // The piece's length from the input's last byte: one byte to 64 KiB.
        std::size_t step = size > 0 ? std::size_t{1} << (data[size - 1] % 17) : 1;
        for (std::size_t k = 0; k < archive.Entries.size(); k++)
            if (archive.Entries[k].Outcome == ArchiveOutcome::Read) CheckEntry(archive, k, file, step);
    } else {
        fuzz::Require(StartsWith(reason, "ZIP archive: ") || StartsWith(reason, "ZIP entry "),
                      "an archive not read without its reason");
    }
    CloseFile(zip);
    return 0;
}
