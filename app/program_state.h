// The one program-wide state record. It owns everything a run holds: the two
// record files, the record and block buffers, the arguments, the sizes, the
// format and the flags. Each procedure finds here what earlier steps left.
//
// Sizes and record numbers are 64-bit, so images of 16 MiB and more get
// their true sizes; the SMD header keeps its block count modulo 256.
#pragma once

#include <cstdint>

#include "image/units.h"
#include "io/record_file.h"

struct ProgramState {
    RecordFile SourceFile;            // the image reported on, or the conversion's source
    RecordFile DestFile;              // the conversion's destination
    RecordBuffer OddLaneBuffer;       // first 512 odd-lane bytes of the image
    RecordBuffer EvenLaneBuffer;      // first 512 even-lane bytes of the image
    RecordBuffer RawRecord;           // record 0 of a BIN image while it is split
    int SourceError = 0;              // result of opening the source; 0 = opened
    const char* Args[4] = {"", "", "", ""};  // Args[1] to Args[3], whole; "" when not given
    const char* SourceName = "";      // path bound to SourceFile
    const char* DestName = "";        // path bound to DestFile
    std::int64_t OddLaneRecord = 0;   // record read into OddLaneBuffer by the report
    std::int64_t EvenLaneRecord = 0;  // record read into EvenLaneBuffer by the report
    std::int64_t FileRecords = 0;     // a file's length in whole records
    std::int64_t FileMbit = 0;        // FileRecords div 256
    std::int64_t TrimRecords = 0;     // length in records a trim cuts the image to
    std::int64_t ActualMbit = 0;      // size stated by the cartridge header
    std::int64_t TrimBlocks = 0;      // block count of a trimmed image
    char Answer[4] = "";              // the first three characters of the reply
    int ReportKind = 0;               // 1: lanes in two records, 2: one BIN record split
    RecordBuffer InBlock;             // the probe record of DetectFormat, the header SB
                                      //   passes over and the header a trim rewrites
    // The conversions' one transfer buffer, on cache lines: a batch of
    // BatchBlocks blocks is read into it, rearranged in place and written
    // from it, so their memory stays the same whatever the image's size. An
    // SMD result's batch stands one record in, behind the record its last
    // write held back; a batch that is split or merged is read half a block
    // further on than its result (see SplitBlocks).
    alignas(64) std::uint8_t Batch[RecordSize + BatchSize + LaneHalfSize];
    int ArgCount = 0;                 // number of command-line arguments
    char** ArgWords = nullptr;        // every command-line word, ArgWords[1] to [ArgCount]
    bool DestOpened = false;          // the conversion has created the destination
    ImageFormat Format = Unrecognised;
    int CursorX = 0;                  // console column of the progress counter
    int CursorY = 0;                  // console row of the progress counter
    std::int64_t SourceBytes = 0;     // the source's length when its conversion began
    std::int64_t Blocks = 0;          // whole 16 KiB blocks of the source
    bool ModeMatched = false;         // the first of three arguments named a mode
    int ExitStatus = 0;               // 0 when the run did what was asked, 1 when not
    // A run that converts every image it is given into one layout (--to):
    bool Collecting = false;          // one line per image: no title, no size lines, no question
    bool CounterShown = true;         // the block counter is drawn (not by --to into a pipe or file)
    bool TrimResults = false;         // --trim: each result cut to the game image
    bool ForceResults = false;        // --force: an existing result's name is written over
    ImageFormat TargetFormat = Unrecognised;  // the layout every image goes into
    const char* IntoFolder = nullptr; // --into: the folder of the results; beside each source when null
    const char* Refusal = nullptr;    // why the image's conversion did not go on, for its line
    bool TransferBegun = false;       // the image's new result was made
};

extern ProgramState State;
