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

// Each field has one meaning; beside it, the steps that write it (W) and
// those that read it (R). A run is one of the forms: the report, a
// conversion, the check of a collection or the conversion of one; where a
// field serves several forms it means the same in each. ExitStatus is raised
// by any step that refuses or fails.
struct ProgramState {
    // The files and the buffers.
    RecordFile SourceFile;  // the image reported on, checked or converted.
                            //   W: ReportOnImage, OpenSource, ProbeSource, CheckFile.
                            //   R: every step that reads the image
    RecordFile DestFile;    // the conversion's new result, or the report's trimmed copy.
                            //   W: BeginConversion (CreateEmpty), CutIntoNewFile (CreateReplacement).
                            //   R: the transfers, CheckActualSize, EndConversion, EndProgram
    RecordBuffer OddLaneBuffer;   // the first 512 odd-lane bytes of the image (the header's
                                  //   even image bytes). W: ReadHeaderLanes, CheckActualSize (of the
                                  //   result). R: the report's fields, TrimImage
    RecordBuffer EvenLaneBuffer;  // the first 512 even-lane bytes of the image. W: ReadHeaderLanes,
                                  //   CheckActualSize. R: the report's fields
    RecordBuffer RawRecord;       // record 0 of a BIN image while it is split. W, R: ReadHeaderLanes
    RecordBuffer InBlock;         // W: DetectFormat (the probe record), ConvertSmdToBin (the
                                  //   header it passes over), the trims (the header with its new
                                  //   block count). R: the same steps, after writing it;
                                  //   TrimToGameImage (the probe record)
    // The conversions' one transfer buffer, on cache lines: a batch of
    // BatchBlocks blocks is read into it, rearranged in place and written
    // from it, so their memory stays the same whatever the image's size. An
    // SMD result's batch stands one record in, behind the record its last
    // write held back; a batch that is split or merged is read half a block
    // further on than its result (see SplitBlocks). W, R: the transfers,
    // WriteSmdHeader, CutIntoNewFile.
    alignas(64) std::uint8_t Batch[RecordSize + BatchSize + LaneHalfSize];

    // The command line.
    int ArgCount = 0;                        // the number of command-line words. W: Main.
                                             //   R: Main, the collection forms
    char** ArgWords = nullptr;               // every command-line word, [1] to [ArgCount].
                                             //   W: Main. R: the collection forms
    const char* Args[4] = {"", "", "", ""};  // the three words of the report and conversion forms, [1] to [3];
                                             //   "" when not given. W: Main; ConvertImage of a
                                             //   collection (the mode and paths of one image).
                                             //   R: ConvertImage, OpenSource, ReportFile
    const char* SourceName = "";  // the path bound to SourceFile. W: ReportOnImage, OpenSource,
                                  //   ProbeSource. R: the refusals, the error lines
    const char* DestName = "";    // the path bound to DestFile. W: OpenSource. R: the refusals
    bool ModeMatched = false;     // the first of three words named a mode. W, R: ConvertImage
    int ExitStatus = 0;           // 0 when the run did what was asked. W: any step that refuses
                                  //   or fails; the collection forms, their highest. R: EndProgram

    // The source and its sizes.
    int SourceError = 0;              // the result of opening the source; 0 = opened.
                                      //   W: ReportOnImage, OpenSource, ProbeSource. R: the same
    ImageFormat Format = Unrecognised;  // the source's layout. W: DetectFormat (ProbeSource sets
                                        //   Unrecognised for a file too short to probe).
                                        //   R: the report, the frame, the transfers, the check
    std::int64_t FileRecords = 0;     // the source's length in whole records. W: DetectFormat.
                                      //   R: ReportFile, ReadFigures
    std::int64_t SourceBytes = 0;     // the source's length when its conversion began.
                                      //   W: BeginConversion, ProbeSource. R: the frame, the
                                      //   MGD2 transfers, the collection's line
    std::int64_t Blocks = 0;          // whole 16 KiB blocks of the source; with --trim, those of its
                                      //   game image. W: BeginConversion, TrimToGameImage.
                                      //   R: the transfers, WriteSmdHeader, the counters
    std::int64_t OddLaneRecord = 0;   // the record read into OddLaneBuffer. W, R: ReadHeaderLanes
    std::int64_t EvenLaneRecord = 0;  // the record read into EvenLaneBuffer. W, R: ReadHeaderLanes
    int ReportKind = 0;               // 1: lanes in two records, 2: one BIN record split.
                                      //   W, R: ReadHeaderLanes

    // The size of the file whose surplus may be trimmed: the image reported
    // on, the file checked, or a conversion's result.
    std::int64_t ResultRecords = 0;  // a conversion's result's length in whole records.
                                     //   W, R: CheckActualSize
    std::int64_t FileMbit = 0;       // the file's whole Mbit. W: ReportFile, ReadFigures,
                                     //   CheckActualSize, TrimToGameImage. R: the same, TrimImage
    std::int64_t ActualMbit = 0;     // the size its cartridge header states. W: as FileMbit.
                                     //   R: the same, TrimImage, the check's figures
    std::int64_t TrimRecords = 0;    // the length in records a trim cuts the file to.
                                     //   W: TrimImage. R: the trims
    std::int64_t TrimBlocks = 0;     // the block count of the trimmed file. W: TrimImage,
                                     //   TrimToGameImage. R: the trims (its header), the collection's line
    char Answer[4] = "";             // the first three characters of the reply. W, R: TrimImage

    // A conversion under way.
    bool DestOpened = false;     // the conversion has created its new result. W: BeginConversion,
                                 //   EndConversion, ConvertImage, ConvertInCollection.
                                 //   R: Main, the collection form
};

extern ProgramState State;
