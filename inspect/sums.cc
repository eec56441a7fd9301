// One worker thread per sum. The caller and the workers meet at one
// mutex: a batch is handed over by raising Round, each worker takes it in
// and counts down Pending, and the next hand-over waits for Pending to reach
// 0. The workers live as long as the process; the program ends by _exit,
// which takes them with it.
#include "inspect/sums.h"

#include <gcrypt.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr int SumCount = 3;
constexpr int ChecksumFrom = 0x200;  // the cartridge checksum leaves out the header
const int Algorithms[SumCount] = {GCRY_MD_CRC32, GCRY_MD_MD5, GCRY_MD_SHA1};

std::mutex Lock;
std::condition_variable Handed;  // a new batch, or a new image
std::condition_variable Taken;   // Pending reached 0
std::uint64_t Round = 0;
int Pending = 0;
const std::uint8_t* Bytes = nullptr;
std::size_t Length = 0;
bool Restart = false;  // the batch is no batch: the sums start again

gcry_md_hd_t Digests[SumCount];
std::int64_t Offset = 0;      // image bytes handed over before the current batch
std::uint64_t HighBytes = 0;  // the checksum's sum of high bytes and of low bytes
std::uint64_t LowBytes = 0;

// The checksum's part of a batch that starts at image byte offset (even):
// high and low bytes summed apart, which the compiler takes 16 or 32 at a
// time, and put together only at the end.
void AddToChecksum(const std::uint8_t* bytes, std::size_t length, std::int64_t offset) {
    std::size_t from = 0;
    if (offset < ChecksumFrom) {
        if (offset + static_cast<std::int64_t>(length) <= ChecksumFrom) return;
        from = static_cast<std::size_t>(ChecksumFrom - offset);
    }
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::size_t words = (length - from) / 2;
    const std::uint8_t* at = bytes + from;
    for (std::size_t k = 0; k < words; k++) {
        high += at[2 * k];
        low += at[2 * k + 1];
    }
    HighBytes += high;
    LowBytes += low;
}

void Work(int sum) {
    std::uint64_t seen = 0;
    for (;;) {
        std::unique_lock<std::mutex> hold(Lock);
        Handed.wait(hold, [&] { return Round != seen; });
        seen = Round;
        const std::uint8_t* bytes = Bytes;
        std::size_t length = Length;
        bool restart = Restart;
        hold.unlock();

        if (restart) {
            gcry_md_reset(Digests[sum]);
            if (sum == 0) HighBytes = LowBytes = 0;
        } else {
            gcry_md_write(Digests[sum], bytes, length);
            if (sum == 0) AddToChecksum(bytes, length, Offset);
        }

        hold.lock();
        if (--Pending == 0) Taken.notify_one();
    }
}

void WaitForWorkers(std::unique_lock<std::mutex>& hold) {
    Taken.wait(hold, [] { return Pending == 0; });
}

void HandOver(const std::uint8_t* bytes, std::size_t length, bool restart) {
    std::unique_lock<std::mutex> hold(Lock);
    WaitForWorkers(hold);
    if (!Restart) Offset += static_cast<std::int64_t>(Length);
    if (restart) Offset = 0;
    Bytes = bytes;
    Length = length;
    Restart = restart;
    Pending = SumCount;
    Round++;
    Handed.notify_all();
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

}  // namespace

void StartSums() {
    // No secure memory: nothing here is a secret.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    for (int sum = 0; sum < SumCount; sum++) {
        gcry_md_open(&Digests[sum], Algorithms[sum], 0);
        std::thread(Work, sum).detach();
    }
}

void BeginSums() { HandOver(nullptr, 0, true); }

void AddToSums(const std::uint8_t* bytes, std::size_t length) { HandOver(bytes, length, false); }

ImageSums EndSums() {
    std::unique_lock<std::mutex> hold(Lock);
    WaitForWorkers(hold);
    ImageSums sums;
    sums.Crc32 = Hex(gcry_md_read(Digests[0], 0), gcry_md_get_algo_dlen(Algorithms[0]));
    sums.Md5 = Hex(gcry_md_read(Digests[1], 0), gcry_md_get_algo_dlen(Algorithms[1]));
    sums.Sha1 = Hex(gcry_md_read(Digests[2], 0), gcry_md_get_algo_dlen(Algorithms[2]));
    sums.Checksum = static_cast<std::uint16_t>((HighBytes << 8) + LowBytes);
    return sums;
}
