// A file with an even record count is MGD2 or BIN, one with an odd count
// (a header record and whole blocks) is SMD. The probe record is the first
// record of the odd lane in MGD2 and SMD, and of the image itself in BIN. The
// machine field of the cartridge header begins at image offset 0x100 with
// "SEGA": a BIN probe shows S, E there; an odd-lane probe shows E, A at lane
// offsets 0x80, 0x81 (an even-lane probe would show S, G).
#include "image/detect.h"

#include <algorithm>

#include "app/program_state.h"
#include "io/record_file.h"

std::int64_t ProbeRecord(ImageFormat format) { return format == Smd ? 1 : 0; }

namespace {

// By its record count a file is MGD2 (or BIN) or SMD.
ImageFormat FormatOfCount(std::int64_t records) { return records % 2 == 0 ? Mgd2 : Smd; }

}  // namespace

ImageFormat FormatOfProbe(std::int64_t records, const std::uint8_t* probe) {
    ImageFormat format = FormatOfCount(records);
    bool binHeader = (probe[0x100] == 'S' && probe[0x101] == 'E') ||
                     (probe[0x101] == 'S' && probe[0x102] == 'E');
    if (binHeader && format == Mgd2) return Bin;
    bool laneMarker = probe[0x80] == 'E' || probe[0x81] == 'A' || probe[0x80] == 'S' ||
                      probe[0x81] == 'G';
    return laneMarker ? format : Unrecognised;
}

ImageFormat DetectFormat(RecordFile& file, std::int64_t records, std::uint8_t* probe) {
    // Probe where the layout of that record count keeps the first odd-lane
    // record.
    SeekRecord(file, ProbeRecord(FormatOfCount(records)));
    ReadRecords(file, probe, 1);
    SeekRecord(file, 0);
    return FormatOfProbe(records, probe);
}

ImageFormat DetectCollectionFormat(RecordFile& file, std::int64_t bytes, std::uint8_t* probe, FirstBytes& first) {
    std::int64_t records = bytes / RecordSize;
    std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(bytes, sizeof first.Bytes));
    if (wanted > 0) ReadBytesAt(file, 0, first.Bytes, wanted);
    first.Size = wanted;
    if (records < 1) return Unrecognised;
    if (records >= 2) {
        std::copy_n(first.Bytes + ProbeRecord(FormatOfCount(records)) * RecordSize, RecordSize, probe);
        ImageFormat format = FormatOfProbe(records, probe);
        if (format != Unrecognised) return format;
    }
    std::copy_n(first.Bytes, RecordSize, probe);
    return HoldsBinHeader(probe) ? Bin : Unrecognised;
}

bool HoldsBinHeader(const std::uint8_t* record) {
    return record[0x100] == 'S' && record[0x101] == 'E' && record[0x102] == 'G' && record[0x103] == 'A';
}

void DetectFormat() {
    State.FileRecords = RecordCount(State.SourceFile);
    State.Format = DetectFormat(State.SourceFile, State.FileRecords, State.InBlock);
}

const char* LayoutName(ImageFormat format) {
    switch (format) {
        case Mgd2: return "MGD2";
        case Smd: return "SMD";
        case Bin: return "BIN";
        default: return nullptr;
    }
}
