// The report of the real program on image files in each layout, compared
// whole: the sizes, the header fields as the console shows them, the memory
// range, and the stops of images too short to be read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "report_text.h"
#include "run.h"
#include "slice.h"

namespace {

using fixture::Bytes;
using fixture::Cartridge;
using report::ReportText;
using report::Shown;
using report::ShownFor;

std::string Blanks(std::size_t count) { return std::string(count, ' '); }

std::string Repeated(const std::string& text, std::size_t count) {
    std::string repeated;
    for (std::size_t k = 0; k < count; k++) repeated += text;
    return repeated;
}

// Runs the report on bytes written as name in a fresh folder; the file is
// given back as it is afterwards.
struct Reported {
    run::Result Result;
    Bytes After;
};

Reported ReportOn(const Bytes& bytes, const std::string& name,
                  const std::optional<std::string>& input = {}) {
    run::TempFolder folder;
    fixture::WriteFile(folder / name, bytes);
    Reported reported{run::Zelmorf({name}, input, folder.Path()), {}};
    reported.After = fixture::ReadFile(folder / name);
    return reported;
}

TEST(ReportTranscript, SuperMagicDrive) {
    Cartridge cartridge;
    cartridge.Machine = "SEGA MEGA DRIVE ";
    cartridge.Copyright = "(C)ZLMF ";
    cartridge.Date = "1993.OCT";
    cartridge.Name1 = "ZELMORF SMD LAYOUT";
    cartridge.Name2 = "ZELMORF SMD LAYOUT OVERSEAS";
    cartridge.Serial = "GM 12345678-01";
    cartridge.Start = 0x00000000;
    cartridge.End = 0x0007FFFF;
    cartridge.Jump = 0x01ABCDEF;
    Bytes smd = fixture::ToSmd(fixture::MakeImage(4 * fixture::Mbit, cartridge));
    Reported reported = ReportOn(smd, "game.smd", "yes\n");
    EXPECT_EQ(reported.Result.Status, 0);
    EXPECT_EQ(reported.Result.Output, run::Banner +
                                          "File Name      : game.smd\n"
                                          "File Format    : Super Magic Drive\n"
                                          "File Size      : 4 Mbit\n"
                                          "Actual Size    : 4 Mbit\n"
                                          "Name (1)       : ZELMORF SMD LAYOUT" + Blanks(30) + "\n"
                                          "Name (2)       : ZELMORF SMD LAYOUT OVERSEAS" + Blanks(21) + "\n"
                                          "Machine        : SEGA MEGA DRIVE \n"
                                          "Date           : 1993.OCT\n"
                                          "Copyright Code : (C)ZLMF \n"
                                          "Serial         : GM 12345678-01\n"
                                          "Memory Position: $00000000-$0007FFFF\n"
                                          "Start (JMP)    : $01ABCDEF\n");
    EXPECT_EQ(reported.After, smd);
}

TEST(ReportTranscript, MultiGameDoctor) {
    Cartridge cartridge;
    cartridge.Machine = "SEGA GENESIS    ";
    cartridge.Copyright = "(C)ACME ";
    cartridge.Date = "1990.DEC";
    cartridge.Name1 = "ZELMORF MGD2 LAYOUT";
    cartridge.Name2 = "ZELMORF MGD2 OVERSEAS";
    cartridge.Serial = "GM T-98765 -02";
    cartridge.Start = 0x00000000;
    cartridge.End = 0x0003FFFF;
    cartridge.Jump = 0x00000200;
    Bytes mgd2 = fixture::ToMgd2(fixture::MakeImage(2 * fixture::Mbit, cartridge));
    Reported reported = ReportOn(mgd2, "game.mgd");
    EXPECT_EQ(reported.Result.Status, 0);
    EXPECT_EQ(reported.Result.Output, run::Banner +
                                          "File Name      : game.mgd\n"
                                          "File Format    : Multi Game Doctor II\n"
                                          "File Size      : 2 Mbit\n"
                                          "Actual Size    : 2 Mbit\n"
                                          "Name (1)       : ZELMORF MGD2 LAYOUT" + Blanks(29) + "\n"
                                          "Name (2)       : ZELMORF MGD2 OVERSEAS" + Blanks(27) + "\n"
                                          "Machine        : SEGA GENESIS    \n"
                                          "Date           : 1990.DEC\n"
                                          "Copyright Code : (C)ACME \n"
                                          "Serial         : GM T-98765 -02\n"
                                          "Memory Position: $00000000-$0003FFFF\n"
                                          "Start (JMP)    : $00000200\n");
    EXPECT_EQ(reported.After, mgd2);
}

TEST(ReportTranscript, RawBinary) {
    Cartridge cartridge;
    cartridge.Machine = "SEGA MEGA DRIVE ";
    cartridge.Copyright = "(C)T-42 ";
    cartridge.Date = "1995.MAY";
    cartridge.Name1 = "ZELMORF RAW";
    cartridge.Name2 = "ZELMORF RAW OVERSEAS";
    cartridge.Serial = "MK 00001009-00";
    cartridge.Start = 0x00000000;
    cartridge.End = 0x0001FFFF;
    cartridge.Jump = 0x00FEDCBA;
    Bytes bin = fixture::MakeImage(fixture::Mbit, cartridge);
    Reported reported = ReportOn(bin, "game.bin");
    EXPECT_EQ(reported.Result.Status, 0);
    EXPECT_EQ(reported.Result.Output, run::Banner +
                                          "File Name      : game.bin\n"
                                          "File Format    : Raw Binary\n"
                                          "File Size      : 1 Mbit\n"
                                          "Actual Size    : 1 Mbit\n"
                                          "Name (1)       : ZELMORF RAW" + Blanks(37) + "\n"
                                          "Name (2)       : ZELMORF RAW OVERSEAS" + Blanks(28) + "\n"
                                          "Machine        : SEGA MEGA DRIVE \n"
                                          "Date           : 1995.MAY\n"
                                          "Copyright Code : (C)T-42 \n"
                                          "Serial         : MK 00001009-00\n"
                                          "Memory Position: $00000000-$0001FFFF\n"
                                          "Start (JMP)    : $00FEDCBA\n");
    EXPECT_EQ(reported.After, bin);
}

// The smallest files that hold every record the report reads: an MGD2 file
// of two records, and an SMD file of 19 (the header, records 1 to 18).
TEST(ReportTranscript, SmallestReadableFiles) {
    Cartridge cartridge;
    cartridge.End = 0x0000FFFF;  // 0 Mbit stated, as the files hold
    Bytes mgd2 = fixture::ToMgd2(fixture::MakeImage(2 * fixture::Record, cartridge));
    Reported reported = ReportOn(mgd2, "tiny.mgd");
    EXPECT_EQ(reported.Result.Status, 0);
    EXPECT_EQ(reported.Result.Output,
              ReportText(ShownFor("tiny.mgd", "Multi Game Doctor II", 0, 0, cartridge,
                                  "00000000-$FFFFFFFF", "00000200")));

    Bytes smd = fixture::ToSmd(fixture::MakeImage(fixture::Block, cartridge));
    smd.resize(19 * fixture::Record);
    reported = ReportOn(smd, "tiny.smd");
    EXPECT_EQ(reported.Result.Status, 0);
    EXPECT_EQ(reported.Result.Output,
              ReportText(ShownFor("tiny.smd", "Super Magic Drive", 0, 0, cartridge,
                                  "00000000-$FFFFFFFF", "00000200")));
}

TEST(Report, UnrecognisedImageFailsAfterTheFormatLabel) {
    struct Junk {
        const char* Name;
        Bytes File;
    };
    Bytes odd(3 * fixture::Record, 0);
    odd[fixture::Record + 0x100] = 'S';  // a raw header's "SE" does not count in record 1
    odd[fixture::Record + 0x101] = 'E';
    Bytes evenLaneOfRecordOne(2 * fixture::Record, 0);
    evenLaneOfRecordOne[fixture::Record + 0x80] = 'E';
    for (const Junk& junk : {Junk{"zeros", Bytes(4 * fixture::Record, 0)}, Junk{"odd", odd},
                             Junk{"markers late", evenLaneOfRecordOne}}) {
        SCOPED_TRACE(junk.Name);
        Reported reported = ReportOn(junk.File, "junk.img", "yes\n");
        EXPECT_EQ(reported.Result.Status, 1);
        EXPECT_EQ(reported.Result.Output, run::Banner +
                                              "File Name      : junk.img\n"
                                              "File Format    : Unknown! Not able to process!\n");
        EXPECT_EQ(reported.After, junk.File);
    }
}

// The start as stored; the end's upper word from the stated size, counted
// from the start's bits 16 to 23; the end's lower word as stored.
TEST(Report, MemoryPositionAndStart) {
    struct Position {
        const char* Case;
        std::uint32_t Start, End, Jump;
        std::size_t FileSize;
        std::int64_t FileMbit, ActualMbit;
        const char* Memory;
        const char* StartShown;
    };
    const Position cases[] = {
        {"stored end", 0x00000000, 0x000FFFFF, 0x00000200, 1024, 0, 8, "00000000-$000FFFFF", "00000200"},
        {"half rule", 0x00000000, 0x0007FFFF, 0x00000200, 8 * fixture::Mbit, 8, 8, "00000000-$000FFFFF",
         "00000200"},
        {"carry", 0x00200000, 0x00EFFFFF, 0x00000000, 1024, 0, 120, "00200000-$010FFFFF", "00000000"},
        {"nothing stated", 0x00000000, 0x0000FFFF, 0x00000200, 1024, 0, 0, "00000000-$FFFFFFFF", "00000200"},
        {"largest end", 0x00FF0000, 0xFFFFFFFF, 0xFFFFFFFF, 1024, 0, 128, "00FF0000-$00FEFFFF", "FFFFFFFF"},
        {"every digit", 0x12345678, 0x9A0BCDEF, 0x89ABCDEF, 1024, 0, 6, "12345678-$9A3FCDEF", "89ABCDEF"},
        {"32 Mbit", 0x00000000, 0x003FFFFF, 0x00000200, 1024, 0, 32, "00000000-$003FFFFF", "00000200"},
    };
    for (const Position& c : cases) {
        SCOPED_TRACE(c.Case);
        Cartridge cartridge;
        cartridge.Start = c.Start;
        cartridge.End = c.End;
        cartridge.Jump = c.Jump;
        Reported reported = ReportOn(fixture::MakeImage(c.FileSize, cartridge), "game.bin");
        EXPECT_EQ(reported.Result.Status, 0);
        EXPECT_EQ(reported.Result.Output,
                  ReportText(ShownFor("game.bin", "Raw Binary", c.FileMbit, c.ActualMbit, cartridge,
                                      c.Memory, c.StartShown)));
    }
}

std::string Raw(std::initializer_list<int> bytes) {
    std::string text;
    for (int byte : bytes) text += static_cast<char>(byte);
    return text;
}

// The names show only the bytes 0x20 to 0x7F, 0x7F as its glyph.
TEST(Report, NameFieldsShowOnlyCharacters) {
    struct Names {
        std::string Name1, Name2;
        std::string Shown1, Shown2;
    };
    std::string mixed = Raw({0x01, 'A', 0x1F, 'B', 0x20, 'C', 0x7E, 'D', 0x7F, 'E', 0x80, 'F',
                             0xFF, 'G', 0x1B, '[', '0', 'm', 0x07, 0x08, 0x0A, 0x0D, 0x00, 'H'});
    const Names cases[] = {
        {mixed, Blanks(48), "AB C~D⌂EFG[0mH" + Blanks(24), Blanks(48)},
        {std::string(48, '\0'), std::string(48, '\xFF'), "", ""},
        {std::string(48, '\x7F'), Raw({0x80, 0x9B, 0x1B, '[', '2', 'J'}),
         Repeated("⌂", 48), "[2J" + Blanks(42)},
    };
    for (const Names& c : cases) {
        SCOPED_TRACE(c.Shown1);
        Cartridge cartridge;
        cartridge.Name1 = c.Name1;
        cartridge.Name2 = c.Name2;
        Reported reported = ReportOn(fixture::MakeImage(1024, cartridge), "game.bin");
        Shown shown = ShownFor("game.bin", "Raw Binary", 0, 4, cartridge, "00000000-$0007FFFF", "00000200");
        shown.Name1 = c.Shown1;
        shown.Name2 = c.Shown2;
        EXPECT_EQ(reported.Result.Status, 0);
        EXPECT_EQ(reported.Result.Output, ReportText(shown));
    }
}

// No code point from U+0080 to U+009F (the C1 controls) and no escape byte.
void ExpectNoTerminalCommand(const std::string& output) {
    EXPECT_EQ(output.find('\x1B'), std::string::npos);
    for (std::size_t i = 0; i < output.size(); i++) {
        auto c = static_cast<unsigned char>(output[i]);
        if (c < 0x80) continue;
        ASSERT_GE(c, 0xC2) << "a stray byte at " << i;
        if (c == 0xC2) {
            ASSERT_LT(i + 1, output.size());
            EXPECT_GE(static_cast<unsigned char>(output[i + 1]), 0xA0) << "a C1 control at " << i;
        }
        int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        for (int k = 1; k < length; k++)
            ASSERT_EQ(static_cast<unsigned char>(output[i + k]) & 0xC0, 0x80) << "bad UTF-8 at " << i;
        i += static_cast<std::size_t>(length - 1);
    }
}

// The four whole fields write every byte: every byte outside printable
// ASCII is a glyph, the bell, backspace, line feed and carriage return too.
TEST(Report, WholeFieldsShowControlBytesAsGlyphs) {
    Cartridge cartridge;
    // "SE" first, so that the image is still a raw binary.
    cartridge.Machine = Raw({'S', 'E', 0x1B, '[', '2', 'J', 0x07, 0x08, 0x0A, 0x0D, 0x00, 0x01, 0x7F,
                             0x80, 0x9B, 0xFF});
    cartridge.Date = Raw({0x1B, ']', '0', ';', 0x9D, 0x1B, '\\', 0x07});
    cartridge.Copyright = Raw({0x9B, '3', '1', 'm', 0x1B, 'c', 0x0A, 0x0D});
    cartridge.Serial = Raw({0x1B, 'P', 'q', 0x9C, 0x9D, 0x9E, 0x9F, 0x84, 0x90, 0xB0, 0x1B, '\\', 0x7F,
                            'Q'});
    Reported reported = ReportOn(fixture::MakeImage(1024, cartridge), "game.bin");
    Shown shown = ShownFor("game.bin", "Raw Binary", 0, 4, cartridge, "00000000-$0007FFFF", "00000200");
    shown.Machine = "SE←[2J•◘◙♪ ☺⌂Ç¢\u00A0";
    shown.Date = "←]0;¥←\\•";
    shown.Copyright = "¢31m←c◙♪";
    shown.Serial = "←Pq£¥₧ƒäÉ░←\\⌂Q";
    EXPECT_EQ(reported.Result.Status, 0);
    EXPECT_EQ(reported.Result.Output, ReportText(shown));
    ExpectNoTerminalCommand(reported.Result.Output);
}

// What the screen of a PC shows for each byte (code page 437), as UTF-8.
const char* const Cp437[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

// Every byte value from 0 to 255 in every field, over 32 images: each of the
// four whole fields shows it as its glyph, the bell, backspace, line feed
// and carriage return included, so nothing from a header moves the cursor;
// the names show the bytes 0x20 to 0x7F only.
TEST(Report, EveryByteOfEveryFieldIsShownAsItsGlyph) {
    auto bytes = [](int first, int count) {
        std::string field;
        for (int k = 0; k < count; k++) field += static_cast<char>((first + k) % 256);
        return field;
    };
    auto glyphs = [](const std::string& field, bool nameOnly) {
        std::string shown;
        for (char c : field) {
            auto byte = static_cast<unsigned char>(c);
            if (!nameOnly || (byte >= 0x20 && byte <= 0x7F)) shown += Cp437[byte];
        }
        return shown;
    };
    for (int k = 0; k < 32; k++) {
        SCOPED_TRACE("image " + std::to_string(k));
        Cartridge cartridge;
        cartridge.Machine = "SE" + bytes(14 * k, 14);  // "SE" first: still a raw binary
        cartridge.Date = bytes(8 * k, 8);
        cartridge.Copyright = bytes(8 * k + 128, 8);
        cartridge.Serial = bytes(14 * k + 100, 14);
        cartridge.Name1 = bytes(48 * k, 48);
        cartridge.Name2 = bytes(48 * k + 128, 48);
        Reported reported = ReportOn(fixture::MakeImage(1024, cartridge), "game.bin");
        Shown shown = ShownFor("game.bin", "Raw Binary", 0, 4, cartridge, "00000000-$0007FFFF", "00000200");
        shown.Machine = glyphs(cartridge.Machine, false);
        shown.Date = glyphs(cartridge.Date, false);
        shown.Copyright = glyphs(cartridge.Copyright, false);
        shown.Serial = glyphs(cartridge.Serial, false);
        shown.Name1 = glyphs(cartridge.Name1, true);
        shown.Name2 = glyphs(cartridge.Name2, true);
        EXPECT_EQ(reported.Result.Status, 0);
        EXPECT_EQ(reported.Result.Output, ReportText(shown));
        ExpectNoTerminalCommand(reported.Result.Output);
    }
}

// Files of 16 MiB and more get their true sizes. They are sparse: only the
// records the report reads hold data.
TEST(Report, SizesOfLargeFiles) {
    Cartridge cartridge;
    cartridge.End = 0x00FFFFFF;  // 128 Mbit stated
    Bytes image = fixture::MakeImage(fixture::Block, cartridge);
    run::TempFolder folder;

    // A 16 MiB BIN file: 32,768 records.
    report::WriteSparse(folder / "big.bin", 128 * fixture::Mbit, {{0, image}});
    run::Result result = run::Zelmorf({"big.bin"}, {}, folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, ReportText(ShownFor("big.bin", "Raw Binary", 128, 128, cartridge,
                                                 "00000000-$00FFFFFF", "00000200")));

    // A 32 MiB MGD2 file: its even lane starts at record 32,768; twice the
    // stated size counts as no surplus.
    Bytes mgd2 = fixture::ToMgd2(image);
    std::int64_t half = 128 * fixture::Mbit;
    report::WriteSparse(folder / "big.mgd", 2 * half,
                        {{0, fixture::Slice(mgd2, 0, fixture::Block / 2)},
                         {half, fixture::Slice(mgd2, fixture::Block / 2, fixture::Block)}});
    result = run::Zelmorf({"big.mgd"}, {}, folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, ReportText(ShownFor("big.mgd", "Multi Game Doctor II", 256, 256, cartridge,
                                                 "00000000-$01FFFFFF", "00000200")));

    // A 32 MiB SMD image, 65,537 records, its sizes equal by the half rule.
    report::WriteSmd(folder / "big.smd", image, 2048);
    result = run::Zelmorf({"big.smd"}, "yes\n", folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, ReportText(ShownFor("big.smd", "Super Magic Drive", 256, 256, cartridge,
                                                 "00000000-$01FFFFFF", "00000200")));
    EXPECT_EQ(fixture::FileSize(folder / "big.smd"), 512 + 2048 * 16384);

    // A 40 Mbit SMD image stating 40 Mbit: 320 blocks, whatever header byte 0 holds.
    cartridge.End = fixture::EndOf(40);
    report::WriteSmd(folder / "forty.smd", fixture::MakeImage(fixture::Block, cartridge), 320);
    result = run::Zelmorf({"forty.smd"}, "yes\n", folder.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, ReportText(ShownFor("forty.smd", "Super Magic Drive", 40, 40, cartridge,
                                                 "00000000-$004FFFFF", "00000200")));
}

// An image without a record that the report reads stops the run with code
// 100 where it stands: during detection, right after the format label, or,
// for an SMD image without record 17, at its read, before the format name.
TEST(Report, TooShortImagesStop) {
    struct Short {
        const char* Case;
        Bytes File;
        const char* Stop;
    };
    Bytes smd = fixture::ToSmd(fixture::MakeImage(fixture::Block));
    const Short cases[] = {
        {"empty", Bytes(), "Runtime error 100 at 0004:0000.\n"},
        {"511 bytes", Bytes(511, 'E'), "Runtime error 100 at 0004:0000.\n"},
        {"one record", Bytes(512, 'E'), "Runtime error 100 at 0004:0001.\n"},
        {"1023 bytes", fixture::Slice(smd, 0, 1023), "Runtime error 100 at 0004:0001.\n"},
        {"SMD of 3 records", fixture::Slice(smd, 0, 3 * fixture::Record), "Runtime error 100 at 0004:0011.\n"},
        {"SMD of 17 records", fixture::Slice(smd, 0, 17 * fixture::Record), "Runtime error 100 at 0004:0011.\n"},
        {"SMD of 17 records and a part", fixture::Slice(smd, 0, 17 * fixture::Record + 300),
         "Runtime error 100 at 0004:0011.\n"},
    };
    for (const Short& c : cases) {
        SCOPED_TRACE(c.Case);
        Reported reported = ReportOn(c.File, "short.img", "yes\n");
        EXPECT_EQ(reported.Result.Status, 100);
        EXPECT_EQ(reported.Result.Output, run::Banner + "File Name      : short.img\n"
                                                        "File Format    : " + c.Stop);
        EXPECT_EQ(reported.After, c.File);
    }
}

}  // namespace
