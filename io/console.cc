// The console on a POSIX terminal, or on whatever standard output is. The
// cursor is tracked by counting: every shown byte is one cell, a row wraps at
// the terminal's width (only when standard output is a terminal), and a line
// end is "\n". Moving back within a row is done with backspaces, so that a
// counter redrawn in place reads right on a terminal and in a captured log.
#include "io/console.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "io/error_codes.h"
#include "io/run_error.h"

namespace {

int Column = 1;
int Row = 1;
int Width = 0;  // 0: no wrapping, standard output is not a terminal

constexpr int ReplyMaximum = 126;  // characters of a typed line that are kept
bool InputEnded = false;

volatile std::sig_atomic_t InterruptPressed = 0;
volatile std::sig_atomic_t InterruptFromKeyboard = 0;

void OnInterrupt(int, siginfo_t* info, void*) {
    InterruptFromKeyboard = info != nullptr && info->si_code == SI_KERNEL;
    InterruptPressed = 1;
}

// The bytes of one output operation, passed on in one write where they fit.
struct Output {
    char Bytes[1024];
    std::size_t Used = 0;
};

void Flush(Output& out) {
    std::size_t done = 0;
    while (done < out.Used) {
        ssize_t put = write(STDOUT_FILENO, out.Bytes + done, out.Used - done);
        if (put < 0 && errno == EINTR) {
            StopIfInterrupted();
            continue;
        }
        if (put <= 0) RunError(ErrorCode(put < 0 ? errno : EIO, Direction::Writing),
                               Operation::ConsoleOutput, 0);
        done += static_cast<std::size_t>(put);
    }
    out.Used = 0;
}

void Put(Output& out, const char* bytes, std::size_t count) {
    if (out.Used + count > sizeof out.Bytes) Flush(out);
    std::memcpy(out.Bytes + out.Used, bytes, count);
    out.Used += count;
}

void Put(Output& out, const char* text) { Put(out, text, std::strlen(text)); }

// The end of every output operation: shown at once, then the interrupt key.
void Finish(Output& out) {
    Flush(out);
    StopIfInterrupted();
}

void AdvanceCell() {
    Column++;
    if (Width > 0 && Column > Width) {
        Column = 1;
        Row++;
    }
}

void PutCell(Output& out, const char* glyph) {
    Put(out, glyph);
    AdvanceCell();
}

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at text that encodes a character from
// U+00A0 on (the C1 controls U+0080 to U+009F are refused), or 0.
int Utf8Length(const unsigned char* text) {
    unsigned char lead = text[0];
    if (lead == 0xC2) return text[1] >= 0xA0 && text[1] <= 0xBF ? 2 : 0;
    if (lead >= 0xC3 && lead <= 0xDF) return Continuation(text[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return text[1] >= low && text[1] <= high && Continuation(text[2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return text[1] >= low && text[1] <= high && Continuation(text[2]) &&
                       Continuation(text[3])
                   ? 4
                   : 0;
    }
    return 0;
}

bool KeyboardEchoesControls() {
    termios modes;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetattr(STDIN_FILENO, &modes) != 0)
        return false;
    return (modes.c_lflag & ECHO) && (modes.c_lflag & ECHOCTL);
}

}  // namespace

void StartConsole() {
    winsize size;
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
        Width = size.ws_col;

    struct sigaction action {};
    action.sa_sigaction = OnInterrupt;
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a waiting read returns at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void ResetConsole() {
    Column = 1;
    Row = 1;
    InputEnded = false;
    InterruptPressed = 0;
    InterruptFromKeyboard = 0;
}

void StopIfInterrupted() {
    if (!InterruptPressed) return;
    // The terminal shows "^C" itself when the key was typed there.
    const char* text = InterruptFromKeyboard && KeyboardEchoesControls() ? "\n" : "^C\n";
    ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
    EndProgram(255);
}

void WriteText(const char* text) {
    Output out;
    auto bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; bytes[i] != '\0';) {
        int length = bytes[i] >= 0x80 ? Utf8Length(bytes + i) : 0;
        if (length > 0) {
            Put(out, text + i, static_cast<std::size_t>(length));
            AdvanceCell();
            i += static_cast<std::size_t>(length);
        } else {
            PutCell(out, GlyphOf(bytes[i]));
            i++;
        }
    }
    Finish(out);
}

void ShownText(const char* text, char* shown, std::size_t size) {
    std::size_t used = 0;
    auto bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; bytes[i] != '\0';) {
        int length = bytes[i] >= 0x80 ? Utf8Length(bytes + i) : 0;
        const char* piece = length > 0 ? text + i : GlyphOf(bytes[i]);
        std::size_t count = length > 0 ? static_cast<std::size_t>(length) : std::strlen(piece);
        if (used + count >= size) break;
        std::memcpy(shown + used, piece, count);
        used += count;
        i += length > 0 ? static_cast<std::size_t>(length) : 1;
    }
    shown[used] = '\0';
}

void WriteInteger(std::int64_t value) {
    char digits[24];
    int count = 0;
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0) digits[count++] = '-';

    Output out;
    while (count > 0) {
        Put(out, &digits[--count], 1);
        AdvanceCell();
    }
    Finish(out);
}

void WriteChar(std::uint8_t byte) {
    Output out;
    switch (byte) {
        case 7:
            Put(out, "\a");
            break;
        case 8:
            Put(out, "\b");
            if (Column > 1) Column--;
            break;
        case 10:
            // One row down in the same column. A "\n" would also return to
            // column 1 on a terminal; a vertical tab moves down only.
            Put(out, "\v");
            Row++;
            break;
        case 13:
            Put(out, "\r");
            Column = 1;
            break;
        default:
            PutCell(out, GlyphOf(byte));
    }
    Finish(out);
}

void WriteLineEnd() {
    Output out;
    Put(out, "\n");
    Column = 1;
    Row++;
    Finish(out);
}

int CursorColumn() { return Column; }
int CursorRow() { return Row; }

void MoveCursor(int column, int row) {
    if (row != Row || column < 1 || column > Column) return;
    Output out;
    for (; Column > column; Column--) Put(out, "\b");
    Finish(out);
}

void ReadReply(char* reply, int limit) {
    char line[ReplyMaximum + 1];
    int kept = 0;
    int cells = 0;  // character cells of the kept line, as a terminal echoes it
    bool complete = false;
    bool terminal = isatty(STDIN_FILENO);

    while (!InputEnded && !complete) {
        // A terminal delivers a whole edited line; other input is taken a
        // byte at a time so that nothing beyond the line is consumed.
        char bytes[256];
        ssize_t got = read(STDIN_FILENO, bytes, terminal ? sizeof bytes : 1);
        if (got < 0 && errno == EINTR) {
            StopIfInterrupted();
            continue;
        }
        StopIfInterrupted();
        if (got <= 0) {
            InputEnded = true;  // also a failed read: the reply never waits again
            break;
        }
        for (ssize_t i = 0; i < got && !complete; i++) {
            auto c = static_cast<unsigned char>(bytes[i]);
            if (c == '\n') {
                complete = true;
            } else if (c == 8 || c == 0x7F) {
                if (kept > 0) kept--;
            } else if (c >= 32 && kept < ReplyMaximum) {
                line[kept++] = static_cast<char>(c);
            }
        }
    }
    line[kept] = '\0';
    for (int i = 0; i < kept; i++)
        if (!Continuation(static_cast<unsigned char>(line[i]))) cells++;

    if (terminal && isatty(STDOUT_FILENO)) {
        // The terminal has echoed the typed line, and Enter moved to the next row.
        Column += cells;
        if (Width > 0) {
            Row += (Column - 1) / Width;
            Column = (Column - 1) % Width + 1;
        }
        if (complete) {
            Column = 1;
            Row++;
        } else {
            WriteLineEnd();
        }
    } else {
        WriteText(line);
        WriteLineEnd();
    }

    int length = kept < limit ? kept : limit;
    std::memcpy(reply, line, static_cast<std::size_t>(length));
    reply[length] = '\0';
}
