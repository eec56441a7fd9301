/*
 * Builds cartridge images in memory, converts them between layouts and moves them to and from
 * files. MakeImage lays down PatternByte's bytes and writes the header fields over them with
 * PutText and PutLong. ToMgd2 splits the lanes across the whole image, ToSmd within each block
 * behind a SmdHeader record, and the From functions put them back. No state is kept between calls.
 */
#include "fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace fixture {

namespace {

void PutText(Bytes& image, std::size_t at, std::size_t length, const std::string& text) {
    for (std::size_t k = 0; k < length; k++)
        image[at + k] = k < text.size() ? static_cast<std::uint8_t>(text[k]) : ' ';
}

}  // namespace

// The products wrap modulo 2^32, and the shifts bring high bits down into the byte returned.
// Offset 0 gives 0.
std::uint8_t PatternByte(std::size_t n) {
    std::uint32_t x = static_cast<std::uint32_t>(n) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<std::uint8_t>(x);
}

// The last address, not the size: 5 Mbit gives 655,360 - 1, or 0x0009FFFF.
std::uint32_t EndOf(std::size_t mbit) { return static_cast<std::uint32_t>(mbit * Mbit - 1); }

void PutLong(Bytes& image, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; k++) image[at + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

Bytes MakeImage(std::size_t size, const Cartridge& cartridge) {
    if (size < 0x200) throw std::invalid_argument("an image holds at least its header");
    Bytes image(size);
    // The pattern must come before the fields, which overwrite it; bytes between fields, such as
    // 0x18E to 0x19F, keep it.
    for (std::size_t n = 0; n < size; n++) image[n] = PatternByte(n);
    PutLong(image, 4, cartridge.Jump);
    PutText(image, 0x100, 16, cartridge.Machine);
    PutText(image, 0x110, 8, cartridge.Copyright);
    PutText(image, 0x118, 8, cartridge.Date);
    PutText(image, 0x120, 48, cartridge.Name1);
    PutText(image, 0x150, 48, cartridge.Name2);
    PutText(image, 0x180, 14, cartridge.Serial);
    PutLong(image, 0x1A0, cartridge.Start);
    PutLong(image, 0x1A4, cartridge.End);
    return image;
}

// Five bytes 0 1 2 3 4 become 1 3 0 2 4: half is 2, and the last byte stays last.
Bytes ToMgd2(const Bytes& image) {
    std::size_t half = image.size() / 2;
    Bytes file(image.size());
    for (std::size_t m = 0; m < half; m++) {
        file[m] = image[2 * m + 1];
        file[half + m] = image[2 * m];
    }
    // Of an odd length the even lane holds one byte more, the image's last.
    if (image.size() % 2 == 1) file.back() = image.back();
    return file;
}

Bytes FromMgd2(const Bytes& file) {
    std::size_t half = file.size() / 2;
    Bytes image(file.size());
    for (std::size_t m = 0; m < half; m++) {
        image[2 * m + 1] = file[m];
        image[2 * m] = file[half + m];
    }
    if (file.size() % 2 == 1) image.back() = file.back();
    return image;
}

Bytes SmdHeader(std::size_t blocks) {
    Bytes header(Record, 0);
    // Only the low byte of the count fits here, so 256 blocks give 0.
    header[0] = static_cast<std::uint8_t>(blocks % 256);
    header[1] = 0x03;
    header[8] = 0xAA;
    header[9] = 0xBB;
    header[10] = 0x06;
    return header;
}

Bytes ToSmd(const Bytes& image) {
    std::size_t blocks = image.size() / Block;
    Bytes file = SmdHeader(blocks);
    file.resize(Record + blocks * Block);
    for (std::size_t k = 0; k < blocks; k++) {
        std::size_t at = Record + k * Block;
        // Image byte 1 lands at file offset 512 and byte 0 at 8,704, half a block later.
        for (std::size_t m = 0; m < Block / 2; m++) {
            file[at + m] = image[k * Block + 2 * m + 1];
            file[at + Block / 2 + m] = image[k * Block + 2 * m];
        }
    }
    return file;
}

Bytes FromSmd(const Bytes& file) {
    // The file must hold at least a header record, or this unsigned subtraction wraps. Bytes short
    // of a whole block are dropped.
    std::size_t blocks = (file.size() - Record) / Block;
    Bytes image(blocks * Block);
    for (std::size_t k = 0; k < blocks; k++) {
        std::size_t at = Record + k * Block;
        for (std::size_t m = 0; m < Block / 2; m++) {
            image[k * Block + 2 * m + 1] = file[at + m];
            image[k * Block + 2 * m] = file[at + Block / 2 + m];
        }
    }
    return image;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // In blocks, not a character at a time: images are megabytes, and tests
    // read them back after every run.
    Bytes bytes;
    char block[65536];
    // The last, short read fails but still leaves its count in gcount; without the second test the
    // file's tail would be lost.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.insert(bytes.end(), block, block + in.gcount());
    return bytes;
}

std::int64_t FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so sorting keeps comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace fixture
