// What the report and the trimming dialogue should show, built line by
// line, for the tests that compute what a run shows rather than hold a
// transcript of it.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace report
