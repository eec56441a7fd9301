// What the report and the trimming dialogue should show, built line by
// line, and the image files they are run on, built from the fixture's
// layouts; large files are written sparse, with only their first records
// and the records the report reads holding data.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fixture.h"
#include "run.h"

namespace report {

using fixture::Bytes;

// A text as the fixture writes it into a field: padded with blanks or cut.
inline std::string Padded(const std::string& text, std::size_t length) {
    std::string field = text.substr(0, length);
    field.resize(length, ' ');
    return field;
}

// The report's lines, each field as it should appear after its label.
struct Shown {
    std::string File;
    std::string Format;
    std::int64_t FileMbit = 0;
    std::int64_t ActualMbit = 0;
    std::string Name1, Name2, Machine, Date, Copyright, Serial;
    std::string Memory;  // after "Memory Position: $": "00000000-$0007FFFF"
    std::string Start;   // after "Start (JMP)    : $": "00000200"
};

// The fields of a cartridge whose texts are all printable ASCII, shown as
// they stand.
inline Shown ShownFor(const std::string& file, const std::string& format,
                      std::int64_t fileMbit, std::int64_t actualMbit,
                      const fixture::Cartridge& cartridge, const std::string& memory,
                      const std::string& start) {
    Shown shown;
    shown.File = file;
    shown.Format = format;
    shown.FileMbit = fileMbit;
    shown.ActualMbit = actualMbit;
    shown.Name1 = Padded(cartridge.Name1, 48);
    shown.Name2 = Padded(cartridge.Name2, 48);
    shown.Machine = Padded(cartridge.Machine, 16);
    shown.Date = Padded(cartridge.Date, 8);
    shown.Copyright = Padded(cartridge.Copyright, 8);
    shown.Serial = Padded(cartridge.Serial, 14);
    shown.Memory = memory;
    shown.Start = start;
    return shown;
}

// The whole output of a report that runs through, banner included, up to
// and with the start line.
inline std::string ReportText(const Shown& s) {
    return run::Banner +
           "File Name      : " + s.File + "\n"
           "File Format    : " + s.Format + "\n"
           "File Size      : " + std::to_string(s.FileMbit) + " Mbit\n"
           "Actual Size    : " + std::to_string(s.ActualMbit) + " Mbit\n"
           "Name (1)       : " + s.Name1 + "\n"
           "Name (2)       : " + s.Name2 + "\n"
           "Machine        : " + s.Machine + "\n"
           "Date           : " + s.Date + "\n"
           "Copyright Code : " + s.Copyright + "\n"
           "Serial         : " + s.Serial + "\n"
           "Memory Position: $" + s.Memory + "\n"
           "Start (JMP)    : $" + s.Start + "\n";
}

// The trimming dialogue after the start line, for a difference of d Mbit,
// the reply line as the console echoes it, and whether it removes.
inline std::string DialogueText(std::int64_t d, const std::string& echoed, bool removes) {
    std::string text = "\n"
                       "File Size and Actual Size differs by " + std::to_string(d) + " Mbit.\n"
                       "Do you want me to remove garbage (Yes/No) ? " + echoed + "\n";
    if (removes) text += "\nRemoving " + std::to_string(d) + " Mbit of garbage!\n";
    return text;
}

// Writes a file of size bytes that holds the pieces at their offsets and
// zeros (a hole) everywhere else.
inline void WriteSparse(const std::string& path, std::int64_t size,
                        const std::vector<std::pair<std::int64_t, Bytes>>& pieces) {
    int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (handle < 0) throw std::runtime_error("cannot create " + path);
    bool ok = ftruncate(handle, size) == 0;
    for (const auto& [offset, bytes] : pieces)
        ok = ok && pwrite(handle, bytes.data(), bytes.size(), offset) ==
                       static_cast<ssize_t>(bytes.size());
    ok = close(handle) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write " + path);
}

// An SMD file of blocks blocks (and tail bytes more) whose first blocks are
// image, a whole number of blocks; the rest is zeros. Header byte 0 holds
// the file's own block count.
inline void WriteSmd(const std::string& path, const Bytes& image, std::int64_t blocks,
                     std::int64_t tail = 0) {
    Bytes smd = fixture::ToSmd(image);
    smd[0] = static_cast<std::uint8_t>(blocks % 256);
    std::int64_t size = static_cast<std::int64_t>(fixture::Record) +
                        blocks * static_cast<std::int64_t>(fixture::Block) + tail;
    WriteSparse(path, size, {{0, smd}});
}

}  // namespace report
