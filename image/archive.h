// Archives that hold images: a ZIP archive, whose every entry is an image of
// its own, and a gzip file, whose members one after another are one image.
// An archive is known by its first bytes alone, and an entry is read as a
// stream into the caller's buffer, inflated by zlib a buffer at a time, so
// the memory an entry takes is that of one stream whatever its length. Two
// streams of one entry are independent: the two lanes of an MGD2 entry are
// read by inflating the entry twice, one stream for each half.
//
// Nothing an archive states is believed beyond the bytes that are there: an
// entry's CRC-32 and length are checked as it is inflated, and the stream
// ends as damaged, with its reason, on the first thing that does not agree.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/record_file.h"

// What a file's first bytes say it is.
enum class ArchiveKind {
    None,      // no archive: an image, or nothing known
    Zip,
    Gzip,
    SevenZip,  // known, and named, but not read
    Rar,
    Xz,
    Zstd,
};

// The most first bytes ArchiveKindOf looks at.
constexpr std::size_t ArchiveSignatureSize = 8;

// The kind of archive whose first size bytes (fewer only for a shorter
// file) are first.
ArchiveKind ArchiveKindOf(const std::uint8_t* first, std::size_t size);

// For a kind that is known but not read, its line's reason ("7z archive:
// not read"); nullptr for None, Zip and Gzip.
const char* NotReadReason(ArchiveKind kind);

// What became of an archive or an entry: read, known but not read (a
// method or a kind zlib has no code for, encryption: the file is not
// recognised), or damaged (unreadable).
enum class ArchiveOutcome { Read, NotRead, Damaged };

// Where a stream stands.
enum class StreamState {
    Going,    // more bytes to come
    Ended,    // every byte delivered, and its length and CRC-32 agree
    Damaged,  // Reason says why; what was delivered is not the entry
};

constexpr std::size_t StreamInputSize = 65536;  // packed bytes read from the file at a time

// One stream of an entry's bytes (a ZIP entry, or a gzip file's members).
// It is opened by OpenZipEntry (image/zip.h) or OpenGzip (image/gzip.h),
// holds zlib's state, which points back at it, and so stays where it was
// opened until it is closed.
struct EntryStream {
    EntryStream() = default;
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;
    ~EntryStream();

    RecordFile* File = nullptr;
    std::string Label;                 // "ZIP entry NAME" or "gzip file", for the reasons
    bool Gzip = false;                 // members with their own header and trailer
    bool Stored = false;               // a ZIP entry's bytes as they are, not deflated
    std::int64_t Next = 0;             // the file's next packed byte
    std::int64_t PackedEnd = 0;        // where the packed bytes end
    std::uint64_t Produced = 0;        // bytes delivered so far
    std::uint64_t StatedSize = 0;      // a ZIP entry's length, as its header states
    std::uint32_t StatedCrc = 0;       // and its CRC-32
    std::uint32_t Crc = 0;             // of the bytes delivered (a ZIP entry's)
    int Member = 1;                    // the gzip member being inflated, from 1
    bool Inflating = false;            // Inflater is initialised
    StreamState State = StreamState::Going;
    std::string Reason;                // why it is damaged
    z_stream Inflater{};
    std::uint8_t Input[StreamInputSize];
};

// Delivers up to size bytes of the stream into into and returns how many:
// size unless the entry ended (State Ended) or turned out damaged (State
// Damaged, with Reason) on the way. Once it is no longer Going, it delivers
// nothing more.
std::size_t ReadEntry(EntryStream& stream, std::uint8_t* into, std::size_t size);

// Passes over bytes bytes of the stream (the first lane of an MGD2 entry),
// as ReadEntry would deliver them; true when they were all there.
bool SkipEntry(EntryStream& stream, std::uint64_t bytes);

// Reads the stream to its end and gives its length: true, with length, when
// it ended as it should; false when it is damaged (State and Reason tell).
// A gzip file tells its length only this way.
bool MeasureEntry(EntryStream& stream, std::uint64_t& length);

// Lets go of zlib's state; the destructor does so too.
void CloseEntry(EntryStream& stream);

// Starts stream on file for StartInflating's callers: the packed bytes from
// first to end, label for its reasons.
void StartStream(EntryStream& stream, RecordFile& file, std::int64_t first, std::int64_t end,
                 const std::string& label);

// Starts zlib's inflate for the stream: raw deflate (a ZIP entry) or gzip
// members (windowBits as inflateInit2 takes them). False, with the stream
// damaged, when zlib cannot start.
bool StartInflating(EntryStream& stream, int windowBits);
