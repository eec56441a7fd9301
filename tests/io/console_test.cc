// The console as a terminal receives it: the glyphs that stand for awkward
// bytes, the cursor counted from what is written, the backspaces that redraw
// a counter in place, and the typed reply read from a pipe. Each case runs in
// a child process, so its console starts at column 1 of row 1 and its output
// is exactly what reaches standard output.
#include "io/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <pty.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "run.h"

namespace {

void NoteCursor() {
    child::Note(std::to_string(CursorColumn()) + "," + std::to_string(CursorRow()));
}

// text through WriteText on a fresh console, and where the cursor then stands.
child::Outcome Written(const std::string& text) {
    return child::Run([&] {
        StartConsole();
        WriteText(text.c_str());
        NoteCursor();
    });
}

// The code points of text, or an empty list when it is not valid UTF-8.
std::vector<char32_t> Decode(const std::string& text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return {};
        char32_t point = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; k++) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return {};
            point = point << 6 | (next & 0x3F);
        }
        points.push_back(point);
        i += static_cast<std::size_t>(length);
    }
    return points;
}

// No byte may act on the terminal: every code point is printable, except
// the controls named in allowed.
void ExpectHarmless(const std::string& output, const std::u32string& allowed) {
    std::vector<char32_t> points = Decode(output);
    ASSERT_FALSE(points.empty()) << "not valid UTF-8";
    for (char32_t point : points) {
        bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
        if (control) {
            EXPECT_NE(allowed.find(point), std::u32string::npos)
                << "control " << static_cast<std::uint32_t>(point);
        }
    }
}

struct Glyph {
    int Byte;
    const char* Shown;
};

// Bytes that are not printable ASCII, with the glyph the PC shows for each;
// the bell, backspace, line feed and carriage return among them.
const std::vector<Glyph> AwkwardBytes = {
    {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x08, "◘"}, {0x09, "○"}, {0x0A, "◙"},
    {0x0C, "♀"}, {0x0D, "♪"}, {0x1B, "←"}, {0x1F, "▼"},
    {0x7F, "⌂"}, {0x80, "Ç"}, {0x85, "à"}, {0x90, "É"}, {0x9B, "¢"}, {0x9F, "ƒ"},
    {0xB0, "░"}, {0xC2, "┬"}, {0xE2, "Γ"}, {0xFE, "■"}, {0xFF, "\u00A0"},
};

// The table itself, beside the known glyphs above: every byte is one
// printable code point, and no two bytes share one but the blanks of 0x00
// and 0x20, so a glyph copied onto a second byte shows.
TEST(GlyphOf, EveryByteIsOnePrintableCodePointOfItsOwn) {
    std::vector<char32_t> seen;
    for (int byte = 0; byte < 256; byte++) {
        SCOPED_TRACE(byte);
        std::vector<char32_t> points = Decode(GlyphOf(static_cast<std::uint8_t>(byte)));
        ASSERT_EQ(points.size(), 1u);
        char32_t point = points[0];
        EXPECT_FALSE(point < 0x20 || (point >= 0x7F && point <= 0x9F));
        if (byte >= 0x20 && byte < 0x7F) {
            EXPECT_EQ(point, static_cast<char32_t>(byte));
        }
        if (byte != 0) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), point), 0);
            seen.push_back(point);
        }
    }
    EXPECT_STREQ(GlyphOf(0x00), GlyphOf(0x20));
}

TEST(Console, WriteCharShowsAwkwardBytesAsTheirGlyphsInOneCell) {
    for (const Glyph& g : AwkwardBytes) {
        SCOPED_TRACE(g.Byte);
        child::Outcome outcome = child::Run([&] {
            StartConsole();
            WriteChar(static_cast<std::uint8_t>(g.Byte));
            NoteCursor();
        });
        EXPECT_EQ(outcome.Output, g.Shown);
        EXPECT_EQ(outcome.Notes, std::vector<std::string>{"2,1"});
    }
}

TEST(Console, WriteTextShowsEveryControlAndEveryStrayByteAsAGlyph) {
    std::string text = "[";
    std::string shown = "[";
    for (const Glyph& g : AwkwardBytes) {
        if (g.Byte == 0) continue;  // ends the text
        text += static_cast<char>(g.Byte);
        shown += g.Shown;
    }
    text += "]";
    shown += "]";

    child::Outcome outcome = Written(text);
    EXPECT_EQ(outcome.Output, shown);
    EXPECT_EQ(outcome.Notes, std::vector<std::string>{std::to_string(1 + text.size()) + ",1"});
}

TEST(Console, WriteTextPassesValidUtf8AndShowsTheRestByteByByte) {
    struct Case {
        std::string Text;
        std::string Shown;
        int Cells;
        const char* What;
    };
    const std::vector<Case> cases = {
        {"Zelmörf", "Zelmörf", 7, "two-byte letters"},
        {"☺ ←", "☺ ←", 3, "three-byte symbols"},
        {"\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E", 1, "a four-byte character"},
        {"\xC2\xA0", "\xC2\xA0", 1, "the first character after the C1 controls"},
        {"\xC2\x80", "┬Ç", 2, "C1 control U+0080"},
        {"\xC2\x85", "┬à", 2, "C1 control NEL"},
        {"\xC2\x9B[2J", "┬¢[2J", 5, "C1 control CSI"},
        {"\xC2\x9F", "┬ƒ", 2, "C1 control U+009F"},
        {"\x1B[31mred", "←[31mred", 8, "an escape sequence"},
        {"\x1B]0;title\x07", "←]0;title•", 10, "a title sequence"},
        {"\xE2\x82", "Γé", 2, "a cut sequence"},
        {"\xE2\x82x", "Γéx", 3, "a sequence cut by ASCII"},
        {"\x80", "Ç", 1, "a lone continuation byte"},
        {"\xC0\xAF", "└»", 2, "an overlong form"},
        {"\xED\xA0\x80", "φáÇ", 3, "a surrogate"},
        {"\xF4\x90\x80\x80", "⌠ÉÇÇ", 4, "beyond U+10FFFF"},
        {"\xFF\xFE", "\u00A0■", 2, "bytes never in UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        child::Outcome outcome = Written(c.Text);
        EXPECT_EQ(outcome.Output, c.Shown);
        EXPECT_EQ(outcome.Notes, std::vector<std::string>{std::to_string(1 + c.Cells) + ",1"});
        ExpectHarmless(outcome.Output, U"");
    }
}

// Characters that would reorder or hide the text around them are shown as
// the glyphs of their bytes; their neighbours pass as they stand.
TEST(Console, WriteTextShowsFormatCharactersAsTheGlyphsOfTheirBytes) {
    struct Case {
        std::string Text;
        std::string Shown;
        const char* What;
    };
    const std::vector<Case> cases = {
        {"a\u202Eb", "aΓÇ«b", "right-to-left override"},
        {"\u202A\u202B\u202C\u202D", "ΓÇ¬ΓÇ½ΓÇ¼ΓÇ¡", "embeddings, pop, left-to-right override"},
        {"\u2066\u2067\u2068\u2069", "ΓüªΓüºΓü¿Γü⌐", "isolates"},
        {"\u200B\u200C\u200D\u200E\u200F", "ΓÇïΓÇîΓÇìΓÇÄΓÇÅ", "zero-width characters and marks"},
        {"\u2028\u2029", "ΓÇ¿ΓÇ⌐", "line and paragraph separators"},
        {"\uFEFF", "∩╗┐", "byte order mark"},
        {"\u061C", "╪£", "Arabic letter mark"},
        {"\u200A\u2010\u2027\u202F\u2065\u206A\uFEFE\u061B",
         "\u200A\u2010\u2027\u202F\u2065\u206A\uFEFE\u061B", "the neighbours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        child::Outcome outcome = Written(c.Text);
        EXPECT_EQ(outcome.Output, c.Shown);
        EXPECT_EQ(outcome.Notes, std::vector<std::string>{std::to_string(1 + Decode(c.Shown).size()) + ",1"});
    }
}

// ShownText gives exactly what WriteText writes, cut before a cell that does
// not fit, and always NUL-terminated.
TEST(Console, ShownTextIsWhatWriteTextWrites) {
    const std::vector<std::string> texts = {
        "plain", "evil\x1b[31m\x07name", "caf\xe9", "Müller ✓", "a\u202Eb", "\xC2\x9B[2J", "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        child::Outcome written = Written(text);
        char shown[256];
        ShownText(text.c_str(), shown, sizeof shown);
        EXPECT_EQ(std::string(shown), written.Output);
    }

    struct Cut {
        std::size_t Size;
        const char* Shown;
    };
    // "a", then the three bytes of the escape's glyph, then "b".
    const std::vector<Cut> cuts = {{1, ""}, {2, "a"}, {4, "a"}, {5, "a←"}, {6, "a←b"}};
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.Size);
        char shown[8];
        std::memset(shown, 'x', sizeof shown);
        ShownText("a\x1b" "b", shown, cut.Size);
        EXPECT_STREQ(shown, cut.Shown);
    }
}

TEST(Console, NoByteEverReachesTheTerminalAsACommand) {
    std::string all;
    for (int b = 1; b < 256; b++) all += static_cast<char>(b);

    child::Outcome text = child::Run([&] {
        StartConsole();
        WriteText(all.c_str());
        NoteCursor();
    });
    ExpectHarmless(text.Output, U"");
    EXPECT_EQ(text.Notes, std::vector<std::string>{"256,1"});
    EXPECT_EQ(Decode(text.Output).size(), 255u);

    child::Outcome chars = child::Run([] {
        StartConsole();
        for (int b = 0; b < 256; b++) WriteChar(static_cast<std::uint8_t>(b));
    });
    ExpectHarmless(chars.Output, U"");
    EXPECT_EQ(Decode(chars.Output).size(), 256u);
}

TEST(Console, CountsTheCursorFromWhatIsWritten) {
    child::Outcome outcome = child::Run([] {
        StartConsole();
        NoteCursor();
        WriteText("abc");
        NoteCursor();
        WriteChar(0xB0);
        NoteCursor();
        WriteText("é");
        NoteCursor();
        for (std::uint8_t control : {8, 13, 10}) WriteChar(control);  // one cell each
        NoteCursor();
        MoveCursor(2, 1);
        NoteCursor();
        WriteText("xy");
        NoteCursor();
        WriteLineEnd();
        NoteCursor();
        WriteInteger(-3);
        NoteCursor();
        WriteText("");
        NoteCursor();
    });
    EXPECT_EQ(outcome.Notes, (std::vector<std::string>{"1,1", "4,1", "5,1", "6,1", "9,1", "2,1",
                                                       "4,1", "1,2", "3,2", "3,2"}));
    EXPECT_EQ(outcome.Output, "abc░é◘♪◙\b\b\b\b\b\b\bxy\n-3");
    EXPECT_EQ(run::Screen(outcome.Output), "axy░é◘♪◙\n-3");
}

TEST(Console, MoveCursorGoesBackWithinTheRowOnly) {
    struct Case {
        int Column, Row;
        int Backspaces;
        const char* Cursor;
    };
    // The row holds "0123456789" on row 2, so the cursor stands at 11,2.
    const std::vector<Case> cases = {
        {4, 2, 7, "4,2"},  {1, 2, 10, "1,2"}, {11, 2, 0, "11,2"},
        {0, 2, 0, "11,2"}, {12, 2, 0, "11,2"}, {4, 1, 0, "11,2"},
        {4, 3, 0, "11,2"}, {4, 0, 0, "11,2"},  {-1, 2, 0, "11,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Column) + "," + std::to_string(c.Row));
        child::Outcome outcome = child::Run([&] {
            StartConsole();
            WriteLineEnd();
            WriteText("0123456789");
            MoveCursor(c.Column, c.Row);
            NoteCursor();
        });
        EXPECT_EQ(outcome.Output, "\n0123456789" + std::string(static_cast<std::size_t>(c.Backspaces), '\b'));
        EXPECT_EQ(outcome.Notes, std::vector<std::string>{c.Cursor});
    }
}

// A counter redrawn in place, as the conversions draw theirs: the screen
// shows one line with the last value, whatever was written before it.
TEST(Console, ABackspaceRedrawShowsOnlyTheLastValue) {
    child::Outcome outcome = child::Run([] {
        StartConsole();
        WriteText("Current block : ");
        int column = CursorColumn(), row = CursorRow();
        for (int value : {1, 9, 10, 99, 100, 64}) {
            MoveCursor(column, row);
            WriteText("    ");
            MoveCursor(column, row);
            WriteInteger(value);
        }
        WriteLineEnd();
        NoteCursor();
    });
    EXPECT_EQ(run::Screen(outcome.Output), "Current block : 64  \n");
    EXPECT_EQ(outcome.Output.find('\r'), std::string::npos);
    EXPECT_EQ(outcome.Output.substr(0, 20), "Current block :     ");
    EXPECT_EQ(outcome.Notes, std::vector<std::string>{"1,2"});
}

TEST(Console, WriteIntegerWritesPlainDecimal) {
    struct Case {
        std::int64_t Value;
        const char* Written;
    };
    const std::vector<Case> cases = {
        {-3, "-3"},
        {0, "0"},
        {40, "40"},
        {7, "7"},
        {-10, "-10"},
        {std::numeric_limits<std::int32_t>::max(), "2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Written);
        child::Outcome outcome = child::Run([&] {
            StartConsole();
            WriteInteger(c.Value);
            NoteCursor();
        });
        EXPECT_EQ(outcome.Output, c.Written);
        EXPECT_EQ(outcome.Notes, std::vector<std::string>{std::to_string(1 + std::strlen(c.Written)) + ",1"});
    }
}

// A reply from a pipe: the console shows the line it read and ends it, as a
// terminal would have echoed it, and the cursor is at column 1 of the next row.
TEST(Console, ReadReplyKeepsTheFirstThreeCharactersOfTheLine) {
    struct Case {
        std::string Input;
        std::string Reply;
        std::string Echo;
    };
    const std::vector<Case> cases = {
        {"yes please\n", "yes", "yes please"},
        {"Y\n", "Y", "Y"},
        {"YES!\n", "YES", "YES!"},
        {"yes\n", "yes", "yes"},
        {"\n", "", ""},
        {"", "", ""},                     // end of input at once
        {"yes", "yes", "yes"},            // end of input without a line end
        {"yex\bs\n", "yes", "yes"},       // Backspace takes the last character back
        {"yeq\x7Fs\n", "yes", "yes"},     // so does Delete
        {"\b\byes\n", "yes", "yes"},      // nothing to take back
        {"yes\r\n", "yes", "yes"},        // a line ended the DOS way
        {"y\te\x1Bs\n", "yes", "yes"},    // other control keys add nothing
        {" yes\n", " ye", " yes"},
        {"\xC3\xA9t\xC3\xA9\n", "\xC3\xA9t", "été"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Input);
        child::Outcome outcome = child::Run(
            [] {
                StartConsole();
                char reply[4];
                ReadReply(reply, 3);
                child::Note(reply);
                NoteCursor();
            },
            c.Input);
        EXPECT_EQ(outcome.Notes, (std::vector<std::string>{c.Reply, "1,2"}));
        EXPECT_EQ(outcome.Output, c.Echo + "\n");
        EXPECT_EQ(outcome.Status, 0);
    }
}

TEST(Console, ReadReplyDiscardsTheRestOfTheLineButNotTheNextLine) {
    child::Outcome outcome = child::Run(
        [] {
            StartConsole();
            char reply[4];
            ReadReply(reply, 3);
            child::Note(reply);
            ReadReply(reply, 3);
            child::Note(reply);
        },
        std::string("yes please\nno\n"));
    EXPECT_EQ(outcome.Notes, (std::vector<std::string>{"yes", "no"}));
    EXPECT_EQ(outcome.Output, "yes please\nno\n");
}

TEST(Console, ReadReplyKeepsAtMost126Characters) {
    std::string line;
    for (int k = 0; k < 200; k++) line += static_cast<char>('a' + k % 26);
    child::Outcome outcome = child::Run(
        [] {
            StartConsole();
            char reply[201];
            ReadReply(reply, 200);
            child::Note(reply);
            ReadReply(reply, 3);
            child::Note(reply);
        },
        line + "\nnext\n");
    ASSERT_EQ(outcome.Notes.size(), 2u);
    EXPECT_EQ(outcome.Notes[0], line.substr(0, 126));
    EXPECT_EQ(outcome.Notes[1], "nex");
    EXPECT_EQ(outcome.Output, line.substr(0, 126) + "\nnext\n");
}

// Once the input has ended, a later reply does not wait: here standard input
// is swapped for a pipe that never delivers anything, which a read would wait
// on until the child's deadline.
TEST(Console, ReadReplyNeverWaitsAgainAfterTheEndOfInput) {
    child::Outcome outcome = child::Run(
        [] {
            StartConsole();
            char reply[4];
            ReadReply(reply, 3);
            child::Note(reply);
            int silent[2];
            if (pipe(silent) != 0 || dup2(silent[0], STDIN_FILENO) < 0) _exit(125);
            ReadReply(reply, 3);
            child::Note(reply);
            child::Note("no wait");
        },
        std::string("ye"));
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(outcome.Notes, (std::vector<std::string>{"ye", "", "no wait"}));
    EXPECT_EQ(outcome.Output, "ye\n\n");
}

// On a terminal the row wraps at the terminal's width.
TEST(Console, WrapsAtTheWidthOfATerminal) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 20;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) GTEST_SKIP() << "no terminal device";
    child::Outcome outcome = child::Run([&] {
        close(master);
        if (dup2(slave, STDOUT_FILENO) < 0) _exit(125);
        StartConsole();
        WriteText("abcdefghijklmnopqrstuvwxy");  // 25 cells
        NoteCursor();
        WriteText("123456789012345");  // up to column 20, then on to the next row
        NoteCursor();
        WriteChar(0xB0);
        NoteCursor();
        WriteLineEnd();
        NoteCursor();
    });
    close(slave);
    close(master);
    EXPECT_EQ(outcome.Notes, (std::vector<std::string>{"6,2", "1,3", "2,3", "1,4"}));
}

}  // namespace
