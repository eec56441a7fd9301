// The report reads the first record of each byte lane, wherever the layout
// keeps it, so that every field of the cartridge header can be taken as
// image byte n: even n from the even lane, odd n from the odd lane.
#include "inspect/report.h"

#include <algorithm>

#include "app/program_state.h"
#include "image/detect.h"
#include "image/lanes.h"
#include "image/sizes.h"
#include "inspect/trim.h"
#include "io/console.h"

namespace {

// The layout's name, once the lanes are read.
void ReadLanes() {
    ReadHeaderLanes();
    if (State.ReportKind == 1)
        WriteText(State.OddLaneRecord == 0 ? "Multi Game Doctor II" : "Super Magic Drive");
    else
        WriteText("Raw Binary");
    WriteLineEnd();
}

void WriteSize(const char* label, std::int64_t mbit) {
    WriteText(label);
    WriteInteger(mbit);
    WriteText(" Mbit");
    WriteLineEnd();
}

// A header field of image bytes first to last; a name shows only the bytes
// 0x20 to 0x7F, the other fields every byte.
void WriteField(const char* label, int first, int last, bool nameOnly) {
    WriteText(label);
    for (int n = first; n <= last; n++) {
        std::uint8_t byte = HeaderByte(n);
        if (!nameOnly || (byte >= 0x20 && byte <= 0x7F)) WriteChar(byte);
    }
    WriteLineEnd();
}

// The start as stored; the end's upper word from the stated size, counted
// in 64 KiB units from the start's bits 16 to 23.
void WriteMemoryPosition() {
    WriteText("Memory Position: $");
    WriteHexWord(HeaderByte(0x1A0), HeaderByte(0x1A1));
    WriteHexWord(HeaderByte(0x1A2), HeaderByte(0x1A3));
    WriteText("-$");
    WriteHexWord(HeaderByte(0x1A4),
                 static_cast<std::int32_t>(2 * State.ActualMbit - 1 + HeaderByte(0x1A1)));
    WriteHexWord(HeaderByte(0x1A6), HeaderByte(0x1A7));
    WriteLineEnd();
}

void WriteStart() {
    WriteText("Start (JMP)    : $");
    WriteHexWord(HeaderByte(4), HeaderByte(5));
    WriteHexWord(HeaderByte(6), HeaderByte(7));
    WriteLineEnd();
}

}  // namespace

void ReportFile() {
    NoteFileState(State.SourceFile);
    WriteText("File Name      : ");
    WriteText(State.Args[1]);
    WriteLineEnd();

    WriteText("File Format    : ");
    DetectFormat();
    if (State.Format == Unrecognised) {
        WriteText("Unknown! Not able to process!");
        WriteLineEnd();
        State.ExitStatus = 1;
        return;
    }
    ReadLanes();

    State.FileMbit = State.FileRecords / MbitRecords;
    State.ActualMbit = ActualMbitOf(HeaderByte(EndAddressByte), State.FileMbit);
    WriteSize("File Size      : ", State.FileMbit);
    WriteSize("Actual Size    : ", State.ActualMbit);

    WriteField("Name (1)       : ", 0x120, 0x14F, true);
    WriteField("Name (2)       : ", 0x150, 0x17F, true);
    WriteField("Machine        : ", 0x100, 0x10F, false);
    WriteField("Date           : ", 0x118, 0x11F, false);
    WriteField("Copyright Code : ", 0x110, 0x117, false);
    WriteField("Serial         : ", 0x180, 0x18D, false);
    WriteMemoryPosition();
    WriteStart();

    // Only an SMD image is cut or warned of.
    if (State.Format != Smd || State.FileMbit == State.ActualMbit) return;
    if (State.FileMbit > State.ActualMbit) {
        WriteLineEnd();
        TrimImage(State.SourceFile);
        return;
    }
    const int end = EndAddressFirstByte;
    std::int64_t stated = StatedBytesOf(HeaderByte(end), HeaderByte(end + 1), HeaderByte(end + 2),
                                        HeaderByte(end + 3));
    std::int64_t missing = MissingBytes(State.SourceFile, stated);
    if (missing == 0) return;  // all the header states, in the file's last partial Mbit
    WriteLineEnd();
    WarnIncomplete(missing);
}

std::uint8_t HeaderByte(int n) {
    return n % 2 == 1 ? State.OddLaneBuffer[n / 2] : State.EvenLaneBuffer[n / 2];
}

std::uint8_t HeaderByteOf(const HeaderLanes& lanes, int n) {
    return n % 2 == 1 ? lanes.Odd[n / 2] : lanes.Even[n / 2];
}

void ReadHeaderLanes(RecordFile& file, ImageFormat format, HeaderLanes& lanes) {
    lanes.OddRecord = ProbeRecord(format);
    SeekRecord(file, lanes.OddRecord);
    ReadRecords(file, lanes.Odd, 1);
    lanes.Kind = format == Bin ? 2 : 1;

    if (lanes.Kind == 1) {
        // In SMD the first block's even-lane half follows its odd-lane half;
        // in MGD2 the even lane starts at the file's middle byte, byte L div 2
        // of a file of L bytes, which starts a record only when L is a
        // multiple of 1,024.
        std::int64_t evenLane = format == Smd ? (lanes.OddRecord + LaneHalfRecords) * RecordSize
                                              : ByteLength(file) / 2;
        lanes.EvenRecord = evenLane / RecordSize;
        ReadPiecesAt(file, evenLane, lanes.Even, 1, 1, RecordSize);
    } else {
        // A BIN image's record 0 holds both lanes, byte by byte in turn.
        std::copy(lanes.Odd, lanes.Odd + RecordSize, lanes.Raw);
        SplitLanes(lanes.Raw, lanes.Odd, lanes.Even, RecordSize / 2);
    }
}

void ReadHeaderLanes() {
    HeaderLanes lanes{State.OddLaneBuffer, State.EvenLaneBuffer, State.RawRecord};
    ReadHeaderLanes(State.SourceFile, State.Format, lanes);
    State.OddLaneRecord = lanes.OddRecord;
    State.EvenLaneRecord = lanes.EvenRecord;
    State.ReportKind = lanes.Kind;
}

void WriteHexWord(std::int32_t high, std::int32_t low) {
    static const char Digits[] = "0123456789ABCDEF";
    std::uint32_t v = static_cast<std::uint32_t>(high * 256 + low) & 0xFFFF;
    WriteChar(static_cast<std::uint8_t>(Digits[v / 4096]));
    WriteChar(static_cast<std::uint8_t>(Digits[v / 256 % 16]));
    WriteChar(static_cast<std::uint8_t>(Digits[v / 16 % 16]));
    WriteChar(static_cast<std::uint8_t>(Digits[v % 16]));
}
