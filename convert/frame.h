// The frame around every conversion's transfer.
#pragma once

#include <cstdint>

#include "convert/mode_table.h"
#include "image/units.h"
#include "io/record_file.h"

// What a result that holds more than its header states is given.
enum class TrimPolicy {
    Ask,          // after the transfer, where the mode checks its size: the question, as the report asks
    Never,        // nothing is asked, nothing cut
    ToGameImage,  // before the transfer: of the source its game image alone is converted
};

// What the caller's probe of the source found: the source open as SourceFile
// on the path, its state noted (NoteFileState) before its length was taken,
// and DetectFormat's layout and probe record.
struct SourceProbe {
    ImageFormat Format = Unrecognised;     // the layout DetectFormat found
    std::int64_t Bytes = 0;                // the source's length when it was probed
    const std::uint8_t* Record = nullptr;  // the record DetectFormat read (the header's end address)
};

// The paths of one conversion.
struct ConversionPaths {
    const char* Source = "";             // the image converted
    const char* Dest = "";               // the result's name
    const SourceProbe* Probe = nullptr;  // the source already open and probed; nullptr: the frame opens it
    std::int64_t Length = -1;  // the first Length bytes of the source's BIN form alone, neither trim nor
                               //   tail applying (a whole number of blocks for an SMD result or
                               //   source); -1: as the show has it
};

// How one conversion shows itself: plain procedures the frame calls at its
// steps, and what it does about a result's surplus.
struct ConversionShow {
    void (*Refuse)(const char* message);                 // a refusal, before or after the result was begun
    void (*Begin)(const Mode& mode, std::int64_t blocks); // the result begun: the title and the size lines, or nothing
    void (*EndCounter)();                                // the transfer over: the counter's line ended
    void (*WarnLeftOut)(ImageFormat from, std::int64_t bytes);  // source bytes no block holds; nullptr: nothing
    bool Counter;                                        // the block counter is drawn
    TrimPolicy Trim;
    bool KeepTail;  // a BIN or MGD2 result of a BIN or MGD2 source holds its bytes past the last
                    //   whole block too, where they are not trimmed away
};

// The screen of the three-argument form: refusals on lines of their own,
// the title, the size lines and "Current block : " before the counter, the
// line ended, the warning of the bytes left out, and the trimming question.
extern const ConversionShow ConversionScreen;

enum class ConversionResult {
    Converted,  // the result took the destination's name
    Refused,    // refused before the result was begun: nothing written
    Failed,     // given up after it was begun (a source or destination changed meanwhile): no result
};

// What became of one conversion.
struct ConversionOutcome {
    ConversionResult Result = ConversionResult::Converted;
    const char* Message = nullptr;  // why it was refused or given up
    std::int64_t Blocks = 0;        // the blocks the transfer moved
    std::int64_t TrimBlocks = 0;    // the block count of a trimmed result; 0 when nothing was cut
    std::int64_t LeftOut = 0;       // source bytes after the last whole block that the result does not hold
};

// One image's conversion under way: what ConvertFile was given, the files
// and the buffer it works on, the source's layout and sizes, the counter's
// place and what became of it. ConvertFile makes it; the mode's procedure,
// its frame and its transfer take it.
struct Conversion {
    const ConversionPaths& Paths;
    const ConversionShow& Show;
    RecordFile& Source;          // the image, opened by the frame or by the caller's probe
    RecordFile& Dest;            // the new result, until it takes the destination's name
    std::uint8_t* Batch;         // the transfer buffer, on cache lines: RecordSize + BatchSize +
                                 //   LaneHalfSize bytes (see ProgramState's Batch)
    const std::uint8_t* ProbeRecord = nullptr;  // the record that told the layout
    ImageFormat Format = Unrecognised;          // the source's layout
    std::int64_t SourceBytes = 0;  // the source's length when the conversion began
    std::int64_t Blocks = 0;       // the whole blocks converted: the source's, or its game image's
    std::int64_t TrimBlocks = 0;   // the block count of a trimmed result; 0 when nothing is cut
    bool Begun = false;            // the result was made: a refusal from now on is a failure
    int CounterColumn = 0;         // where the counter stands
    int CounterRow = 0;
    ConversionOutcome Outcome;
    std::int64_t Tail = 0;         // the source's BIN bytes past its whole blocks that the result holds
};

// Converts the image at paths.Source into paths.Dest with mode's own
// procedure, showing it through show; the files are SourceFile and
// DestFile, the buffer Batch. A failed file operation stops the run
// through RunError (or throws where CatchRunErrors is on), with the result
// unfinished and DestOpened true.
ConversionOutcome ConvertFile(const Mode& mode, const ConversionPaths& paths, const ConversionShow& show);

// The frame that each mode's procedure runs around its transfer.
//
// BeginConversion opens the source (unless it comes probed) and refuses a
// source of another layout than mode's and a destination that must not be
// written, creates the destination and shows the conversion begun (with
// TrimPolicy::ToGameImage, Blocks those of the game image alone,
// TrimToGameImage). Returns false when the conversion must not go on.
bool BeginConversion(const Mode& mode, Conversion& conversion);

// After the last transfer. When the source is no longer the file that was
// measured, fails with "Source has changed during the conversion!", and the
// result is not kept (the caller's closing of the destination removes it).
// Otherwise checks the result's size against its header where mode asks for
// it and the show's policy is to ask (CheckActualSize, with its trim), ends
// the counter's line, gives the result the destination's name (or fails
// with "Destination has changed during the conversion!" when another
// program has put or changed a file there), and tells of any source bytes
// after the last whole block.
void EndConversion(const Mode& mode, Conversion& conversion);

// Redraws the block counter in place with value.
void UpdateProgress(Conversion& conversion, std::int64_t value);

// The number of blocks in the batch that starts at block first (from 1):
// BatchBlocks, or what is left of the image.
int BatchLength(const Conversion& conversion, std::int64_t first);

// An SMD result is written shifted by one record: each write starts with the
// record that the last one held back (the header, first) and holds back
// its own batch's last record, so that every write starts and ends on a
// page of the file, which the file system takes fastest. The transfers put
// the header at the front of Batch (MakeSmdHeader) and each batch of count
// blocks at SmdBatch, then call WriteSmdBatch; WriteHeldRecord writes the
// last record after the last batch.
std::uint8_t* SmdBatch(Conversion& conversion);
void WriteSmdBatch(Conversion& conversion, int count);
void WriteHeldRecord(Conversion& conversion);

// Redraws the counter once for each block of a batch, as a block-by-block
// transfer would: block i of first to first + count - 1 shows i.
void CountBatch(Conversion& conversion, std::int64_t first, int count);

// The counter of a conversion that writes the two lanes of an MGD2 image
// counts each block twice, by halves, as two passes over the image would,
// one per lane: step s of 1 to Blocks shows s div 2, step Blocks + s shows
// Blocks div 2 + s div 2. Redraws it for steps first to first + count - 1.
void CountHalfSteps(Conversion& conversion, std::int64_t first, int count);
