// Every byte value in every header field, over 32 images, through the real
// program: each shown as its glyph of the PC character set, and no byte of
// the output a command to the terminal. (The reports of each layout, the
// memory range and the stops of short images are transcripts.)
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "io/console.h"
#include "report_text.h"
#include "run.h"

namespace {

using fixture::Bytes;
using fixture::Cartridge;
using report::ReportText;
using report::Shown;
using report::ShownFor;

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

// Every byte value from 0 to 255 in every field, over 32 images: each of the
// four whole fields shows it as its glyph of the PC character set (GlyphOf,
// which the console's tests hold to the PC's glyphs), the bell, backspace,
// line feed and carriage return included, so nothing from a header moves
// the cursor; the names show the bytes 0x20 to 0x7F only.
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
            if (!nameOnly || (byte >= 0x20 && byte <= 0x7F)) shown += GlyphOf(byte);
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

}  // namespace
