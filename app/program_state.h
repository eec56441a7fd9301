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
//
// A conversion's own values are no fields here: ConvertFile
// (convert/frame.h) takes its paths and its show, hands the mode's procedure
// a Conversion (its files, SourceFile and DestFile, and its buffer, Batch,
// with the source's layout, sizes and blocks) and gives back its outcome.
// The options and the tally of a run over a collection are convert/collection.cc's own.
struct ProgramState {
    // The files and the buffers.
    RecordFile SourceFile;  // the image reported on, checked or converted (a collection's with
                            //   one job; with several each image has its own).
                            //   W: ReportOnImage, OpenSource, ProbeSource, CheckFile.
                            //   R: every step that reads the image (a conversion's as its Source)
    RecordFile DestFile;    // the conversion's new result, or the report's trimmed copy.
                            //   W: BeginConversion (CreateEmpty), CutIntoNewFile (CreateReplacement).
                            //   R: the transfers (as the conversion's Dest), CheckActualSize,
                            //   EndConversion, EndProgram
    RecordBuffer OddLaneBuffer;   // the first 512 odd-lane bytes of the image (the header's
                                  //   even image bytes). W: ReadHeaderLanes, CheckActualSize (of the
                                  //   result). R: the report's fields, TrimImage
    RecordBuffer EvenLaneBuffer;  // the first 512 even-lane bytes of the image. W: ReadHeaderLanes,
                                  //   CheckActualSize. R: the report's fields
    RecordBuffer RawRecord;       // record 0 of a BIN image while it is split. W, R: ReadHeaderLanes
    RecordBuffer InBlock;         // W: DetectFormat (the probe record), the trims (the header with
                                  //   its new block count). R: the same steps, after writing it;
                                  //   a conversion's TrimToGameImage (the probe record, as its
                                  //   ProbeRecord)
    // The conversions' one transfer buffer, on cache lines: a batch of
    // BatchBlocks blocks is read into it, rearranged in place and written
    // from it, so their memory stays the same whatever the image's size. An
    // SMD result's batch stands one record in, behind the record its last
    // write held back; a batch that is split or merged is read half a block
    // further on than its result (see SplitBlocks). W, R: the transfers (as
    // the conversion's Batch), CutIntoNewFile.
    alignas(64) std::uint8_t Batch[RecordSize + BatchSize + LaneHalfSize];

    // The command line.
    int ArgCount = 0;                        // the number of command-line words. W: Main.
                                             //   R: Main, the collection forms
    char** ArgWords = nullptr;               // every command-line word, [1] to [ArgCount].
                                             //   W: Main. R: the collection forms
    const char* Args[4] = {"", "", "", ""};  // the three words of the report and conversion forms, [1] to [3];
                                             //   "" when not given. W: Main.
                                             //   R: ConvertImage (the paths it hands ConvertFile),
                                             //   ReportOnImage, ReportFile
    const char* SourceName = "";  // the path bound to SourceFile by the report.
                                  //   W, R: ReportOnImage
    bool ModeMatched = false;     // the first of three words named a mode. W, R: ConvertImage
    int ExitStatus = 0;           // 0 when the run did what was asked. W: any step that refuses
                                  //   or fails; the collection forms, their highest. R: EndProgram

    // The source and its sizes.
    int SourceError = 0;              // the result of opening the source; 0 = opened.
                                      //   W, R: ReportOnImage
    ImageFormat Format = Unrecognised;  // the source's layout. W: DetectFormat.
                                        //   R: the report, OpenSource (for the conversion's Format)
    std::int64_t FileRecords = 0;     // the source's length in whole records. W: DetectFormat.
                                      //   R: ReportFile, ReadFigures
    std::int64_t OddLaneRecord = 0;   // the record read into OddLaneBuffer. W, R: ReadHeaderLanes
    std::int64_t EvenLaneRecord = 0;  // the record read into EvenLaneBuffer. W, R: ReadHeaderLanes
    int ReportKind = 0;               // 1: lanes in two records, 2: one BIN record split.
                                      //   W, R: ReadHeaderLanes

    // The size of the file whose surplus may be trimmed: the image reported
    // on, the file checked, or a conversion's result.
    std::int64_t ResultRecords = 0;  // a conversion's result's length in whole records.
                                     //   W, R: CheckActualSize
    std::int64_t FileMbit = 0;       // the file's whole Mbit. W: ReportFile, ReadFigures,
                                     //   CheckActualSize. R: the same, TrimImage
    std::int64_t ActualMbit = 0;     // the size its cartridge header states. W: as FileMbit.
                                     //   R: the same, TrimImage, the check's figures
    std::int64_t TrimRecords = 0;    // the length in records a trim cuts the file to.
                                     //   W: TrimImage. R: the trims
    std::int64_t TrimBlocks = 0;     // the block count of the file a yes to the question cut.
                                     //   W: EndConversion (0, before the question), TrimImage.
                                     //   R: the trims (its header), EndConversion (the outcome's)
    char Answer[4] = "";             // the first three characters of the reply. W, R: TrimImage

    // A conversion under way.
    bool DestOpened = false;     // DestFile holds a conversion's new result, not yet named.
                                 //   W: BeginConversion, EndConversion (for DestFile alone, not
                                 //   a job's), ConvertImage, ConvertInCollection.
                                 //   R: ConvertImage (which closes it)
};

extern ProgramState State;
