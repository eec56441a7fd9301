// Each file is opened read-only, classified by DetectFormat and its header
// read by ReadHeaderLanes, as the report does; then its game image is read
// a batch at a time as BIN, from the layout it is stored in, as the
// conversions to BIN read it (ReadBinBatch), each into a buffer of the sums', so the
// next batches are read while the sums' threads take in those before. The
// file's identity and state are noted as it is opened and compared once it
// has been read, so sums are given only of a file that stood still. A file
// whose first bytes are an archive's has its entries read instead, each as
// a stream straight into the same buffers, by the same summing as a loose
// file's, and a line for each.
//
// Standard output is the check's result: each line goes out in one write,
// and a line that cannot be written ends the check with status 2.
#include "inspect/check.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/program_state.h"
#include "image/archive.h"
#include "image/batches.h"
#include "image/detect.h"
#include "image/gzip.h"
#include "image/lanes.h"
#include "image/sizes.h"
#include "image/zip.h"
#include "inspect/match.h"
#include "inspect/report.h"
#include "inspect/sums.h"
#include "io/console.h"
#include "io/record_file.h"
#include "io/run_error.h"

const char* const ChangedReason = "changed while it was read";

namespace {

// The exit statuses of a check: the highest of its files' applies.
constexpr int NotRecognisedStatus = 1;
constexpr int UnreadableStatus = 2;

constexpr int ChecksumByte = 0x18E;  // the header's checksum, big-endian
constexpr int NameWidth = 48;        // the cells of a name field, the text's name column
constexpr int SmdLeastRecords = 1 + LaneHalfRecords + 1;  // a header and both lanes' first record
constexpr int ProgressBatches = 8;   // batches between redraws of the progress line

// What a check finds of one file.
struct Figures {
    std::string Path;
    std::string Error;     // why it could not be read; empty when read
    std::string Unknown;   // why it is not recognised; empty when it is
    ImageFormat Format = Unrecognised;
    std::int64_t Size = 0;
    std::int64_t Blocks = 0;
    std::int64_t Tail = 0;         // bytes past the whole blocks (and the SMD header)
    std::int64_t FileMbit = 0;
    std::int64_t ActualMbit = 0;
    std::int64_t SurplusMbit = 0;  // FileMbit - ActualMbit where positive
    std::string Name1, Name2, Machine, Date, Copyright, Serial;
    std::uint32_t RomStart = 0, RomEnd = 0, Entry = 0;
    std::uint16_t ChecksumStated = 0;
    std::int64_t WholeSize = 0;  // the BIN form's length
    std::int64_t GameSize = 0;   // the game image's: WholeSize, or less where cut
    ImageSums Sums;              // the game image's
    ImageSums Whole;             // the BIN form's
    std::vector<std::pair<Candidate, ImageSums>> Candidates;  // with DATs: the sums to match
    std::vector<RomMatch> Matches;  // the roms matched, the one shown first
    std::string DuplicateOf;        // the earlier file that matched the shown rom
    std::string FailureLines;    // its lines for standard error, which go out before its own
    std::int64_t SummedBytes = 0;  // the bytes the progress line has counted of it so far
    // An archive's entry: its name as stored and its packed length; Size
    // is its length inflated.
    bool IsEntry = false;
    std::string Member;
    std::int64_t PackedSize = 0;
    // An archive that was read: the figures of its entries, in the order
    // of its directory, each a line of its own.
    bool IsArchive = false;
    std::vector<Figures> Entries;
};

// What one job owns: the file it reads, its header's buffers and its sums.
// The main thread's job checks in place where the run has one job; with
// more, each job is a thread of its own.
struct Job {
    RecordFile File;
    RecordBuffer Probe, Odd, Even, Raw;
    Sums* Summing = nullptr;
    bool SummingFile = false;  // the sums hold a batch of the file: a failure finishes them
    bool InPlace = true;       // the main thread's: it draws the progress line itself
    int Index = 0;             // a thread's place among the jobs: it serves runs of more jobs
};

// An image handed to a job, by its number in the walk, and its figures
// once found.
struct Slot {
    std::string Path, WalkError;
    Figures Found;
    bool Done = false;
};

// The run's choices and counts.
bool Json = false;
bool Progress = false;
std::int64_t TotalFiles = 0, TotalBytes = 0;
std::int64_t DoneFiles = 0, DoneBytes = 0;
std::int64_t CountRecognised = 0, CountUnknown = 0, CountUnreadable = 0, CountBytes = 0;
std::int64_t CountArchives = 0, CountEntries = 0;  // archives whose entries were counted as images, and those
std::size_t ProgressCells = 0;  // cells the progress line takes now
bool LossTold = false;          // the loss of standard output has been dealt with

// The DATs the images are matched against (none: nullptr), what the run
// does with the games no image matched, and what the matches found.
const std::vector<Dat>* RunDats = nullptr;
bool ListMissing = false;
std::string FixDatPath;
std::int64_t CountVerified = 0, CountGood = 0, CountBad = 0, CountNoMatch = 0, CountDuplicates = 0;
std::map<RomPlace, std::string> FirstHolders;  // each rom matched, and the first file that matched it

// The jobs side by side. The walk numbers each image; the jobs take the
// next number; the lines go out strictly by number, from a window of a few
// per job, so what waits for its turn stays bounded.
constexpr int WindowPerJob = 4;
// How often the main thread, waiting for a job, looks at the interrupt key.
constexpr std::chrono::milliseconds InterruptLook{50};
int JobCount = 1;
Job MainJob;
std::vector<std::unique_ptr<Job>> Workers;  // the threads' jobs, started as runs need them
std::mutex Lock;
std::condition_variable WorkHanded;  // a new image, or the run's end
std::condition_variable WorkDone;    // a finished image, or progress to draw
std::vector<Slot> Window;
std::int64_t Handed = 0;   // images numbered so far
std::int64_t Taken = 0;    // images a job has taken
int IdleJobs = 0;          // jobs waiting for an image (or about to)
int Working = 0;           // jobs reading an image
std::int64_t Written = 0;  // images whose line is out (or dropped once the output is lost)
bool Abandon = false;      // the output is lost: images not begun are not read
bool ProgressDue = false;  // a job has read enough for a redraw
std::atomic<std::int64_t> InFlightBytes{0};  // bytes summed of images whose lines are not out
std::atomic<std::int64_t> FinishedFiles{0};

// ---- the progress line

void ClearProgress() {
    if (ProgressCells == 0) return;
    std::string line(ProgressCells + 2, ' ');
    line.front() = '\r';
    line.back() = '\r';
    WriteErrorText(line.data(), line.size());
    ProgressCells = 0;
}

void DrawProgress() {
    if (!Progress) return;
    char text[160];
    std::snprintf(text, sizeof text, "Checked %lld of %lld files, %lld of %lld MiB",
                  static_cast<long long>(std::max(DoneFiles, FinishedFiles.load())),
                  static_cast<long long>(TotalFiles),
                  static_cast<long long>((DoneBytes + InFlightBytes.load()) >> 20),
                  static_cast<long long>(TotalBytes >> 20));
    // One cell less than the width: a line that filled its row, or wrapped
    // onto the next, would stay on the screen when it is cleared.
    std::string line = std::string("\r") + text;
    int width = ErrorWidth();
    if (width > 1 && line.size() > static_cast<std::size_t>(width)) line.resize(static_cast<std::size_t>(width));
    if (width > 1) ProgressCells = std::min(ProgressCells, static_cast<std::size_t>(width - 1));
    std::size_t cells = line.size() - 1;
    // Blanks over what a longer line left.
    if (cells < ProgressCells) line += std::string(ProgressCells - cells, ' ');
    WriteErrorText(line.data(), line.size());
    ProgressCells = std::max(cells, ProgressCells);
}

// ---- the output's fate

// Whether standard output still takes the check's lines. The first time it
// is found lost, the run says why on standard error, unless the reader of
// the output has gone and wants no more, and ends with status 2.
bool OutputStands() {
    OutputLoss loss = LossOfOutput();
    if (loss == OutputLoss::None) return true;
    if (!LossTold) {
        LossTold = true;
        ClearProgress();
        if (loss == OutputLoss::Failed) TellFailure("standard output", OutputLossReason());
        State.ExitStatus = UnreadableStatus;
    }
    return false;
}

// ---- reading a file

std::uint8_t HeaderByte(const Job& job, int n) {
    return HeaderByteOf(HeaderLanes{const_cast<std::uint8_t*>(job.Odd), const_cast<std::uint8_t*>(job.Even),
                                    nullptr},
                        n);
}

std::uint32_t HeaderLong(const Job& job, int n) {
    return static_cast<std::uint32_t>(HeaderByte(job, n)) << 24 |
           static_cast<std::uint32_t>(HeaderByte(job, n + 1)) << 16 |
           static_cast<std::uint32_t>(HeaderByte(job, n + 2)) << 8 | HeaderByte(job, n + 3);
}

// Header bytes first to last, trailing blanks removed.
std::string HeaderText(const Job& job, int first, int last) {
    std::string text;
    for (int n = first; n <= last; n++) text += static_cast<char>(HeaderByte(job, n));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A job has read ProgressBatches batches more: the main thread's job
// redraws the progress line, another has the main thread told.
void NoteProgress(const Job& job) {
    if (!Progress) return;
    if (job.InPlace) {
        DrawProgress();
        return;
    }
    std::lock_guard<std::mutex> hold(Lock);
    ProgressDue = true;
    WorkDone.notify_all();
}

// Where an image's BIN form comes from, a loose file or an archive's entry:
// Blocks reads count blocks from block first on (counted from 1) as BIN
// into a batch that has room for count blocks and half a block more; Tail
// the bytes of a BIN or MGD2 image after its whole blocks as BIN into a
// buffer of two blocks, and how many into length. Each is false where the
// bytes came up short (an entry cut off).
struct BinSource {
    std::function<bool(std::int64_t first, int count, std::uint8_t* into)> Blocks;
    std::function<bool(std::uint8_t* into, std::size_t& length)> Tail;
};

// Reads the image's BIN form from source into the job's sums, its sums also
// kept at each of cuts: its whole blocks as BIN, and of BIN and MGD2 the
// bytes after them (those after an SMD image's last whole block have no
// order). False where source came up short; the sums are begun and ended
// either way.
bool SumBinForm(Job& job, Figures& figures, const std::vector<std::int64_t>& cuts, const BinSource& source) {
    BeginSums(*job.Summing, cuts);
    for (std::int64_t first = 1; first <= figures.Blocks; first += BatchBlocks) {
        std::int64_t left = figures.Blocks - first + 1;
        int count = left < BatchBlocks ? static_cast<int>(left) : BatchBlocks;
        std::uint8_t* batch = NextSumsBuffer(*job.Summing);
        if (!source.Blocks(first, count, batch)) return false;
        AddToSums(*job.Summing, batch, static_cast<std::size_t>(count) * BlockSize);
        figures.SummedBytes += std::int64_t{count} * BlockSize;
        InFlightBytes += std::int64_t{count} * BlockSize;
        if ((first / BatchBlocks) % ProgressBatches == ProgressBatches - 1) NoteProgress(job);
    }
    if (figures.Tail == 0 || figures.Format == Smd) return true;
    std::uint8_t* tail = NextSumsBuffer(*job.Summing);
    std::size_t length = 0;
    if (!source.Tail(tail, length)) return false;
    AddToSums(*job.Summing, tail, length);
    figures.SummedBytes += figures.Tail;
    InFlightBytes += figures.Tail;
    return true;
}

// The sums among found of the first length bytes.
ImageSums SumsOfLength(const std::vector<ImageSums>& found, std::int64_t length) {
    for (const ImageSums& sums : found)
        if (sums.Length == length) return sums;
    return found.back();
}

// The figures the header lanes in job give an image of records records in
// figures.Format, of figures.Size bytes.
void HeaderFigures(const Job& job, Figures& figures, std::int64_t records) {
    std::int64_t header = figures.Format == Smd ? RecordSize : 0;
    figures.Blocks = (figures.Size - header) / BlockSize;
    figures.Tail = figures.Size - header - figures.Blocks * BlockSize;
    figures.FileMbit = records / MbitRecords;
    figures.ActualMbit = ActualMbitOf(HeaderByte(job, EndAddressByte), figures.FileMbit);
    figures.SurplusMbit = std::max<std::int64_t>(0, figures.FileMbit - figures.ActualMbit);

    figures.Name1 = HeaderText(job, 0x120, 0x14F);
    figures.Name2 = HeaderText(job, 0x150, 0x17F);
    figures.Machine = HeaderText(job, 0x100, 0x10F);
    figures.Date = HeaderText(job, 0x118, 0x11F);
    figures.Copyright = HeaderText(job, 0x110, 0x117);
    figures.Serial = HeaderText(job, 0x180, 0x18D);
    figures.RomStart = HeaderLong(job, 0x1A0);
    figures.RomEnd = HeaderLong(job, EndAddressFirstByte);
    figures.Entry = HeaderLong(job, 4);
    figures.ChecksumStated = static_cast<std::uint16_t>(HeaderByte(job, ChecksumByte) << 8 |
                                                        HeaderByte(job, ChecksumByte + 1));
}

// The sums of an image whose header figures are in figures, its BIN form
// read from source in one pass: the game image's, the BIN form's, and with
// DATs the candidates to match. False where source came up short.
bool SumFigures(Job& job, Figures& figures, const BinSource& source) {
    // The BIN form: every byte of BIN and MGD2, the whole blocks of SMD. The
    // game image: the BIN form cut to the stated size where the file holds
    // a surplus (what a trim would remove), else the BIN form whole.
    figures.WholeSize = figures.Blocks * BlockSize + (figures.Format == Smd ? 0 : figures.Tail);
    figures.GameSize = figures.WholeSize;
    if (figures.SurplusMbit > 0)
        figures.GameSize = std::min(figures.WholeSize, figures.ActualMbit * MbitBlocks * BlockSize);
    // Matched against DATs, the BIN form cut to the stated end is a
    // candidate too, where it is shorter and some rom has its length.
    std::vector<std::int64_t> cuts;
    if (figures.GameSize < figures.WholeSize) cuts.push_back(figures.GameSize);
    std::int64_t stated = std::int64_t{figures.RomEnd} + 1;
    bool statedCut = Matching() && stated < figures.WholeSize && stated != figures.GameSize &&
                     SomeRomHasLength(stated);
    if (statedCut) cuts.push_back(stated);
    std::sort(cuts.begin(), cuts.end());
    job.SummingFile = true;
    bool whole = SumBinForm(job, figures, cuts, source);
    std::vector<ImageSums> found = EndSums(*job.Summing);
    job.SummingFile = false;
    if (!whole) return false;
    figures.Sums = SumsOfLength(found, figures.GameSize);
    figures.Whole = found.back();
    if (!Matching()) return true;
    figures.Candidates.push_back({Candidate::Whole, figures.Whole});
    if (figures.GameSize < figures.WholeSize) figures.Candidates.push_back({Candidate::GameImage, figures.Sums});
    if (statedCut) figures.Candidates.push_back({Candidate::StatedEnd, SumsOfLength(found, stated)});
    return true;
}

// The figures of the job's open file, of Size bytes, as an image of the
// format its first bytes gave.
void ReadFigures(Job& job, Figures& figures, ImageFormat format) {
    if (format == Unrecognised) {
        figures.Unknown = figures.Size < 2 * RecordSize ? "too short for an image"
                                                        : "no cartridge header where a layout keeps it";
        return;
    }
    std::int64_t records = RecordCount(job.File);
    if (format == Smd && records < SmdLeastRecords) {
        figures.Unknown = "an SMD header without a whole block";
        return;
    }
    figures.Format = format;
    HeaderLanes lanes{job.Odd, job.Even, job.Raw};
    ReadHeaderLanes(job.File, format, lanes);
    HeaderFigures(job, figures, records);

    std::int64_t evenLane = figures.Size / 2;
    BinSource source;
    source.Blocks = [&](std::int64_t first, int count, std::uint8_t* into) {
        ReadBinBatch(job.File, format, evenLane, first, count, into);
        return true;
    };
    source.Tail = [&](std::uint8_t* into, std::size_t& length) {
        if (format == Bin) {
            length = static_cast<std::size_t>(figures.Tail);
            ReadBytesAt(job.File, figures.Blocks * BlockSize, into, length);
        } else {
            length = ReadMgd2Tail(job.File, figures.Size, evenLane, figures.Blocks, into);
        }
        return true;
    };
    SeekRecord(job.File, format == Smd ? 1 : 0);
    SumFigures(job, figures, source);
}

// ---- reading an archive's entries

// The first bytes an entry is looked at by: an SMD image's header record
// and both lanes' first record, which also hold a BIN or MGD2 image's probe.
constexpr std::size_t EntryHeadSize = SmdLeastRecords * RecordSize;

// A stream of an entry from its start whose first bytes were taken to look
// at: they are handed out again before the stream goes on.
struct HeldStream {
    EntryStream Stream;
    std::vector<std::uint8_t> Held;
    std::size_t Used = 0;
};

// Takes up to size bytes of the entry into into: the held ones, then the
// stream's; fewer only where the entry ends or turned out damaged.
std::size_t Take(HeldStream& held, std::uint8_t* into, std::size_t size) {
    std::size_t from = std::min(size, held.Held.size() - held.Used);
    std::copy_n(held.Held.begin() + static_cast<std::ptrdiff_t>(held.Used), from, into);
    held.Used += from;
    return from + (size > from ? ReadEntry(held.Stream, into + from, size - from) : 0);
}

// True when size bytes of the entry could be taken into into.
bool TakeAll(HeldStream& held, std::uint8_t* into, std::size_t size) { return Take(held, into, size) == size; }

// Reads the stream on to the entry's end, so that its length and CRC-32
// are checked whatever part of it the line needed.
void Drain(HeldStream& held) {
    std::uint64_t length = 0;
    MeasureEntry(held.Stream, length);
}

using OpenEntry = std::function<void(EntryStream&)>;

// The BIN form of an entry in figures.Format, read from head (past an SMD
// image's header record) and, for MGD2, its even lane from even, as
// ReadBinBatch and ReadMgd2Tail read a loose file's.
BinSource EntrySource(const Figures& figures, HeldStream& head, HeldStream& even) {
    BinSource source;
    ImageFormat format = figures.Format;
    source.Blocks = [format, &head, &even](std::int64_t, int count, std::uint8_t* into) {
        std::size_t bytes = static_cast<std::size_t>(count) * BlockSize;
        if (format == Bin) return TakeAll(head, into, bytes);
        bool whole = true;
        if (format == Smd) {
            whole = TakeAll(head, into + LaneHalfSize, bytes);
        } else {
            // Each block's odd half from the first lane, its even half from
            // the second, in the SMD block order MergeBlocks takes.
            for (int k = 0; whole && k < count; k++) {
                std::uint8_t* block = into + LaneHalfSize + static_cast<std::size_t>(k) * BlockSize;
                whole = TakeAll(head, block, LaneHalfSize) && TakeAll(even, block + LaneHalfSize, LaneHalfSize);
            }
        }
        if (whole) MergeBlocks(into + LaneHalfSize, into, count);
        return whole;
    };
    std::int64_t size = figures.Size, done = figures.Blocks * LaneHalfSize, tail = figures.Tail;
    source.Tail = [format, size, done, tail, &head, &even](std::uint8_t* into, std::size_t& length) {
        if (format == Bin) {
            length = static_cast<std::size_t>(tail);
            return TakeAll(head, into, length);
        }
        // The odd lane's rest ends where the even lane starts, the even
        // lane's at the entry's end; of an odd size the even lane holds the
        // last byte.
        auto oddBytes = static_cast<std::size_t>(size / 2 - done);
        auto evenBytes = static_cast<std::size_t>(size - size / 2 - done);
        std::uint8_t* odd = into + BlockSize;
        std::uint8_t* evenHalf = odd + LaneHalfSize;
        if (!TakeAll(head, odd, oddBytes) || !TakeAll(even, evenHalf, evenBytes)) return false;
        MergeLanes(odd, evenHalf, into, oddBytes);
        if (evenBytes > oddBytes) into[2 * oddBytes] = evenHalf[oddBytes];
        length = oddBytes + evenBytes;
        return true;
    };
    return source;
}

// The layout of an entry of size bytes by its first bytes (first, of
// EntryHeadSize bytes or the whole entry where shorter), as a loose file's
// is told by DetectCollectionFormat.
ImageFormat EntryFormat(std::int64_t size, const std::uint8_t* first) {
    std::int64_t records = size / RecordSize;
    if (records < 1) return Unrecognised;
    if (records >= 2) {
        ImageFormat format = FormatOfProbe(records, first + ProbeRecord(records % 2 == 0 ? Mgd2 : Smd) * RecordSize);
        if (format != Unrecognised) return format;
    }
    return HoldsBinHeader(first) ? Bin : Unrecognised;
}

// The figures of one entry (figures.Size bytes), as of a loose file of its
// bytes, read through streams that open opens: its first bytes, and for
// MGD2 a second stream from its middle for the even lane. The whole entry
// is inflated in any case, so a damaged one is unreadable whatever it holds.
void ReadEntryFigures(Job& job, Figures& figures, const OpenEntry& open) {
    HeldStream head, even;
    open(head.Stream);
    std::size_t look = static_cast<std::size_t>(std::min<std::int64_t>(figures.Size, EntryHeadSize));
    head.Held.resize(look);
    head.Held.resize(ReadEntry(head.Stream, head.Held.data(), look));
    std::int64_t records = figures.Size / RecordSize;
    const std::uint8_t* first = head.Held.data();
    bool cut = false;
    if (head.Held.size() < look) {
        // Damaged before its first bytes were there: the drain below tells why.
    } else if (ArchiveKindOf(first, head.Held.size()) != ArchiveKind::None) {
        figures.Unknown = "an archive in the archive: not opened";
    } else if (ImageFormat format = EntryFormat(figures.Size, first); format == Unrecognised) {
        figures.Unknown = figures.Size < 2 * RecordSize ? "too short for an image"
                                                        : "no cartridge header where a layout keeps it";
    } else if (format == Smd && records < SmdLeastRecords) {
        figures.Unknown = "an SMD header without a whole block";
    } else {
        figures.Format = format;
        bool whole = true;
        if (format == Bin) {
            std::copy_n(first, RecordSize, job.Raw);
            SplitLanes(job.Raw, job.Odd, job.Even, RecordSize / 2);
        } else if (format == Smd) {
            std::copy_n(first + RecordSize, RecordSize, job.Odd);
            std::copy_n(first + (1 + LaneHalfRecords) * RecordSize, RecordSize, job.Even);
            std::uint8_t header[RecordSize];
            whole = TakeAll(head, header, RecordSize);
        } else {
            std::copy_n(first, RecordSize, job.Odd);
            open(even.Stream);
            even.Held.resize(RecordSize);
            whole = SkipEntry(even.Stream, static_cast<std::uint64_t>(figures.Size / 2)) &&
                    ReadEntry(even.Stream, even.Held.data(), RecordSize) == RecordSize;
            std::copy_n(even.Held.begin(), RecordSize, job.Even);
        }
        HeaderFigures(job, figures, records);
        if (whole) whole = SumFigures(job, figures, EntrySource(figures, head, even));
        cut = !whole;
    }
    Drain(head);
    const EntryStream& damaged = even.Stream.State == StreamState::Damaged ? even.Stream : head.Stream;
    if (damaged.State == StreamState::Damaged) {
        TellFailure(figures.Path.c_str(), damaged.Reason.c_str());
        figures.Error = damaged.Reason;
    } else if (cut) {
        // Whole by its own account, yet shorter than it was measured: the
        // file changed between the two.
        TellFailure(figures.Path.c_str(), ChangedReason);
        figures.Error = ChangedReason;
    }
}

// A read of the archive that fails within one entry (a bad sector under its
// bytes) stops that entry alone: its line tells why, and the archive's
// other entries are read on through the same handle, as --to goes on with
// them.
void ReadEntryOrWhyNot(Job& job, Figures& figures, const OpenEntry& open) {
    try {
        ReadEntryFigures(job, figures, open);
    } catch (const RunFailure& failure) {
        if (job.SummingFile) EndSums(*job.Summing);
        job.SummingFile = false;
        Figures unread;
        unread.Path = figures.Path;
        unread.IsEntry = true;
        unread.Member = figures.Member;
        unread.Size = figures.Size;
        unread.PackedSize = figures.PackedSize;
        unread.SummedBytes = figures.SummedBytes;
        unread.Error = failure.Reason[0] != '\0' ? failure.Reason : failure.Message;
        figures = std::move(unread);
    }
}

// The last part of path, as a gzip file's image is named without a name
// stored.
std::string LastPart(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The figures of a gzip file's one image: inflated once for its length,
// then read as an entry is.
void ReadGzipFigures(Job& job, Figures& figures) {
    Figures image;
    image.Path = figures.Path;
    image.IsEntry = true;
    image.Member = GzipImageName(GzipStoredName(job.File), LastPart(figures.Path));
    image.PackedSize = figures.Size;
    std::uint64_t length = 0;
    {
        EntryStream measure;
        OpenGzip(job.File, measure);
        if (!MeasureEntry(measure, length)) {
            TellFailure(figures.Path.c_str(), measure.Reason.c_str());
            image.Error = measure.Reason;
        }
    }
    image.Size = static_cast<std::int64_t>(length);
    if (image.Error.empty()) ReadEntryFigures(job, image, [&](EntryStream& stream) { OpenGzip(job.File, stream); });
    figures.IsArchive = true;
    figures.Entries.push_back(std::move(image));
}

// The figures of an archive: one for each entry that is a file, or the
// archive's own line where it is damaged, not read, or holds no file.
void ReadArchiveFigures(Job& job, Figures& figures, ArchiveKind kind) {
    if (const char* notRead = NotReadReason(kind)) {
        figures.Unknown = notRead;
        return;
    }
    if (kind == ArchiveKind::Gzip) return ReadGzipFigures(job, figures);
    ZipArchive zip;
    std::string reason;
    ArchiveOutcome outcome = ReadZipDirectory(job.File, zip, reason);
    if (outcome == ArchiveOutcome::Damaged) {
        TellFailure(figures.Path.c_str(), reason.c_str());
        figures.Error = reason;
        return;
    }
    if (outcome == ArchiveOutcome::NotRead) {
        figures.Unknown = reason;
        return;
    }
    for (std::size_t index = 0; index < zip.Entries.size(); index++) {
        const ZipEntry& entry = zip.Entries[index];
        if (entry.IsFolder) continue;
        Figures image;
        image.Path = figures.Path;
        image.IsEntry = true;
        image.Member = entry.Name;
        image.Size = static_cast<std::int64_t>(entry.Size);
        image.PackedSize = static_cast<std::int64_t>(entry.PackedSize);
        if (entry.Outcome == ArchiveOutcome::NotRead)
            image.Unknown = entry.NotRead;
        else
            ReadEntryOrWhyNot(job, image, [&](EntryStream& stream) { OpenZipEntry(zip, index, stream); });
        figures.Entries.push_back(std::move(image));
    }
    if (figures.Entries.empty())
        figures.Unknown = "ZIP archive: holds no file";
    else
        figures.IsArchive = true;
}

// The figures of the job's open file: of the images of an archive, by its
// first bytes, or of the image it is.
void ReadFileFigures(Job& job, Figures& figures) {
    FirstBytes first;
    ImageFormat format = DetectCollectionFormat(job.File, figures.Size, job.Probe, first);
    ArchiveKind kind = ArchiveKindOf(first.Bytes, first.Size);
    if (kind == ArchiveKind::None)
        ReadFigures(job, figures, format);
    else
        ReadArchiveFigures(job, figures, kind);
}

// ---- the output

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// The length of the valid UTF-8 sequence at text[i] (no overlong form, no
// surrogate, nothing past U+10FFFF), or 0.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; k++)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    unsigned char second = at(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second >= 0xA0) return 0;  // a surrogate
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second >= 0x90) return 0;  // past U+10FFFF
    return length;
}

// Puts text under key: as it stands where it is valid UTF-8; otherwise
// each byte outside a valid sequence as its glyph, and all its bytes in
// hexadecimal under key_bytes, so that two different names stay apart.
void PutText(nlohmann::ordered_json& object, const char* key, const std::string& text) {
    std::string shown;
    bool valid = true;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            valid = false;
            shown += GlyphOf(static_cast<std::uint8_t>(text[i]));
            i++;
        } else {
            shown.append(text, i, length);
            i += length;
        }
    }
    object[key] = shown;
    if (valid) return;
    std::string bytes;
    for (char c : text) bytes += Hex4(static_cast<unsigned char>(c)).substr(2);
    object[std::string(key) + "_bytes"] = bytes;
}

// text as PutText shows it, without its bytes: for an array's items.
std::string PlainText(const std::string& text) {
    nlohmann::ordered_json object;
    PutText(object, "text", text);
    return object["text"];
}

// Writes the object as one line of printable ASCII: every other character
// escaped, so the console shows the line as it stands.
void WriteJsonLine(const nlohmann::ordered_json& object) {
    WriteText(object.dump(-1, ' ', true).c_str());
    WriteLineEnd();
}

// The match of an image: the rom shown, how it was matched, and the others.
void PutMatch(nlohmann::ordered_json& object, const Figures& f) {
    if (f.Matches.empty()) {
        object["dat_status"] = "unknown";
        return;
    }
    const RomPlace& shown = f.Matches.front().Place;
    PutText(object, "dat", DatAt(shown).Name);
    PutText(object, "dat_game", GameAt(shown).Name);
    PutText(object, "dat_rom", RomAt(shown).Name);
    object["dat_status"] = VerdictOf(RomAt(shown).Status);
    object["dat_match"] = CandidateName(f.Matches.front().By);
    if (!f.DuplicateOf.empty()) PutText(object, "duplicate_of", f.DuplicateOf);
    if (f.Matches.size() < 2) return;
    nlohmann::ordered_json also = nlohmann::ordered_json::array();
    for (std::size_t k = 1; k < f.Matches.size(); k++) {
        const RomPlace& place = f.Matches[k].Place;
        nlohmann::ordered_json other;
        PutText(other, "game", GameAt(place).Name);
        PutText(other, "rom", RomAt(place).Name);
        PutText(other, "dat", DatAt(place).Name);
        other["status"] = VerdictOf(RomAt(place).Status);
        also.push_back(other);
    }
    object["dat_also"] = also;
}

// The path a line shows: an entry's after its archive's path and two
// slashes.
std::string ShownPath(const Figures& f) { return f.IsEntry ? f.Path + "//" + f.Member : f.Path; }

// An entry's size keys: its length inflated and its packed length.
void PutSizes(nlohmann::ordered_json& object, const Figures& f) {
    object["size"] = f.Size;
    if (f.IsEntry) object["packed_size"] = f.PackedSize;
}

void WriteJson(const Figures& f) {
    nlohmann::ordered_json object;
    PutText(object, "path", f.Path);
    if (f.IsEntry) PutText(object, "member", f.Member);
    if (!f.Error.empty()) {
        PutText(object, "error", f.Error);
        WriteJsonLine(object);
        return;
    }
    if (!f.Unknown.empty()) {
        object["layout"] = nullptr;
        PutSizes(object, f);
        PutText(object, "reason", f.Unknown);
        WriteJsonLine(object);
        return;
    }
    object["layout"] = LayoutName(f.Format);
    PutSizes(object, f);
    object["blocks"] = f.Blocks;
    object["tail"] = f.Tail;
    object["file_mbit"] = f.FileMbit;
    object["actual_mbit"] = f.ActualMbit;
    object["surplus_mbit"] = f.SurplusMbit;
    PutText(object, "name1", f.Name1);
    PutText(object, "name2", f.Name2);
    PutText(object, "machine", f.Machine);
    PutText(object, "date", f.Date);
    PutText(object, "copyright", f.Copyright);
    PutText(object, "serial", f.Serial);
    object["rom_start"] = f.RomStart;
    object["rom_end"] = f.RomEnd;
    object["entry"] = f.Entry;
    object["checksum_stated"] = Hex4(f.ChecksumStated);
    object["checksum_computed"] = Hex4(f.Sums.Checksum);
    object["checksum_ok"] = f.ChecksumStated == f.Sums.Checksum;
    object["crc32"] = f.Sums.Crc32;
    object["md5"] = f.Sums.Md5;
    object["sha1"] = f.Sums.Sha1;
    object["game_size"] = f.GameSize;
    if (f.GameSize < f.WholeSize) {
        object["whole_size"] = f.WholeSize;
        object["whole_crc32"] = f.Whole.Crc32;
        object["whole_md5"] = f.Whole.Md5;
        object["whole_sha1"] = f.Whole.Sha1;
    }
    if (RunDats != nullptr) PutMatch(object, f);
    WriteJsonLine(object);
}

std::string RightAligned(const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string LeftAligned(const std::string& text, std::size_t width) {
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

// The name as the report shows it: the bytes 0x20 to 0x7F of name 1.
std::string ShownName(const std::string& name) {
    std::string shown;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7F) shown += c;
    shown.erase(shown.find_last_not_of(' ') + 1);
    return shown;
}

// The columns before the path: layout, size, surplus, checksum, CRC-32,
// name; a file not read or not recognised has its reason there instead.
constexpr std::size_t LayoutWidth = 4, MbitWidth = 4, SurplusWidth = 5, VerdictWidth = 4;
constexpr std::size_t CrcWidth = 8, Gap = 2;
constexpr std::size_t DatVerdictWidth = 8, MatchWidth = 10;  // with DATs, before the game's name
constexpr std::size_t BeforePath = LayoutWidth + Gap + MbitWidth + 5 + Gap + SurplusWidth + Gap +
                                   VerdictWidth + Gap + CrcWidth + Gap + NameWidth + Gap;

void WriteTextLine(const Figures& f) {
    std::string line;
    if (!f.Error.empty()) {
        line = LeftAligned("could not be read: " + f.Error, BeforePath - Gap);
    } else if (!f.Unknown.empty()) {
        line = LeftAligned("not recognised: " + f.Unknown, BeforePath - Gap);
    } else {
        std::string surplus = f.SurplusMbit > 0 ? "+" + std::to_string(f.SurplusMbit)
                              : f.ActualMbit > f.FileMbit ? "short"
                                                          : "";
        line = LeftAligned(LayoutName(f.Format), LayoutWidth) + "  " +
               RightAligned(std::to_string(f.FileMbit), MbitWidth) + " Mbit  " +
               RightAligned(surplus, SurplusWidth) + "  " +
               (f.ChecksumStated == f.Sums.Checksum ? "good" : "bad ") + "  " + f.Sums.Crc32 + "  ";
        if (RunDats == nullptr) {
            line += LeftAligned(ShownName(f.Name1), NameWidth);
        } else if (f.Matches.empty()) {
            line += LeftAligned("unknown", DatVerdictWidth) + "  " + LeftAligned("", MatchWidth) + "  " +
                    LeftAligned(ShownName(f.Name1), NameWidth);
        } else {
            const RomMatch& shown = f.Matches.front();
            line += LeftAligned(VerdictOf(RomAt(shown.Place).Status), DatVerdictWidth) + "  " +
                    LeftAligned(CandidateName(shown.By), MatchWidth) + "  " +
                    LeftAligned(GameAt(shown.Place).Name, NameWidth);
        }
    }
    if (RunDats != nullptr && (!f.Error.empty() || !f.Unknown.empty()))
        line = LeftAligned(line, BeforePath - Gap + DatVerdictWidth + Gap + MatchWidth + Gap);
    WriteText((line + "  ").c_str());
    // The path under the console's glyph rules, as the report shows it; an
    // entry after its archive's path and two slashes, which no path the
    // walk makes holds and no file name holds at all.
    WriteText(ShownPath(f).c_str());
    if (!f.DuplicateOf.empty()) {
        WriteText("  duplicate of ");
        WriteText(f.DuplicateOf.c_str());
    }
    WriteLineEnd();
}

// Writes the file's line in one write (an archive's: each entry's line in
// one write); false when it could not be.
bool WriteFigures(const Figures& f) {
    if (f.IsArchive) {
        for (const Figures& entry : f.Entries)
            if (!WriteFigures(entry)) return false;
        return true;
    }
    ClearProgress();
    HoldConsoleOutput();
    if (Json)
        WriteJson(f);
    else
        WriteTextLine(f);
    ShowHeldOutput();
    if (!OutputStands()) return false;
    DrawProgress();
    return true;
}

// The figures of a file that could not be read, for the reason.
Figures Unread(const Figures& figures, const std::string& reason) {
    Figures unread;
    unread.Path = figures.Path;
    unread.Size = figures.Size;
    unread.Error = reason;
    unread.SummedBytes = figures.SummedBytes;
    return unread;
}

// A read that fails half way (a bad sector, a file cut short meanwhile)
// stops only this file: its line tells why, and the walk goes on. So does
// a file that is another one, or another length or time, once read than
// when it was opened: its sums would be of neither content.
void ReadFiguresOrWhyNot(Job& job, Figures& figures) {
    CatchRunErrors(true);
    try {
        ReadFileFigures(job, figures);
        bool changed = FileChanged(job.File);
        CloseFile(job.File);
        if (changed) {
            TellFailure(figures.Path.c_str(), ChangedReason);
            figures = Unread(figures, ChangedReason);
        }
    } catch (const RunFailure& failure) {
        if (job.SummingFile) EndSums(*job.Summing);
        job.SummingFile = false;
        figures = Unread(figures, failure.Reason[0] != '\0' ? failure.Reason : failure.Message);
        AbandonFile(job.File);
    }
    CatchRunErrors(false);
}

// The figures of the file at path, read by job; the lines it has for
// standard error are kept with them.
Figures Examine(Job& job, const std::string& path, const std::string& walkError) {
    Figures figures;
    figures.Path = path;
    HoldFailureLines(true);
    if (!walkError.empty()) {
        figures.Error = walkError;
        TellFailure(path.c_str(), walkError.c_str());
    } else {
        AssignPath(job.File, figures.Path.c_str());
        if (OpenExisting(job.File) != 0) {
            // As the single-file forms say it, not in the system's words.
            figures.Error = HeldByAnotherProgram(job.File)
                                ? "File is in use by another program!"
                                : std::system_category().message(job.File.SystemError);
            TellOpenFailure(job.File);
        } else if (!IsRegularFile(job.File)) {
            figures.Error = "not a regular file";
            TellFailure(path.c_str(), figures.Error.c_str());
            CloseFile(job.File);
        } else {
            NoteFileState(job.File);
            figures.Size = ByteLength(job.File);
            ReadFiguresOrWhyNot(job, figures);
        }
    }
    figures.FailureLines = TakeFailureLines();
    HoldFailureLines(false);
    return figures;
}

// The image's matches, in the walk's order: the duplicate of an earlier
// file, the verdicts counted, and the status an unknown image, a bad dump
// or a duplicate asks for.
void JudgeImage(Figures& figures) {
    figures.Matches = MatchesOf(figures.Candidates);
    if (figures.Matches.empty()) {
        CountNoMatch++;
        State.ExitStatus = std::max(State.ExitStatus, NotRecognisedStatus);
        return;
    }
    for (std::size_t k = 1; k < figures.Matches.size(); k++)
        FirstHolders.emplace(figures.Matches[k].Place, ShownPath(figures));
    auto [held, first] = FirstHolders.emplace(figures.Matches.front().Place, ShownPath(figures));
    if (!first) {
        figures.DuplicateOf = held->second;
        CountDuplicates++;
    }
    RomStatus status = RomAt(figures.Matches.front().Place).Status;
    if (status == RomStatus::Verified)
        CountVerified++;
    else if (status == RomStatus::BadDump)
        CountBad++;
    else
        CountGood++;
    if (status == RomStatus::BadDump || !first) State.ExitStatus = std::max(State.ExitStatus, NotRecognisedStatus);
}

// Counts an image's figures (a loose file's or an entry's) in, and with
// DATs judges it.
void CountImage(Figures& figures) {
    if (!figures.Error.empty()) {
        CountUnreadable++;
        State.ExitStatus = std::max(State.ExitStatus, UnreadableStatus);
    } else if (!figures.Unknown.empty()) {
        CountUnknown++;
        State.ExitStatus = std::max(State.ExitStatus, NotRecognisedStatus);
    } else {
        CountRecognised++;
        if (RunDats != nullptr) JudgeImage(figures);
    }
    CountBytes += figures.Size;
}

// Counts the file's figures in and writes its lines; false once its line
// could not be written.
bool PutFigures(Figures figures) {
    // Neither a result's line nor its lines on standard error begin
    // after the progress line.
    ClearProgress();
    WriteFailureLines(figures.FailureLines);
    DoneFiles++;
    if (figures.IsArchive) {
        CountArchives++;
        CountEntries += static_cast<std::int64_t>(figures.Entries.size());
        for (Figures& entry : figures.Entries) {
            CountImage(entry);
            InFlightBytes -= entry.SummedBytes;
        }
    } else {
        CountImage(figures);
    }
    // The progress line counts the files' own bytes, as the walk measured
    // them: an archive's, not its images'.
    DoneBytes += figures.Size;
    InFlightBytes -= figures.SummedBytes;
    return WriteFigures(figures);
}

// ---- jobs side by side

// A job's thread: takes the next number, reads its image, leaves the figures
// in the window. Images handed out once the output is lost are not read.
void RunJob(Job* job) {
    LeaveInterruptToMainThread();
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
        WorkHanded.wait(hold, [&] { return Taken < Handed && job->Index < JobCount; });
        std::int64_t number = Taken++;
        IdleJobs--;
        Working++;
        Slot& slot = Window[static_cast<std::size_t>(number) % Window.size()];
        std::string path = slot.Path, walkError = slot.WalkError;
        bool skip = Abandon;
        hold.unlock();
        Figures figures;
        if (!skip) figures = Examine(*job, path, walkError);
        FinishedFiles++;
        hold.lock();
        slot.Found = std::move(figures);
        slot.Done = true;
        IdleJobs++;
        Working--;
        WorkDone.notify_all();
    }
}

// Waits for the image whose line is next, redrawing the progress line
// meanwhile as the jobs ask, and writes its line; false once the output is
// lost, when every later image is dropped.
bool WriteNext() {
    std::unique_lock<std::mutex> hold(Lock);
    Slot& slot = Window[static_cast<std::size_t>(Written) % Window.size()];
    for (;;) {
        bool woken = WorkDone.wait_for(hold, InterruptLook, [&] { return slot.Done || ProgressDue; });
        if (slot.Done) break;
        bool draw = woken && ProgressDue;
        ProgressDue = false;
        hold.unlock();
        // The jobs leave the interrupt key to this thread.
        StopIfInterrupted();
        if (draw) DrawProgress();
        hold.lock();
    }
    Figures figures = std::move(slot.Found);
    slot = Slot{};
    Written++;
    bool written = !Abandon;
    hold.unlock();
    if (written) written = PutFigures(figures);
    if (!written) {
        hold.lock();
        Abandon = true;
    }
    return written;
}

// Writes the lines of every image handed out, in order (drops them once
// the output is lost).
void WriteAll() {
    while (Written < Handed) WriteNext();
}

// ---- the games no image matched

// Each game of the DATs with a rom that can be dumped and that no image
// matched: missing where none of them was, incomplete where some were, in
// the DATs' order, with the roms that no image matched.
std::vector<MissingGame> MissingGames() {
    std::vector<MissingGame> games;
    for (std::size_t d = 0; d < RunDats->size(); d++) {
        const Dat& dat = (*RunDats)[d];
        for (std::size_t g = 0; g < dat.Games.size(); g++) {
            MissingGame game{&dat, &dat.Games[g], {}};
            for (std::size_t r = 0; r < dat.Games[g].Roms.size(); r++)
                if (dat.Games[g].Roms[r].Status != RomStatus::NoDump && FirstHolders.count({d, g, r}) == 0)
                    game.MissingRoms.push_back(r);
            if (!game.MissingRoms.empty()) games.push_back(game);
        }
    }
    return games;
}

// True when some of the game's roms that can be dumped were matched.
bool Incomplete(const MissingGame& game) {
    std::size_t dumpable = 0;
    for (const DatRom& rom : game.Game->Roms)
        if (rom.Status != RomStatus::NoDump) dumpable++;
    return game.MissingRoms.size() < dumpable;
}

// A line for each missing or incomplete game, as text or JSON, each in one
// write; the incomplete game's text names the roms it lacks.
void WriteMissing(const std::vector<MissingGame>& games) {
    for (const MissingGame& game : games) {
        HoldConsoleOutput();
        bool incomplete = Incomplete(game);
        if (Json) {
            nlohmann::ordered_json object;
            PutText(object, incomplete ? "incomplete" : "missing", game.Game->Name);
            PutText(object, "dat", game.From->Name);
            nlohmann::ordered_json roms = nlohmann::ordered_json::array();
            for (std::size_t r : game.MissingRoms) roms.push_back(PlainText(game.Game->Roms[r].Name));
            object["roms_missing"] = roms;
            WriteJsonLine(object);
        } else {
            std::string line = LeftAligned(incomplete ? "incomplete" : "missing", 10) + "  " + game.Game->Name;
            if (incomplete) {
                line += ": lacks ";
                for (std::size_t k = 0; k < game.MissingRoms.size(); k++)
                    line += (k > 0 ? ", " : "") + game.Game->Roms[game.MissingRoms[k]].Name;
            }
            WriteText(line.c_str());
            WriteLineEnd();
        }
        ShowHeldOutput();
        if (!OutputStands()) return;
    }
}

// For each DAT, how many of its games that can be dumped are held whole.
void WriteHeldTotals(const std::vector<MissingGame>& missing) {
    for (const Dat& dat : *RunDats) {
        std::int64_t games = 0, lacking = 0;
        for (const DatGame& game : dat.Games)
            for (const DatRom& rom : game.Roms)
                if (rom.Status != RomStatus::NoDump) {
                    games++;
                    break;
                }
        for (const MissingGame& game : missing)
            if (game.From == &dat) lacking++;
        std::string line = dat.Name + ": " + std::to_string(games - lacking) + " of " + std::to_string(games) +
                           (games == 1 ? " game held" : " games held");
        WriteText(line.c_str());
        WriteLineEnd();
    }
}

// The fix DAT, written whole or not at all as every result is; a failure
// to write it ends the run with its message, the new file removed.
void WriteFixDat(const std::vector<MissingGame>& missing) {
    std::string text = FixDatText(missing);
    AssignPath(State.DestFile, FixDatPath.c_str());
    if (!CreateEmpty(State.DestFile)) {
        TellFailure(FixDatPath.c_str(), "is in use by another program");
        State.ExitStatus = UnreadableStatus;
        return;
    }
    State.DestOpened = true;
    // A write or flush that fails (a full disk) is said as "Zelmorf: FILE:
    // reason", leaves no fix DAT, and makes the run's status 2.
    bool written = false;
    CatchRunErrors(true);
    try {
        WriteBytes(State.DestFile, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        written = ReplaceDestination(State.DestFile);
    } catch (const RunFailure&) {
        AbandonFile(State.DestFile);
        State.DestOpened = false;
        State.ExitStatus = UnreadableStatus;
        CatchRunErrors(false);
        return;
    }
    CatchRunErrors(false);
    State.DestOpened = false;
    if (!written) {
        TellFailure(FixDatPath.c_str(), "another program put a file there meanwhile; not written");
        State.ExitStatus = UnreadableStatus;
    }
}

}  // namespace

bool BeginCheck(bool json, std::int64_t files, std::int64_t bytes, int jobs) {
    // A run whose output was lost left without waiting for its jobs: they
    // finish (or pass over) what they hold before the next run begins.
    {
        std::unique_lock<std::mutex> hold(Lock);
        WorkDone.wait(hold, [] { return Working == 0 && Taken == Handed; });
    }
    // Every run starts afresh, also the second one in a process.
    Json = json;
    TotalFiles = files;
    TotalBytes = bytes;
    Progress = files >= 0 && (files > ProgressFiles || bytes > ProgressBytes);
    DoneFiles = DoneBytes = 0;
    CountRecognised = CountUnknown = CountUnreadable = CountBytes = 0;
    CountArchives = CountEntries = 0;
    ProgressCells = 0;
    LossTold = false;
    MainJob.SummingFile = false;
    JobCount = std::max(1, jobs);
    InFlightBytes = 0;
    FinishedFiles = 0;
    TakeOutputAsResult();
    if (!OutputStands()) return false;
    // The sums' threads, and the jobs' own, serve every run of the process.
    if (JobCount == 1 && MainJob.Summing == nullptr) MainJob.Summing = StartSums();
    if (JobCount > 1) {
        std::lock_guard<std::mutex> hold(Lock);
        // The window changes only between runs, when no job holds a slot.
        Window.assign(static_cast<std::size_t>(JobCount) * WindowPerJob, Slot{});
        Handed = Taken = Written = 0;
        IdleJobs = std::min(static_cast<int>(Workers.size()), JobCount);
        Abandon = false;
        ProgressDue = false;
    }
    DrawProgress();
    return true;
}

bool CheckFile(const char* path, const char* walkError) {
    std::string error = walkError != nullptr ? walkError : "";
    if (JobCount == 1) return PutFigures(Examine(MainJob, path, error));
    // The window is full: the oldest line goes out first.
    while (Handed - Written >= static_cast<std::int64_t>(Window.size()))
        if (!WriteNext()) return false;
    {
        std::lock_guard<std::mutex> hold(Lock);
        if (Abandon) return false;
        Slot& slot = Window[static_cast<std::size_t>(Handed) % Window.size()];
        slot.Path = path;
        slot.WalkError = error;
        slot.Done = false;
        Handed++;
        // A job more, while the run may have more and more images wait
        // than jobs are free to take them.
        if (Handed - Taken > IdleJobs && static_cast<int>(Workers.size()) < JobCount) {
            Workers.push_back(std::make_unique<Job>());
            Workers.back()->Summing = StartSums();
            Workers.back()->InPlace = false;
            Workers.back()->Index = static_cast<int>(Workers.size()) - 1;
            IdleJobs++;
            std::thread(RunJob, Workers.back().get()).detach();
        }
        WorkHanded.notify_all();
    }
    // Lines already finished go out at once, as one job would write them.
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(Lock);
            if (Written == Handed || !Window[static_cast<std::size_t>(Written) % Window.size()].Done) break;
        }
        if (!WriteNext()) return false;
    }
    return true;
}

void MatchAgainst(const std::vector<Dat>* dats, bool missing, const std::string& fixDat) {
    RunDats = dats;
    ListMissing = missing;
    FixDatPath = fixDat;
    CountVerified = CountGood = CountBad = CountNoMatch = CountDuplicates = 0;
    FirstHolders.clear();
    if (dats != nullptr) BeginMatching(dats);
}

void EndCheck(std::int64_t passedOver) {
    // Once the output is lost nothing waits for the images in hand.
    if (JobCount > 1 && !Abandon) WriteAll();
    ClearProgress();
    std::vector<MissingGame> missing = RunDats != nullptr ? MissingGames() : std::vector<MissingGame>{};
    if (ListMissing && OutputStands()) WriteMissing(missing);
    if (!Json && OutputStands()) {
        // With archives among them, what is counted is images (a loose file
        // or an archive's entry), and the archives besides.
        std::int64_t files = CountRecognised + CountUnknown + CountUnreadable;
        const char* noun = CountArchives > 0 ? (files == 1 ? " image: " : " images: ")
                                             : (files == 1 ? " file: " : " files: ");
        std::string line = std::to_string(files) + noun + std::to_string(CountRecognised) + " recognised, " +
                           std::to_string(CountUnknown) + " not recognised, " + std::to_string(CountUnreadable) +
                           " unreadable, " + std::to_string(CountBytes) + " bytes";
        if (CountArchives > 0)
            line += ", " + std::to_string(CountEntries) + " of them in " + std::to_string(CountArchives) +
                    (CountArchives == 1 ? " archive" : " archives");
        if (passedOver > 0) line += ", " + std::to_string(passedOver) + " passed over";
        if (RunDats != nullptr)
            line += "; " + std::to_string(CountVerified) + " verified, " + std::to_string(CountGood) + " good, " +
                    std::to_string(CountBad) + " bad, " + std::to_string(CountNoMatch) + " unknown, " +
                    std::to_string(CountDuplicates) + (CountDuplicates == 1 ? " duplicate" : " duplicates");
        WriteText(line.c_str());
        WriteLineEnd();
        if (ListMissing) WriteHeldTotals(missing);
        OutputStands();
    }
    if (!FixDatPath.empty()) WriteFixDat(missing);
    if (RunDats != nullptr) EndMatching();
    RunDats = nullptr;
}

// The job that matches images on the calling thread, for the conversions.
Job& Matcher() {
    static Job matcher;
    if (matcher.Summing == nullptr) matcher.Summing = StartSums();
    return matcher;
}

std::vector<RomMatch> MatchImageAt(const char* path, std::string& why) {
    Job& matcher = Matcher();
    Figures figures;
    figures.Path = path;
    AssignPath(matcher.File, path);
    if (OpenExisting(matcher.File) != 0) {
        why = OpenFailureReason(matcher.File);
        return {};
    }
    try {
        figures.Size = ByteLength(matcher.File);
        FirstBytes first;
        ReadFigures(matcher, figures, DetectCollectionFormat(matcher.File, figures.Size, matcher.Probe, first));
        CloseFile(matcher.File);
    } catch (const RunFailure&) {
        if (matcher.SummingFile) EndSums(*matcher.Summing);
        matcher.SummingFile = false;
        AbandonFile(matcher.File);
        throw;
    }
    if (!figures.Unknown.empty()) {
        why = figures.Unknown;
        return {};
    }
    return MatchesOf(figures.Candidates);
}

std::vector<RomMatch> MatchEntry(const std::string& shown, std::int64_t size,
                                 const std::function<void(EntryStream&)>& open, ImageFormat& format,
                                 std::string& error) {
    Job& matcher = Matcher();
    Figures figures;
    figures.Path = shown;
    figures.Size = size;
    figures.IsEntry = true;
    try {
        ReadEntryFigures(matcher, figures, open);
    } catch (const RunFailure&) {
        if (matcher.SummingFile) EndSums(*matcher.Summing);
        matcher.SummingFile = false;
        throw;
    }
    format = figures.Format;
    error = figures.Error;
    if (!figures.Error.empty() || !figures.Unknown.empty()) return {};
    return MatchesOf(figures.Candidates);
}

ImageFormat PeekEntry(const std::function<void(EntryStream&)>& open, std::int64_t size, std::uint8_t* probe) {
    HeldStream head;
    open(head.Stream);
    std::size_t look = static_cast<std::size_t>(std::min<std::int64_t>(size, EntryHeadSize));
    head.Held.resize(look);
    if (ReadEntry(head.Stream, head.Held.data(), look) < look) return Unrecognised;
    const std::uint8_t* first = head.Held.data();
    if (ArchiveKindOf(first, look) != ArchiveKind::None) return Unrecognised;
    ImageFormat format = EntryFormat(size, first);
    if (format == Unrecognised || (format == Smd && size / RecordSize < SmdLeastRecords)) return Unrecognised;
    std::copy_n(first + ProbeRecord(format) * RecordSize, RecordSize, probe);
    return format;
}

EntryRead ReadEntryBinForm(const std::function<void(EntryStream&)>& open, std::int64_t size,
                           const std::function<bool(ImageFormat format, std::int64_t& blocks, bool& stored,
                                                    const std::uint8_t* probe)>& begin,
                           const std::function<void(const std::uint8_t* bytes, std::size_t length)>& put) {
    EntryRead read;
    Figures figures;
    figures.Size = size;
    HeldStream head, even;
    open(head.Stream);
    std::size_t look = static_cast<std::size_t>(std::min<std::int64_t>(size, EntryHeadSize));
    head.Held.resize(look);
    head.Held.resize(ReadEntry(head.Stream, head.Held.data(), look));
    std::int64_t records = size / RecordSize;
    const std::uint8_t* first = head.Held.data();
    bool cut = false;
    if (head.Held.size() < look) {
        // Damaged before its first bytes were there: the drain below tells why.
    } else if (ArchiveKindOf(first, head.Held.size()) != ArchiveKind::None) {
        read.Unknown = "an archive in the archive: not opened";
    } else if (ImageFormat format = EntryFormat(size, first); format == Unrecognised) {
        read.Unknown = "not recognised";
    } else if (format == Smd && records < SmdLeastRecords) {
        read.Unknown = "not recognised";
    } else {
        read.Format = figures.Format = format;
        std::int64_t header = format == Smd ? RecordSize : 0;
        figures.Blocks = (size - header) / BlockSize;
        figures.Tail = size - header - figures.Blocks * BlockSize;
        bool whole = true;
        if (format == Smd) {
            std::uint8_t record[RecordSize];
            whole = TakeAll(head, record, RecordSize);
        } else if (format == Mgd2) {
            open(even.Stream);
            whole = SkipEntry(even.Stream, static_cast<std::uint64_t>(size / 2));
        }
        bool stored = false;
        std::int64_t blocks = figures.Blocks;
        bool wanted = whole && begin(format, blocks, stored, first + ProbeRecord(format) * RecordSize);
        read.Begun = wanted;
        // The game image alone: its first blocks, and no bytes after them.
        if (blocks < figures.Blocks) {
            figures.Blocks = blocks;
            figures.Tail = 0;
        }
        if (wanted && stored) {
            // The entry's bytes as they are: those looked at, then the rest.
            put(head.Held.data(), head.Held.size());
            std::vector<std::uint8_t> buffer(StreamInputSize);
            while (std::size_t got = ReadEntry(head.Stream, buffer.data(), buffer.size())) put(buffer.data(), got);
        } else if (wanted) {
            BinSource source = EntrySource(figures, head, even);
            // Room for BatchBlocks blocks and half a block more, and for the
            // tail's two blocks: more than a stack should hold.
            std::vector<std::uint8_t> batch(static_cast<std::size_t>(BatchBlocks) * BlockSize + LaneHalfSize +
                                            2 * BlockSize);
            for (std::int64_t from = 1; whole && from <= figures.Blocks; from += BatchBlocks) {
                int count = static_cast<int>(std::min<std::int64_t>(BatchBlocks, figures.Blocks - from + 1));
                whole = source.Blocks(from, count, batch.data());
                if (whole) put(batch.data(), static_cast<std::size_t>(count) * BlockSize);
            }
            if (whole && figures.Tail > 0 && format != Smd) {
                std::size_t length = 0;
                whole = source.Tail(batch.data(), length);
                if (whole) put(batch.data(), length);
            }
        }
        cut = !whole;
    }
    Drain(head);
    const EntryStream& damaged = even.Stream.State == StreamState::Damaged ? even.Stream : head.Stream;
    if (damaged.State == StreamState::Damaged)
        read.Error = damaged.Reason;
    else if (cut)
        read.Error = ChangedReason;
    return read;
}
