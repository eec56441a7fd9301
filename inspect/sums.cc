// One worker thread per sum, each taking the batches in at its own pace.
// The batches live in a ring of buffers: the caller fills the next free
// one while the workers take in those before it, and a buffer is free again
// once the slowest worker is done with it. So the slowest sum (MD5) finds
// its next batch waiting and never sleeps between batches; only the caller
// waits, when the ring is full. The caller and the workers meet at one
// mutex. Each job of a check has a ring, workers and digests of its own (a
// Sums record). Where the caller asks for the sums of the image's first
// bytes too (a cut), each worker copies its digest's state as it passes the
// cut and goes on, so a cut costs no second reading. The workers live as long as the process; the program ends by
// _exit, which takes them with it.
#include "inspect/sums.h"

#include <gcrypt.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int SumCount = 3;
constexpr int ChecksumFrom = 0x200;  // the cartridge checksum leaves out the header
const int Algorithms[SumCount] = {GCRY_MD_CRC32, GCRY_MD_MD5, GCRY_MD_SHA1};

constexpr int RingSlots = 4;

// A batch handed over: its bytes, and where in the image it starts.
struct Batch {
    const std::uint8_t* Bytes = nullptr;
    std::size_t Length = 0;
    std::int64_t Offset = 0;
};

}  // namespace

// One image's sums under way: the ring, the digests and the three workers'
// meeting place. Each job of a check owns one.
struct Sums {
    alignas(64) std::uint8_t Ring[RingSlots][SumsBufferSize];

    std::mutex Lock;
    std::condition_variable Handed;  // a new batch
    std::condition_variable Taken;   // a worker is done with a batch
    Batch Batches[RingSlots];
    std::uint64_t HandedOver = 0;          // batches handed over in the whole run
    std::uint64_t TakenIn[SumCount] = {};  // batches each worker is done with
    int IdleWorkers = 0;                   // workers waiting for a batch
    bool CallerWaits = false;
    std::int64_t NextOffset = 0;  // the image byte the next batch starts at

    gcry_md_hd_t Digests[SumCount];
    std::uint64_t HighBytes = 0;  // the checksum's sum of high bytes and of low bytes
    std::uint64_t LowBytes = 0;

    // The cuts of the image under way, set while no worker is busy, and
    // each sum's state at the cuts it has passed (each worker its own).
    std::vector<std::int64_t> Cuts;
    std::vector<gcry_md_hd_t> CutDigests[SumCount];
    std::vector<std::uint64_t> CutHigh, CutLow;
    std::size_t CutsPassed[SumCount] = {};
};

namespace {

// The checksum's part of length bytes at image byte offset: high and low
// bytes summed apart, which the compiler takes 16 or 32 at a time, and put
// together only at the end. A byte at an even offset is a word's high byte,
// also the last one of an image of odd length.
void AddToChecksum(Sums& sums, const std::uint8_t* bytes, std::size_t length, std::int64_t offset) {
    std::size_t from = 0;
    if (offset < ChecksumFrom) {
        if (offset + static_cast<std::int64_t>(length) <= ChecksumFrom) return;
        from = static_cast<std::size_t>(ChecksumFrom - offset);
    }
    if ((offset + static_cast<std::int64_t>(from)) % 2 == 1 && from < length) sums.LowBytes += bytes[from++];
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::size_t words = (length - from) / 2;
    const std::uint8_t* at = bytes + from;
    for (std::size_t k = 0; k < words; k++) {
        high += at[2 * k];
        low += at[2 * k + 1];
    }
    if ((length - from) % 2 == 1) high += bytes[length - 1];
    sums.HighBytes += high;
    sums.LowBytes += low;
}

// One worker's sum of a batch, its state kept at each cut the batch reaches.
void TakeIn(Sums& sums, int sum, const Batch& batch) {
    std::int64_t at = batch.Offset;
    std::int64_t end = batch.Offset + static_cast<std::int64_t>(batch.Length);
    std::size_t& passed = sums.CutsPassed[sum];
    for (;;) {
        bool cut = passed < sums.Cuts.size() && sums.Cuts[passed] <= end;
        std::int64_t stop = cut ? sums.Cuts[passed] : end;
        const std::uint8_t* bytes = batch.Bytes + (at - batch.Offset);
        auto length = static_cast<std::size_t>(stop - at);
        gcry_md_write(sums.Digests[sum], bytes, length);
        if (sum == 0) AddToChecksum(sums, bytes, length, at);
        at = stop;
        if (!cut) return;
        gcry_md_copy(&sums.CutDigests[sum][passed], sums.Digests[sum]);
        if (sum == 0) {
            sums.CutHigh[passed] = sums.HighBytes;
            sums.CutLow[passed] = sums.LowBytes;
        }
        passed++;
    }
}

std::uint64_t SlowestTakenIn(const Sums& sums) {
    return *std::min_element(sums.TakenIn, sums.TakenIn + SumCount);
}

void Work(Sums* sums, int sum) {
    std::uint64_t done = 0;
    for (;;) {
        std::unique_lock<std::mutex> hold(sums->Lock);
        sums->IdleWorkers++;
        sums->Handed.wait(hold, [&] { return sums->HandedOver > done; });
        sums->IdleWorkers--;
        Batch batch = sums->Batches[done % RingSlots];
        hold.unlock();

        TakeIn(*sums, sum, batch);

        hold.lock();
        sums->TakenIn[sum] = ++done;
        if (sums->CallerWaits) sums->Taken.notify_one();
    }
}

// Waits, holding the lock, until every worker has taken in more than
// `behind` batches fewer than were handed over.
void WaitForWorkers(Sums& sums, std::unique_lock<std::mutex>& hold, std::uint64_t behind) {
    sums.CallerWaits = true;
    sums.Taken.wait(hold, [&] { return SlowestTakenIn(sums) + behind >= sums.HandedOver; });
    sums.CallerWaits = false;
}

std::string Hex(const unsigned char* bytes, std::size_t length) {
    std::string text;
    char pair[3];
    for (std::size_t k = 0; k < length; k++) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[k]);
        text += pair;
    }
    return text;
}

ImageSums SumsOf(const gcry_md_hd_t* digests, std::uint64_t high, std::uint64_t low,
                 std::int64_t length) {
    ImageSums result;
    result.Length = length;
    result.Crc32 = Hex(gcry_md_read(digests[0], 0), gcry_md_get_algo_dlen(Algorithms[0]));
    result.Md5 = Hex(gcry_md_read(digests[1], 0), gcry_md_get_algo_dlen(Algorithms[1]));
    result.Sha1 = Hex(gcry_md_read(digests[2], 0), gcry_md_get_algo_dlen(Algorithms[2]));
    result.Checksum = static_cast<std::uint16_t>((high << 8) + low);
    return result;
}

// Lets go of the states kept at the cuts.
void DropCuts(Sums& sums) {
    for (int sum = 0; sum < SumCount; sum++) {
        for (std::size_t k = 0; k < sums.CutsPassed[sum]; k++) gcry_md_close(sums.CutDigests[sum][k]);
        sums.CutsPassed[sum] = 0;
    }
}

std::once_flag LibraryReady;

}  // namespace

Sums* StartSums() {
    // No secure memory: nothing here is a secret.
    std::call_once(LibraryReady, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
    Sums* sums = new Sums;
    for (int sum = 0; sum < SumCount; sum++) {
        gcry_md_open(&sums->Digests[sum], Algorithms[sum], 0);
        std::thread(Work, sums, sum).detach();
    }
    return sums;
}

// With every batch taken in, the workers wait for the next one and touch
// nothing, so the sums are the caller's to start again.
void BeginSums(Sums& sums, const std::vector<std::int64_t>& cuts) {
    std::unique_lock<std::mutex> hold(sums.Lock);
    WaitForWorkers(sums, hold, 0);
    DropCuts(sums);
    sums.Cuts = cuts;
    for (int sum = 0; sum < SumCount; sum++) sums.CutDigests[sum].assign(cuts.size(), nullptr);
    sums.CutHigh.assign(cuts.size(), 0);
    sums.CutLow.assign(cuts.size(), 0);
    for (gcry_md_hd_t digest : sums.Digests) gcry_md_reset(digest);
    sums.HighBytes = sums.LowBytes = 0;
    sums.NextOffset = 0;
}

std::uint8_t* NextSumsBuffer(Sums& sums) {
    std::unique_lock<std::mutex> hold(sums.Lock);
    WaitForWorkers(sums, hold, RingSlots - 1);
    return sums.Ring[sums.HandedOver % RingSlots];
}

void AddToSums(Sums& sums, const std::uint8_t* bytes, std::size_t length) {
    std::lock_guard<std::mutex> hold(sums.Lock);
    sums.Batches[sums.HandedOver % RingSlots] = {bytes, length, sums.NextOffset};
    sums.NextOffset += static_cast<std::int64_t>(length);
    sums.HandedOver++;
    if (sums.IdleWorkers > 0) sums.Handed.notify_all();
}

std::vector<ImageSums> EndSums(Sums& sums) {
    std::unique_lock<std::mutex> hold(sums.Lock);
    WaitForWorkers(sums, hold, 0);
    std::vector<ImageSums> results;
    for (std::size_t k = 0; k < sums.CutsPassed[0]; k++) {
        gcry_md_hd_t kept[SumCount];
        for (int sum = 0; sum < SumCount; sum++) kept[sum] = sums.CutDigests[sum][k];
        results.push_back(SumsOf(kept, sums.CutHigh[k], sums.CutLow[k], sums.Cuts[k]));
    }
    DropCuts(sums);
    results.push_back(SumsOf(sums.Digests, sums.HighBytes, sums.LowBytes, sums.NextOffset));
    return results;
}
