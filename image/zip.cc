// The ZIP directory read from the end: the end record is the last one whose
// comment reaches the file's end exactly; a ZIP64 locator right before it
// points to the ZIP64 end record, which then holds the counts and offsets.
// The central directory must end where the end record (or the ZIP64 end
// record) begins, hold exactly the entries it states and no byte more, and
// each entry's local header must say what the directory says. Only then is
// an entry's data where it is said to be, and each entry's span, from its
// local header to the end of its data descriptor, is its own: two spans
// that overlap are the known way to make a small archive inflate to
// gigabytes.
#include "image/zip.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t EndRecordSize = 22;
// The comment length is a 16-bit field, so the end record starts within the file's last 22 + 65535
// = 65557 bytes; ReadEnd looks no further back than that.
constexpr std::size_t MostCommentSize = 65535;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t Zip64EndSize = 56;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t DescriptorSignature = 0x08074b50;
constexpr std::uint16_t Zip64Tag = 0x0001;
// Max32 and Max16 are the values a header field holds when its true value was moved to the ZIP64
// extra field; ReadCentralHeader and CheckLocalHeader compare against them to decide what to look
// for there.
constexpr std::uint32_t Max32 = 0xffffffff;
constexpr std::uint16_t Max16 = 0xffff;
constexpr std::uint16_t EncryptedFlag = 0x0001;
constexpr std::uint16_t DescriptorFlag = 0x0008;
constexpr std::uint16_t Utf8Flag = 0x0800;

// ZIP numbers are little-endian. Putting them together byte by byte works on any host byte order
// and at any alignment, which matters because the fields sit at odd places in byte buffers.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
    // Each byte is widened to 32 bits unsigned before its shift; as a plain int, a top byte of
    // 0x80 or more shifted by 24 would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t U64(const std::uint8_t* p) { return U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32; }

// Reads size bytes at offset into into; false when the file holds fewer.
bool ReadExactly(RecordFile& file, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
    // The offset becomes signed here, so callers first hold an offset taken from the archive
    // against a position already known to lie in the file. A short read counts as a failure, and
    // the buffer may then be partly filled.
    return ReadBytesUpTo(file, static_cast<std::int64_t>(offset), into, size) == size;
}

// What the end record, or the ZIP64 end record, states.
struct EndRecord {
    // Held in 64 bits whichever record they come from, so that the checks after the reading are
    // the same for plain and ZIP64 archives.
    std::uint64_t Entries = 0;
    std::uint64_t DirectorySize = 0;
    std::uint64_t DirectoryOffset = 0;
    std::uint64_t DirectoryEnd = 0;  // where the end record that follows it begins
};

// Sets the reason and gives back the outcome in one expression, so that a failed check is a single
// return statement.
ArchiveOutcome Damaged(std::string& reason, const std::string& why) {
    reason = why;
    return ArchiveOutcome::Damaged;
}

// The ZIP64 end record that the locator at locator points to, into end.
ArchiveOutcome ReadZip64End(RecordFile& file, std::uint64_t locator, const std::uint8_t* found,
                            EndRecord& end, bool& severalDisks, std::string& reason) {
    // The offset comes from the archive, so it is compared before it is used: at must not pass the
    // locator, which keeps the subtraction from wrapping, and at least 56 bytes must lie between
    // them.
    std::uint64_t at = U64(found + 8);
    if (at > locator || locator - at < Zip64EndSize)
        return Damaged(reason, "ZIP archive: its ZIP64 end record lies outside the archive");
    std::uint8_t record[Zip64EndSize];
    if (!ReadExactly(file, at, record, sizeof record) || U32(record) != Zip64EndSignature)
        return Damaged(reason, "ZIP archive: no ZIP64 end record where its locator says");
    // The size field leaves out the signature and itself, 4 + 8 = 12 bytes. A record of the least
    // size, 56 bytes, states 44; a longer one, with extensible data, passes as long as it ends
    // exactly at the locator.
    if (U64(record + 4) != locator - at - 12)
        return Damaged(reason, "ZIP archive: its ZIP64 end record does not end where its locator begins");
    // Replaces the caller's answer instead of adding to it: in a ZIP64 archive the 16-bit disk
    // fields and counts of the plain end record may be mere fillers. Differing counts for this
    // disk and for all disks also mean a split archive.
    severalDisks = U32(found + 16) > 1 || U32(record + 16) != 0 || U32(record + 20) != 0 ||
                   U64(record + 24) != U64(record + 32);
    end.Entries = U64(record + 32);
    end.DirectorySize = U64(record + 40);
    end.DirectoryOffset = U64(record + 48);
    // Moves the directory's end from the plain end record to this one, since the directory is
    // followed by the ZIP64 end record when there is one.
    end.DirectoryEnd = at;
    return ArchiveOutcome::Read;
}

// Finds the end record in the file's last bytes and what it (or the ZIP64
// end record) states, and the archive's comment.
ArchiveOutcome ReadEnd(RecordFile& file, std::uint64_t length, EndRecord& end, std::string& comment,
                       std::string& reason) {
    // A file shorter than 65557 bytes is read whole, so length - tail is then 0 and cannot wrap.
    std::size_t tail = static_cast<std::size_t>(
        std::min<std::uint64_t>(length, EndRecordSize + MostCommentSize));
    std::vector<std::uint8_t> last(tail);
    if (!ReadExactly(file, length - tail, last.data(), tail))
        return Damaged(reason, "ZIP archive: the file ended while it was read");
    bool signature = false;
    // Stands for nothing found: a real match lies at tail - 22 or before, so tail itself is never
    // a match.
    std::size_t found = tail;
    // Runs backwards from the last place where a whole end record fits. The decrement comes before
    // the body, so with a tail of 22 bytes i starts at 1 and the body sees 0; with fewer than 22
    // bytes the loop does not run at all.
    for (std::size_t i = tail >= EndRecordSize ? tail - EndRecordSize + 1 : 0; i-- > 0;) {
        if (U32(&last[i]) != EndSignature) continue;
        signature = true;
        // The signature's four bytes may also turn up inside a comment, so a match counts when its
        // own comment length leads exactly to the end. With a tail of 100 and i = 70, the length
        // must be 100 - 70 - 22 = 8. A match that fails is remembered in signature, for a more
        // exact reason, and the search goes on.
        if (i + EndRecordSize + U16(&last[i + 20]) == tail) {
            found = i;
            break;
        }
    }
    if (found == tail)
        return Damaged(reason, signature ? "ZIP archive: its end record's comment does not end where the file does"
                                         : "ZIP archive: no end record of its directory");
    const std::uint8_t* record = &last[found];
    // Turns the index within the tail into an offset in the file, which the locator and directory
    // checks below work with.
    std::uint64_t at = length - tail + found;
    comment = Cp437ToUtf8(std::string(reinterpret_cast<const char*>(record + EndRecordSize), U16(record + 20)));
    bool severalDisks = U16(record + 4) != 0 || U16(record + 6) != 0 || U16(record + 8) != U16(record + 10);
    end.Entries = U16(record + 10);
    end.DirectorySize = U32(record + 12);
    end.DirectoryOffset = U32(record + 16);
    end.DirectoryEnd = at;
    // The locator has a fixed size and no pointer leads to it, so it is looked for in the 20 bytes
    // just before the end record. Where another signature stands there, the plain record's values
    // stay as they are.
    if (at >= Zip64LocatorSize) {
        std::uint8_t locator[Zip64LocatorSize];
        if (ReadExactly(file, at - Zip64LocatorSize, locator, sizeof locator) &&
            U32(locator) == Zip64LocatorSignature) {
            ArchiveOutcome outcome = ReadZip64End(file, at - Zip64LocatorSize, locator, end, severalDisks, reason);
            if (outcome != ArchiveOutcome::Read) return outcome;
        }
    }
    // Judged after the ZIP64 record has had its say, and before the offsets are checked, because
    // on a split archive those offsets may count from another disk and would be reported as
    // damage.
    if (severalDisks) {
        reason = "ZIP archive: spans several disks: not read";
        return ArchiveOutcome::NotRead;
    }
    // The first comparison keeps the subtraction from wrapping. Once both hold, ReadCentralHeader
    // can rely on the directory's start not lying past its end.
    if (end.DirectoryOffset > end.DirectoryEnd || end.DirectoryEnd - end.DirectoryOffset != end.DirectorySize)
        return Damaged(reason, "ZIP archive: its directory does not end where its end record says");
    // Each entry takes at least 46 bytes of directory, so 100 bytes can hold two at most. This
    // stops a count of billions before the loop over the entries starts.
    if (end.Entries > end.DirectorySize / CentralHeaderSize)
        return Damaged(reason, "ZIP archive: states " + std::to_string(end.Entries) +
                                   " entries, more than its directory of " +
                                   std::to_string(end.DirectorySize) + " bytes can hold");
    return ArchiveOutcome::Read;
}

// The values of the ZIP64 extra field in extra that the header left at
// their largest (wanted), in the format's order: length, packed length,
// offset, disk. False when a wanted one is not there.
struct Zip64Wanted {
    // One flag for each value the extra field may hold. A flag that is not set means that the
    // field has no slot for that value, not an empty slot.
    bool Size = false, Packed = false, Offset = false, Disk = false;
    bool Any() const { return Size || Packed || Offset || Disk; }
};
bool ReadZip64Extra(const std::uint8_t* extra, std::size_t length, Zip64Wanted wanted, std::uint64_t& size,
                    std::uint64_t& packed, std::uint64_t& offset, std::uint32_t& disk) {
    for (std::size_t i = 0; i + 4 <= length;) {
        std::uint16_t tag = U16(extra + i), fieldLength = U16(extra + i + 2);
        // A field that claims more bytes than are left makes the whole extra area unreadable, even
        // when no ZIP64 value is wanted. One to three bytes left over at the end are too few for a
        // tag and a length and are passed over.
        if (i + 4 + fieldLength > length) return false;
        if (tag == Zip64Tag) {
            const std::uint8_t* field = extra + i + 4;
            std::size_t used = 0;
            // Takes the next value if it is wanted and moves on by its width. An unwanted value
            // uses no bytes: with just the offset wanted, it is read from the field's first 8
            // bytes.
            auto take = [&](bool want, std::size_t width, auto& value) {
                if (!want) return true;
                if (used + width > fieldLength) return false;
                value = width == 8 ? U64(field + used) : U32(field + used);
                used += width;
                return true;
            };
            // The order of the calls is the order of the values in the field, and && keeps it;
            // swapping two would read one value as another. The first ZIP64 field settles the
            // matter, and bytes left in it are ignored.
            return take(wanted.Size, 8, size) && take(wanted.Packed, 8, packed) &&
                   take(wanted.Offset, 8, offset) && take(wanted.Disk, 4, disk);
        }
        i += 4 + fieldLength;
    }
    // No ZIP64 field was met, which is fine as long as no header value was left at its largest.
    return !wanted.Any();
}

std::string EntryLabel(const ZipEntry& entry) { return "ZIP entry " + entry.Name; }

// The directory's header at at (before end) into entry, and where the next
// begins; number counts the entries from 1, for the reasons.
ArchiveOutcome ReadCentralHeader(RecordFile& file, std::uint64_t& at, std::uint64_t end, std::uint64_t number,
                                 ZipEntry& entry, std::string& reason) {
    std::string cut = "ZIP archive: its directory ends inside entry " + std::to_string(number);
    std::uint8_t header[CentralHeaderSize];
    // Depends on at never passing end: the caller starts with a checked offset, and the check of
    // the variable part below keeps at from stepping beyond end.
    if (end - at < CentralHeaderSize) return Damaged(reason, cut);
    if (!ReadExactly(file, at, header, sizeof header))
        return Damaged(reason, "ZIP archive: the file ended while it was read");
    if (U32(header) != CentralSignature)
        return Damaged(reason, "ZIP archive: directory entry " + std::to_string(number) + " has no signature");
    std::size_t nameLength = U16(header + 28), extraLength = U16(header + 30), commentLength = U16(header + 32);
    // The three lengths are 16-bit values added up as std::size_t, so the sum cannot overflow. The
    // entry's comment is counted here and in the step to the next header, but is not read.
    if (end - at - CentralHeaderSize < nameLength + extraLength + commentLength) return Damaged(reason, cut);
    std::vector<std::uint8_t> variable(nameLength + extraLength);
    if (!ReadExactly(file, at + CentralHeaderSize, variable.data(), variable.size()))
        return Damaged(reason, "ZIP archive: the file ended while it was read");
    // Moved on before the entry is judged, so an entry that is merely not readable still leaves at
    // on the next header.
    at += CentralHeaderSize + nameLength + extraLength + commentLength;

    entry.Flags = U16(header + 8);
    entry.Method = U16(header + 10);
    entry.Crc = U32(header + 16);
    entry.PackedSize = U32(header + 20);
    entry.Size = U32(header + 24);
    entry.HeaderOffset = U32(header + 42);
    std::uint32_t disk = U16(header + 34);
    // The raw bytes are kept beside the decoded name, because CheckLocalHeader compares them with
    // the local header byte for byte.
    entry.StoredName.assign(reinterpret_cast<const char*>(variable.data()), nameLength);
    if (entry.Flags & Utf8Flag) {
        entry.Name = entry.StoredName;
        // The flag is the archive's claim, so the bytes are tested; a name that fails the test is
        // kept as it is, with NameIsUtf8 false.
        entry.NameIsUtf8 = IsUtf8(entry.Name);
    } else {
        entry.Name = Cp437ToUtf8(entry.StoredName);
    }
    entry.IsFolder = !entry.StoredName.empty() && entry.StoredName.back() == '/';

    // The flags are worked out from the 32-bit values before the call, which then writes the
    // 64-bit ones over them.
    Zip64Wanted wanted{entry.Size == Max32, entry.PackedSize == Max32, entry.HeaderOffset == Max32, disk == Max16};
    if (!ReadZip64Extra(variable.data() + nameLength, extraLength, wanted, entry.Size, entry.PackedSize,
                        entry.HeaderOffset, disk))
        return Damaged(reason, EntryLabel(entry) + ": its ZIP64 sizes are missing");
    if (disk != 0) {
        reason = "ZIP archive: spans several disks: not read";
        return ArchiveOutcome::NotRead;
    }
    // From here on an entry may be marked NotRead while the function still returns Read, so that
    // one encrypted or oddly packed entry does not keep the others from being listed. The size
    // checks are reached just by entries that can be unpacked.
    if (entry.Flags & EncryptedFlag) {
        entry.Outcome = ArchiveOutcome::NotRead;
        entry.NotRead = EntryLabel(entry) + ": encryption is not read";
    } else if (entry.Method != 0 && entry.Method != 8) {
        const char* name = ZipMethodName(entry.Method);
        entry.Outcome = ArchiveOutcome::NotRead;
        entry.NotRead = EntryLabel(entry) + ": compression method " + std::to_string(entry.Method) +
                        (name != nullptr ? std::string(" (") + name + ")" : std::string()) + " is not read";
    } else if (entry.Method == 0 && entry.Size != entry.PackedSize) {
        return Damaged(reason, EntryLabel(entry) + ": stored, but its two lengths differ");
    } else if (entry.Method == 8 && entry.Size / MostDeflateRatio > entry.PackedSize) {
        return Damaged(reason, EntryLabel(entry) + ": states " + std::to_string(entry.Size) +
                                   " bytes, more than its " + std::to_string(entry.PackedSize) +
                                   " packed bytes can hold");
    }
    return ArchiveOutcome::Read;
}

// The data descriptor after the entry's data (flag bit 3) must state what
// the directory states; its length, with or without its signature and in
// either width of sizes, is added to the entry's span.
ArchiveOutcome CheckDescriptor(RecordFile& file, ZipEntry& entry, std::uint64_t directory, std::string& reason) {
    // Room for the longest form: signature 4, CRC 4 and two sizes of 8 bytes. The caller has set
    // entry.End to the end of the data, at or before the directory, so the subtraction below
    // cannot wrap.
    std::uint8_t bytes[24] = {};
    std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, directory - entry.End));
    if (!ReadExactly(file, entry.End, bytes, have))
        return Damaged(reason, "ZIP archive: the file ended while it was read");
    std::size_t start = have >= 4 && U32(bytes) == DescriptorSignature ? 4 : 0;
    // Nothing in the descriptor tells the width of its sizes, so both are tried and the one that
    // agrees with the directory is taken. With a signature and 4-byte sizes the length is 4 + 4 +
    // 2 * 4 = 16; with 8-byte sizes it is 24.
    for (std::size_t width : {std::size_t{4}, std::size_t{8}}) {
        std::size_t length = start + 4 + 2 * width;
        if (length > have) continue;
        const std::uint8_t* p = bytes + start;
        std::uint64_t packed = width == 8 ? U64(p + 4) : U32(p + 4);
        std::uint64_t size = width == 8 ? U64(p + 4 + width) : U32(p + 4 + width);
        if (U32(p) == entry.Crc && packed == entry.PackedSize && size == entry.Size) {
            entry.End += length;
            return ArchiveOutcome::Read;
        }
    }
    // Fewer than 12 bytes after the signature, if any, cannot hold even the short form, so the
    // descriptor would run into the directory; otherwise it was there in full but stated something
    // else.
    if (have < start + 12) return Damaged(reason, EntryLabel(entry) + ": its data lies outside the archive");
    return Damaged(reason, EntryLabel(entry) + ": its data descriptor disagrees with the directory");
}

// The entry's local header, before the directory at directory, must be
// where the directory says and say what it says; sets where its data lies.
ArchiveOutcome CheckLocalHeader(RecordFile& file, ZipEntry& entry, std::uint64_t directory, std::string& reason) {
    std::string outside = EntryLabel(entry) + ": its data lies outside the archive";
    std::string disagrees = EntryLabel(entry) + ": its local header disagrees with the directory";
    if (entry.HeaderOffset > directory || directory - entry.HeaderOffset < LocalHeaderSize)
        return Damaged(reason, outside);
    std::uint8_t header[LocalHeaderSize];
    if (!ReadExactly(file, entry.HeaderOffset, header, sizeof header) || U32(header) != LocalSignature)
        return Damaged(reason, EntryLabel(entry) + ": no local header where the directory says");
    std::size_t nameLength = U16(header + 26), extraLength = U16(header + 28);
    // The check above has left at least 30 bytes, so this subtraction cannot wrap; once it passes,
    // DataOffset lies at or before the directory.
    if (directory - entry.HeaderOffset - LocalHeaderSize < nameLength + extraLength) return Damaged(reason, outside);
    std::vector<std::uint8_t> variable(nameLength + extraLength);
    if (!ReadExactly(file, entry.HeaderOffset + LocalHeaderSize, variable.data(), variable.size()))
        return Damaged(reason, "ZIP archive: the file ended while it was read");
    // Just the flags that change how the entry is read or named must agree; differences in other
    // bits are let through.
    constexpr std::uint16_t compared = EncryptedFlag | DescriptorFlag | Utf8Flag;
    if (U16(header + 8) != entry.Method || (U16(header + 6) & compared) != (entry.Flags & compared) ||
        nameLength != entry.StoredName.size() ||
        !std::equal(variable.begin(), variable.begin() + static_cast<std::ptrdiff_t>(nameLength),
                    entry.StoredName.begin(), [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        return Damaged(reason, disagrees);
    const std::uint8_t* extra = variable.data() + nameLength;
    // With the descriptor flag set, the CRC and sizes here may be zeros, since the writer did not
    // know them yet; CheckDescriptor then compares the values after the data.
    if (!(entry.Flags & DescriptorFlag)) {
        std::uint64_t packed = U32(header + 18), size = U32(header + 22), offset = 0;
        std::uint32_t disk = 0;
        Zip64Wanted wanted{size == Max32, packed == Max32, false, false};
        // ReadZip64Extra has to come first in this condition, because it replaces the fillers in
        // size and packed that are compared after it. Offset and disk have no place in a local
        // header and are not asked for.
        if (!ReadZip64Extra(extra, extraLength, wanted, size, packed, offset, disk) ||
            U32(header + 14) != entry.Crc || packed != entry.PackedSize || size != entry.Size)
            return Damaged(reason, disagrees);
    }
    // Uses the local header's own extra length, which may differ from the directory's; the
    // directory's length would put the data in the wrong place.
    entry.DataOffset = entry.HeaderOffset + LocalHeaderSize + nameLength + extraLength;
    if (entry.PackedSize > directory - entry.DataOffset) return Damaged(reason, outside);
    entry.End = entry.DataOffset + entry.PackedSize;
    if (entry.Flags & DescriptorFlag) return CheckDescriptor(file, entry, directory, reason);
    return ArchiveOutcome::Read;
}

// No two entries' spans may share a byte.
ArchiveOutcome CheckOverlaps(const std::vector<ZipEntry>& entries, std::string& reason) {
    // Pointers are sorted, not the entries, so the archive keeps the directory's order and the
    // indexes given to OpenZipEntry keep their meaning.
    std::vector<const ZipEntry*> byOffset;
    byOffset.reserve(entries.size());
    for (const ZipEntry& entry : entries) byOffset.push_back(&entry);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const ZipEntry* a, const ZipEntry* b) { return a->HeaderOffset < b->HeaderOffset; });
    // In sorted order, comparing neighbours is enough: if each span ends by the start of the next,
    // it ends before all later ones too. A span ending at 135 may be followed by one at 135 but
    // not at 134. Two entries sharing one local header are caught as well, as a span is at least
    // 30 bytes long. Gaps are allowed.
    for (std::size_t i = 1; i < byOffset.size(); i++)
        if (byOffset[i - 1]->End > byOffset[i]->HeaderOffset)
            return Damaged(reason, "ZIP archive: entries " + byOffset[i - 1]->Name + " and " + byOffset[i]->Name +
                                       " overlap");
    return ArchiveOutcome::Read;
}

// The characters of code page 437 from 0x80 on.
constexpr char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

std::string Cp437ToUtf8(const std::string& text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
            continue;
        }
        // The characters here need two or three bytes of UTF-8. 0x80 becomes U+00C7, below 0x800,
        // and gives C3 87; 0xB0 becomes U+2591 and gives E2 96 91.
        char16_t code = Cp437High[byte - 0x80];
        if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | code >> 6);
        } else {
            utf8 += static_cast<char>(0xE0 | code >> 12);
            utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        }
        utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
    return utf8;
}

bool IsUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = p[i];
        // The lead byte's high bits give the length; a continuation byte or any other lead gives 0
        // and is refused. The second test refuses a sequence cut off by the end of the text, so
        // the loop below stays inside it.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > n) return false;
        // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. C3 87 gives 3, then 3 << 6 | 7 = 0xC7.
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            code = code << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and what lies beyond Unicode are no UTF-8.
        static constexpr std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        // least is indexed by the length: C0 80 decodes to 0, below the 0x80 that two bytes must
        // reach, and is refused.
        if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

// Serves the reason given for an entry that is not read. Methods 0 and 8 are handled before it is
// asked, and for an unknown number the caller must expect nullptr.
const char* ZipMethodName(std::uint16_t method) {
    switch (method) {
    case 1: return "shrunk";
    case 2: case 3: case 4: case 5: return "reduced";
    case 6: return "imploded";
    case 9: return "deflate64";
    case 10: return "PKWARE DCL imploded";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 93: return "zstd";
    case 94: return "MP3";
    case 95: return "xz";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES encrypted";
    default: return nullptr;
    }
}

ArchiveOutcome ReadZipDirectory(RecordFile& file, ZipArchive& archive, std::string& reason) {
    // Clears what an earlier call left. On a failure the archive may hold the entries found so
    // far, so the outcome decides whether they count. File is borrowed, and must outlive the
    // archive's use by the shorter OpenZipEntry.
    archive = ZipArchive{};
    archive.File = &file;
    std::int64_t length = ByteLength(file);
    archive.Length = length;
    EndRecord end;
    ArchiveOutcome outcome = ReadEnd(file, static_cast<std::uint64_t>(length), end, archive.Comment, reason);
    if (outcome != ArchiveOutcome::Read) return outcome;
    std::uint64_t at = end.DirectoryOffset;
    // The entries are held as they are found, never by the stated count.
    for (std::uint64_t k = 0; k < end.Entries; k++) {
        ZipEntry entry;
        outcome = ReadCentralHeader(file, at, end.DirectoryEnd, k + 1, entry, reason);
        if (outcome != ArchiveOutcome::Read) return outcome;
        // Checked for entries marked NotRead too, because CheckOverlaps needs the End of each
        // entry. The bound is the directory's start, not its end, as no entry's data may reach
        // into the directory.
        outcome = CheckLocalHeader(file, entry, end.DirectoryOffset, reason);
        if (outcome != ArchiveOutcome::Read) return outcome;
        archive.Entries.push_back(std::move(entry));
    }
    // The loop stops at the stated count; bytes left before the end record mean that the count and
    // the directory disagree.
    if (at != end.DirectoryEnd)
        return Damaged(reason, "ZIP archive: its directory holds more than its " + std::to_string(end.Entries) +
                                   " entries");
    return CheckOverlaps(archive.Entries, reason);
}

void OpenZipEntry(const ZipArchive& archive, std::size_t index, EntryStream& stream) {
    OpenZipEntry(archive, index, *archive.File, stream);
}

// Reads through file instead of the archive's own, so file must hold the same bytes. The index is
// not checked here, and the entry should be one whose Outcome is Read, since any method but 0 goes
// to zlib as deflate.
void OpenZipEntry(const ZipArchive& archive, std::size_t index, RecordFile& file, EntryStream& stream) {
    const ZipEntry& entry = archive.Entries[index];
    StartStream(stream, file, static_cast<std::int64_t>(entry.DataOffset),
                static_cast<std::int64_t>(entry.DataOffset + entry.PackedSize), EntryLabel(entry));
    stream.StatedSize = entry.Size;
    stream.StatedCrc = entry.Crc;
    stream.Stored = entry.Method == 0;
    // Negative window bits tell zlib to expect raw deflate data, without header or checksum, which
    // is how ZIP stores it; the CRC to compare against is therefore the directory's, set above.
    if (!stream.Stored) StartInflating(stream, -MAX_WBITS);
}
