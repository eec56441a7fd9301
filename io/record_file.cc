// The record files' shared part: every operation on an open file checks
// here that it is open, a transfer is carried on over partial counts here,
// and a transfer that came up short stops here. The system calls are the
// platform part's (record_file_core.h).
#include "io/record_file_core.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "io/console.h"
#include "io/error_codes.h"

namespace {

// The unfinished files: lock-free pointers, so a signal handler may take them.
std::atomic<RecordFile*> Unfinished[UnfinishedSlots];
static_assert(std::atomic<RecordFile*>::is_always_lock_free);
std::atomic<bool> Ending{false};      // the program ends: no new file is made
std::atomic<int> BeingMade{0};        // threads between BeginMakingNewFile and its end
thread_local bool MakingHere = false;  // the calling thread is one of them

// Stops with code 103 unless the file is open.
void RequireOpen(const RecordFile& file, Operation operation) {
    if (file.State != FileState::Open)
        RunError(NotOpen, operation, 0, file.Path, "the file is not open");
}

// After a call of a transfer of wanted bytes that moved moved bytes, done
// in all so far: true when the transfer goes on with another call from
// where this one stopped. A partial count is no error: a signal (a stop and
// continue of the program), a pipe or a read up to a failing sector gives
// one, and the call carried on tells the true outcome, an error of its own
// or the end. Only a read of nothing is the end of the file; a write that
// takes nothing is not repeated. When the interrupt key cut the call, the
// interrupt ends the program.
bool CarryOn(std::size_t moved, std::size_t done, std::size_t wanted) {
    if (moved == 0 || done >= wanted) return false;
    StopIfInterrupted();
    return true;
}

// Stops with code for a transfer that came up short without a system error
// at byte end of the file.
[[noreturn]] void FailShort(const RecordFile& file, int code, Operation operation,
                            std::int64_t end) {
    std::int64_t record = end / RecordSize;
    const char* where = end % RecordSize == 0 ? "before" : "inside";
    const char* full = code == ShortWrite ? FullDiskReason(file) : nullptr;
    char reason[256];
    if (code == ShortRead)
        std::snprintf(reason, sizeof reason, "the file ends %s record %" PRId64, where, record);
    else if (full != nullptr)
        std::snprintf(reason, sizeof reason, "%s", full);
    else
        std::snprintf(reason, sizeof reason, "the write stopped %s record %" PRId64, where, record);
    RunError(code, operation, record, file.Path, reason);
}

// A transfer of wanted bytes from byte at of the file, carried on over
// partial counts, that ended after done: when fewer than wanted, a read
// came to the end of the file or a write took nothing. The interrupt key may
// have cut it, and then the interrupt is what ends the program; otherwise it
// stops with code (100 for a read, 101 for a write) and names the record
// where it stopped.
void CheckComplete(const RecordFile& file, int code, Operation operation, std::int64_t at,
                   std::size_t done, std::size_t wanted) {
    if (done >= wanted) return;
    StopIfInterrupted();
    FailShort(file, code, operation, at + static_cast<std::int64_t>(done));
}

// Lays out pieces pieces of size bytes each, stride bytes apart from buffer,
// for one vector call; returns how many it used (more than MaxPieces would
// show as a short transfer).
int LayOutPieces(Piece* parts, const std::uint8_t* buffer, int pieces, std::size_t size,
                 std::size_t stride) {
    assert(pieces <= MaxPieces);
    int used = pieces < MaxPieces ? pieces : MaxPieces;
    for (int k = 0; k < used; k++) parts[k] = {const_cast<std::uint8_t*>(buffer + k * stride), size};
    return used;
}

// Takes the moved bytes of a vector transfer off the front of its used
// parts, so that the call carried on starts where the last one stopped.
void PassOver(Piece*& parts, int& used, std::size_t moved) {
    while (used > 0 && moved >= parts->Size) {
        moved -= parts->Size;
        parts++;
        used--;
    }
    if (used > 0) {
        parts->Bytes += moved;
        parts->Size -= moved;
    }
}

}  // namespace

void AssignPath(RecordFile& file, const char* path) {
    file.Path = path;
    file.State = FileState::Closed;
    file.Handle = NoHandle;
}

bool IsOpen(const RecordFile& file) { return file.State == FileState::Open; }

void TellOpenFailure(const RecordFile& file) {
    if (file.Path != nullptr && file.SystemError != 0)
        TellFailure(file.Path, OpenFailureReason(file));
}

std::int64_t RecordCount(RecordFile& file) { return ByteLength(file) / RecordSize; }

std::int64_t ByteLength(RecordFile& file) {
    RequireOpen(file, Operation::Length);
    return LengthOf(file);
}

bool IsRegularFile(RecordFile& file) {
    RequireOpen(file, Operation::Length);
    return IsRegularHandle(file);
}

void NoteFileState(RecordFile& file) {
    RequireOpen(file, Operation::Length);
    file.Noted = IdentityNow(file);
}

bool FileChanged(RecordFile& file) {
    RequireOpen(file, Operation::Length);
    if (!SameState(IdentityNow(file), file.Noted)) return true;
    // A new file that is to take a name is known by its handle alone.
    if (file.Path == nullptr || file.Replacing) return false;
    FileIdentity named = RegularFileNamed(file.Path);
    return named.Exists && !SameState(named, file.Noted);
}

bool OpenForWriting(RecordFile& file) {
    RequireOpen(file, Operation::Open);
    return ReopenForWriting(file);
}

void CreateReplacement(RecordFile& file, RecordFile& original) {
    RequireOpen(original, Operation::Create);
    MakeReplacement(file, original);
}

bool ReplaceDestination(RecordFile& file) {
    RequireOpen(file, Operation::Close);
    return TakeDestinationName(file);
}

void ReserveRoom(RecordFile& file, std::int64_t bytes) {
    RequireOpen(file, Operation::Write);
    ReserveOnDisk(file, bytes);
}

bool BelongsToAnotherUser(const RecordFile& file) { return file.OthersFile; }

bool LockFile(RecordFile& file) {
    RequireOpen(file, Operation::Length);
    return LockHandle(file);
}

void SeekRecord(RecordFile& file, std::int64_t n) {
    RequireOpen(file, Operation::Seek);
    std::int64_t target = n * RecordSize;
    if (target == file.Position) return;
    MoveTo(file, target, Operation::Seek, n);
    file.Position = target;
}

void SeekByte(RecordFile& file, std::int64_t at) {
    RequireOpen(file, Operation::Seek);
    if (at == file.Position) return;
    MoveTo(file, at, Operation::Seek, at / RecordSize);
    file.Position = at;
}

void ReadRecords(RecordFile& file, void* buffer, int count) {
    RequireOpen(file, Operation::Read);
    std::int64_t at = file.Position;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t wanted = static_cast<std::size_t>(count) * RecordSize, done = 0, got;
    do {
        got = ReadSome(file, bytes + done, wanted - done);
        file.Position += static_cast<std::int64_t>(got);
        done += got;
    } while (CarryOn(got, done, wanted));
    CheckComplete(file, ShortRead, Operation::Read, at, done, wanted);
}

void ReadPiecesAt(RecordFile& file, std::int64_t offset, std::uint8_t* buffer, int pieces,
                  int pieceRecords, std::size_t stride) {
    RequireOpen(file, Operation::Read);
    Piece layout[MaxPieces];
    std::size_t size = static_cast<std::size_t>(pieceRecords) * RecordSize;
    int used = LayOutPieces(layout, buffer, pieces, size, stride);
    Piece* parts = layout;
    std::size_t wanted = size * static_cast<std::size_t>(pieces), done = 0, got;
    do {
        got = ReadPiecesSome(file, parts, used, offset + static_cast<std::int64_t>(done));
        done += got;
        PassOver(parts, used, got);
    } while (CarryOn(got, done, wanted));
    CheckComplete(file, ShortRead, Operation::Read, offset, done, wanted);
}

void ReadBytesAt(RecordFile& file, std::int64_t offset, std::uint8_t* buffer, std::size_t length) {
    RequireOpen(file, Operation::Read);
    Piece part{buffer, length};
    Piece* parts = &part;
    int used = 1;
    std::size_t done = 0, got;
    do {
        got = ReadPiecesSome(file, parts, used, offset + static_cast<std::int64_t>(done));
        done += got;
        PassOver(parts, used, got);
    } while (CarryOn(got, done, length));
    CheckComplete(file, ShortRead, Operation::Read, offset, done, length);
}

std::size_t ReadBytesUpTo(RecordFile& file, std::int64_t offset, std::uint8_t* buffer,
                          std::size_t size) {
    RequireOpen(file, Operation::Read);
    Piece part[1] = {{buffer, size}};
    Piece* parts = part;
    int used = 1;
    std::size_t done = 0, got;
    do {
        if (size == 0) break;
        got = ReadPiecesSome(file, parts, used, offset + static_cast<std::int64_t>(done));
        done += got;
        PassOver(parts, used, got);
    } while (CarryOn(got, done, size));
    return done;
}

void WriteBytes(RecordFile& file, const std::uint8_t* buffer, std::size_t length) {
    RequireOpen(file, Operation::Write);
    file.Written = true;
    std::int64_t at = file.Position;
    std::size_t done = 0, put;
    do {
        put = WriteSome(file, buffer + done, length - done);
        file.Position += static_cast<std::int64_t>(put);
        done += put;
    } while (CarryOn(put, done, length));
    CheckComplete(file, ShortWrite, Operation::Write, at, done, length);
}

void WriteRecords(RecordFile& file, const void* buffer, int count) {
    WriteBytes(file, static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(count) * RecordSize);
}

void WritePieces(RecordFile& file, const std::uint8_t* buffer, int pieces, int pieceRecords,
                 std::size_t stride) {
    RequireOpen(file, Operation::Write);
    file.Written = true;
    std::int64_t at = file.Position;
    Piece layout[MaxPieces];
    std::size_t size = static_cast<std::size_t>(pieceRecords) * RecordSize;
    int used = LayOutPieces(layout, buffer, pieces, size, stride);
    Piece* parts = layout;
    std::size_t wanted = size * static_cast<std::size_t>(pieces), done = 0, put;
    do {
        put = WritePiecesSome(file, parts, used);
        file.Position += static_cast<std::int64_t>(put);
        done += put;
        PassOver(parts, used, put);
    } while (CarryOn(put, done, wanted));
    CheckComplete(file, ShortWrite, Operation::Write, at, done, wanted);
}

void TruncateHere(RecordFile& file) {
    RequireOpen(file, Operation::Truncate);
    file.Written = true;
    CutAtPosition(file);
}

void CloseFile(RecordFile& file) {
    RequireOpen(file, Operation::Close);
    CloseHandleOf(file);
}

void BeginMakingNewFile() {
    BeingMade++;
    MakingHere = true;
    if (!Ending) return;
    // The end takes no file made from now on; it comes at once.
    EndMakingNewFile();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void EndMakingNewFile() {
    MakingHere = false;
    BeingMade--;
}

bool NoteUnfinished(RecordFile& file) {
    for (std::atomic<RecordFile*>& slot : Unfinished) {
        RecordFile* empty = nullptr;
        if (slot.compare_exchange_strong(empty, &file)) return true;
    }
    return false;
}

bool ForgetUnfinished(RecordFile& file) {
    for (std::atomic<RecordFile*>& slot : Unfinished) {
        RecordFile* mine = &file;
        if (slot.compare_exchange_strong(mine, nullptr)) return true;
    }
    return false;
}

void StopMakingNewFiles() { Ending = true; }

void TakeEveryUnfinished(void (*remove)(RecordFile& file)) {
    // A file being made by another thread is noted before its maker lets
    // the end go on; the calling thread's own has not been made yet.
    while (BeingMade.load() > (MakingHere ? 1 : 0)) {
    }
    for (std::atomic<RecordFile*>& slot : Unfinished) {
        RecordFile* file = slot.exchange(nullptr);
        if (file != nullptr) remove(*file);
    }
}
