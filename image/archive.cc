// An archive's kind by its first bytes, and the streams of its entries: the
// packed bytes come from the file a buffer at a time and zlib inflates them
// straight into the caller's buffer. A ZIP entry's stream is held to the
// length and CRC-32 its header states: it delivers no byte beyond the
// stated length, and at that length it asks zlib whether the deflated data
// ends there too. A gzip stream runs through its members one after another;
// zlib checks each member's CRC-32 and length itself.
#include "image/archive.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t MostOut = std::size_t{1} << 30;  // the most one call of zlib's takes

bool Starts(const std::uint8_t* first, std::size_t size, const char* signature, std::size_t length) {
    return size >= length && std::memcmp(first, signature, length) == 0;
}

// Ends the stream as damaged: why, after what it is.
void Damage(EntryStream& stream, const std::string& why) {
    if (stream.State != StreamState::Going) return;
    stream.State = StreamState::Damaged;
    if (stream.Gzip)
        stream.Reason = "gzip member " + std::to_string(stream.Member) + ": " + why;
    else
        stream.Reason = stream.Label + ": " + why;
}

// Moves the packed bytes not yet inflated to the front of the input and
// reads more after them, as far as the packed bytes go. False when no more
// came.
bool FillInput(EntryStream& stream) {
    z_stream& z = stream.Inflater;
    std::size_t left = z.avail_in;
    if (left > 0 && z.next_in != stream.Input) std::memmove(stream.Input, z.next_in, left);
    std::int64_t room = static_cast<std::int64_t>(StreamInputSize - left);
    std::int64_t want = std::min(room, stream.PackedEnd - stream.Next);
    std::size_t got = 0;
    if (want > 0)
        got = ReadBytesUpTo(*stream.File, stream.Next, stream.Input + left, static_cast<std::size_t>(want));
    // A file shorter than its directory said when it was read: its packed
    // bytes end where the file does.
    if (static_cast<std::int64_t>(got) < want) stream.PackedEnd = stream.Next + static_cast<std::int64_t>(got);
    stream.Next += static_cast<std::int64_t>(got);
    z.next_in = stream.Input;
    z.avail_in = static_cast<uInt>(left + got);
    return got > 0;
}

void Count(EntryStream& stream, const std::uint8_t* bytes, std::size_t made) {
    stream.Crc = static_cast<std::uint32_t>(crc32_z(stream.Crc, bytes, made));
    stream.Produced += made;
}

// The ZIP entry's deflated data has ended: its packed bytes end with it and
// its CRC-32 is the stated one, or it is damaged.
void EndZipEntry(EntryStream& stream) {
    if (stream.Inflater.avail_in > 0 || stream.Next < stream.PackedEnd)
        Damage(stream, "its deflated data ends before its packed size");
    else if (stream.Crc != stream.StatedCrc)
        Damage(stream, "CRC-32 does not match");
    else
        stream.State = StreamState::Ended;
}

void DamageByZlib(EntryStream& stream, int result) {
    const char* message = stream.Inflater.msg != nullptr ? stream.Inflater.msg : "unknown";
    if (result == Z_MEM_ERROR) Damage(stream, "no memory to inflate it");
    else if (stream.Gzip && std::strcmp(message, "incorrect data check") == 0)
        Damage(stream, "CRC-32 does not match");
    else if (stream.Gzip && std::strcmp(message, "incorrect length check") == 0)
        Damage(stream, "length does not match");
    else Damage(stream, std::string("its data is damaged (") + message + ")");
}

// One call of inflate into room bytes at out, after topping up the input
// when it is empty: zlib's result, and made the bytes it put out.
int InflateSome(EntryStream& stream, std::uint8_t* out, std::size_t room, std::size_t& made) {
    z_stream& z = stream.Inflater;
    if (z.avail_in == 0) FillInput(stream);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(std::min(room, MostOut));
    uInt before = z.avail_out;
    int result = inflate(&z, Z_NO_FLUSH);
    made = before - z.avail_out;
    return result;
}

// All the stated bytes are delivered: the deflated data must end here.
void FinishZipEntry(EntryStream& stream) {
    std::uint8_t probe[1];
    for (;;) {
        std::size_t made = 0;
        int result = InflateSome(stream, probe, sizeof probe, made);
        if (made > 0) return Damage(stream, "holds more bytes than its header states");
        if (result == Z_STREAM_END) return EndZipEntry(stream);
        if (result == Z_BUF_ERROR) return Damage(stream, "its data is cut off");
        if (result != Z_OK) return DamageByZlib(stream, result);
    }
}

std::size_t ReadZipDeflated(EntryStream& stream, std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size && stream.State == StreamState::Going) {
        std::uint64_t left = stream.StatedSize - stream.Produced;
        if (left == 0) {
            FinishZipEntry(stream);
            break;
        }
        std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, left));
        std::size_t made = 0;
        int result = InflateSome(stream, into + done, room, made);
        Count(stream, into + done, made);
        done += made;
        if (result == Z_STREAM_END) {
            if (stream.Produced < stream.StatedSize)
                Damage(stream, "holds fewer bytes than its header states");
            else
                EndZipEntry(stream);
        } else if (result == Z_BUF_ERROR) {
            Damage(stream, "its data is cut off");
        } else if (result != Z_OK) {
            DamageByZlib(stream, result);
        }
    }
    return done;
}

std::size_t ReadZipStored(EntryStream& stream, std::uint8_t* into, std::size_t size) {
    std::uint64_t left = stream.StatedSize - stream.Produced;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    std::int64_t available = std::max<std::int64_t>(0, stream.PackedEnd - stream.Next);
    std::size_t asked = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(want), available));
    std::size_t got = asked > 0 ? ReadBytesUpTo(*stream.File, stream.Next, into, asked) : 0;
    stream.Next += static_cast<std::int64_t>(got);
    Count(stream, into, got);
    if (got < want) Damage(stream, "its data is cut off");
    else if (stream.Produced == stream.StatedSize) EndZipEntry(stream);
    return got;
}

// The gzip member has ended: another follows, or the file ends here. False
// when the stream is no longer going.
bool NextMember(EntryStream& stream) {
    z_stream& z = stream.Inflater;
    while (z.avail_in < 2 && FillInput(stream)) {
    }
    if (z.avail_in == 0) {
        stream.State = StreamState::Ended;
        return false;
    }
    if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b) {
        Damage(stream, "the bytes after it are no gzip member");
        return false;
    }
    inflateReset(&z);
    stream.Member++;
    return true;
}

std::size_t ReadGzip(EntryStream& stream, std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size && stream.State == StreamState::Going) {
        std::size_t made = 0;
        int result = InflateSome(stream, into + done, size - done, made);
        stream.Produced += made;
        done += made;
        if (result == Z_STREAM_END) NextMember(stream);
        else if (result == Z_BUF_ERROR) Damage(stream, "cut off");
        else if (result != Z_OK) DamageByZlib(stream, result);
    }
    return done;
}

}  // namespace

ArchiveKind ArchiveKindOf(const std::uint8_t* first, std::size_t size) {
    // A ZIP archive starts with its first local header, or, empty, with its
    // end record; a split archive's marker may come before the first header.
    if (Starts(first, size, "PK\x03\x04", 4) || Starts(first, size, "PK\x05\x06", 4) ||
        Starts(first, size, "PK\x07\x08PK\x03\x04", 8))
        return ArchiveKind::Zip;
    if (Starts(first, size, "\x1f\x8b", 2)) return ArchiveKind::Gzip;
    if (Starts(first, size, "7z\xbc\xaf\x27\x1c", 6)) return ArchiveKind::SevenZip;
    if (Starts(first, size, "Rar!\x1a\x07", 6)) return ArchiveKind::Rar;
    if (Starts(first, size, "\xfd" "7zXZ\x00", 6)) return ArchiveKind::Xz;
    if (Starts(first, size, "\x28\xb5\x2f\xfd", 4)) return ArchiveKind::Zstd;
    return ArchiveKind::None;
}

const char* NotReadReason(ArchiveKind kind) {
    switch (kind) {
    case ArchiveKind::SevenZip: return "7z archive: not read";
    case ArchiveKind::Rar: return "RAR archive: not read";
    case ArchiveKind::Xz: return "xz file: not read";
    case ArchiveKind::Zstd: return "zstd file: not read";
    default: return nullptr;
    }
}

EntryStream::~EntryStream() { CloseEntry(*this); }

void StartStream(EntryStream& stream, RecordFile& file, std::int64_t first, std::int64_t end,
                 const std::string& label) {
    CloseEntry(stream);
    stream.File = &file;
    stream.Label = label;
    stream.Gzip = false;
    stream.Stored = false;
    stream.Next = first;
    stream.PackedEnd = end;
    stream.Produced = 0;
    stream.StatedSize = 0;
    stream.StatedCrc = 0;
    stream.Crc = 0;
    stream.Member = 1;
    stream.State = StreamState::Going;
    stream.Reason.clear();
    stream.Inflater = z_stream{};
}

bool StartInflating(EntryStream& stream, int windowBits) {
    if (inflateInit2(&stream.Inflater, windowBits) != Z_OK) {
        Damage(stream, "no memory to inflate it");
        return false;
    }
    stream.Inflating = true;
    return true;
}

std::size_t ReadEntry(EntryStream& stream, std::uint8_t* into, std::size_t size) {
    if (stream.State != StreamState::Going) return 0;
    if (stream.Gzip) return ReadGzip(stream, into, size);
    if (stream.Stored) return ReadZipStored(stream, into, size);
    return ReadZipDeflated(stream, into, size);
}

bool SkipEntry(EntryStream& stream, std::uint64_t bytes) {
    std::uint8_t scratch[16384];
    while (bytes > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sizeof scratch));
        std::size_t got = ReadEntry(stream, scratch, want);
        bytes -= got;
        if (got < want) return false;
    }
    return true;
}

bool MeasureEntry(EntryStream& stream, std::uint64_t& length) {
    std::uint8_t scratch[16384];
    while (stream.State == StreamState::Going) ReadEntry(stream, scratch, sizeof scratch);
    length = stream.Produced;
    return stream.State == StreamState::Ended;
}

void CloseEntry(EntryStream& stream) {
    if (stream.Inflating) inflateEnd(&stream.Inflater);
    stream.Inflating = false;
}
