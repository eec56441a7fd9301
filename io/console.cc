// The console on a POSIX terminal, or on whatever standard output is. The
// cursor is tracked by counting: every shown byte is one cell, a row wraps at
// the terminal's width (only when standard output is a terminal), and a line
// end is "\n". Moving back within a row is done with backspaces, so that a
// counter redrawn in place reads right on a terminal and in a captured log.
//
// Every output operation puts its bytes into one buffer, which is written at
// the end of the operation, or at the end of a hold, so that a batch of
// counter redraws is one write. Standard output is only a display: once a
// write to it fails, the run goes on without it. The interrupt key is looked
// at before and after every output operation, and it is waited for together
// with the terminal (SIGINT is blocked but for the wait itself), so a key
// pressed at any moment before a wait ends that wait at once.
#include "io/console.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "io/run_error.h"

namespace {

int Column = 1;
int Row = 1;
int Width = 0;  // 0: no wrapping, standard output is not a terminal

constexpr int ReplyMaximum = 126;       // characters of a typed line that are kept
constexpr int ReplyReadMaximum = 4096;  // bytes of a line read at most: the reply is one word
bool InputEnded = false;

bool OutputLost = false;  // a write to standard output failed: nothing goes there any more
int HoldDepth = 0;        // open holds; output is gathered while above 0
char Pending[8192];       // bytes written by the operations but not yet passed on
std::size_t PendingStart = 0;  // Pending[PendingStart, PendingUsed) is still to be written
std::size_t PendingUsed = 0;
char RowText[512];  // what was written on the cursor's row, for the question on standard error
std::size_t RowTextUsed = 0;
bool Stopping = false;  // the last words are being written: no interrupt any more
bool MayWait = true;    // a full output is waited for; not for the interrupt's "^C"

// The counter's label: the text of its row before it, as it was when the
// counter was first drawn, for the redraw from the start of the row.
char CounterLabel[512];
std::size_t CounterLabelUsed = 0;
bool CounterLabelTaken = false;
int CounterCells = 0;  // cells of the count the counter shows

volatile std::sig_atomic_t InterruptPressed = 0;
volatile std::sig_atomic_t InterruptFromKeyboard = 0;

void OnInterrupt(int, siginfo_t* info, void*) {
    InterruptFromKeyboard = info != nullptr && info->si_code == SI_KERNEL;
    InterruptPressed = 1;
}

// Waits until fd is ready for events, or the interrupt key ends the program.
// The flag is checked with SIGINT blocked, and ppoll unblocks it only for the
// wait, so a key pressed after the check still ends the wait. False when the
// descriptor cannot be waited for, or when the key is pressed again while
// the last words wait: they are given up then.
bool Await(int fd, short events) {
    sigset_t interrupt, before, during;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &before);
    during = before;
    sigdelset(&during, SIGINT);
    pollfd wanted{fd, events, 0};
    int ready = InterruptPressed && !Stopping ? 0 : ppoll(&wanted, 1, nullptr, &during);
    bool failed = ready < 0 && (errno != EINTR || Stopping);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    StopIfInterrupted();
    return !failed;
}

// Writes bytes from start to end to standard output, advancing start. A
// non-blocking output that is full is waited for; any other failure means
// the display is gone. The interrupt key may end a wait here, and its "^C"
// then follows what was already passed on, which is why start is the
// caller's own. The key pressed while the last words wait gives them up.
void PassOn(const char* bytes, std::size_t& start, std::size_t end) {
    while (start < end && !OutputLost) {
        ssize_t put = write(STDOUT_FILENO, bytes + start, end - start);
        if (put > 0) {
            start += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            if (Stopping) OutputLost = true;  // the key again: the last words are given up
            StopIfInterrupted();
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!MayWait || !Await(STDOUT_FILENO, POLLOUT)) OutputLost = true;
        } else {
            OutputLost = true;
        }
    }
}

// Passes the gathered bytes on to standard output.
void Flush() {
    PassOn(Pending, PendingStart, PendingUsed);
    PendingStart = 0;
    PendingUsed = 0;
}

void Put(const char* bytes, std::size_t count) {
    for (std::size_t k = 0; k < count && RowTextUsed < sizeof RowText; k++)
        RowText[RowTextUsed++] = bytes[k];
    while (count > 0) {
        if (PendingUsed == sizeof Pending) Flush();
        std::size_t room = sizeof Pending - PendingUsed;
        std::size_t take = count < room ? count : room;
        std::memcpy(Pending + PendingUsed, bytes, take);
        PendingUsed += take;
        bytes += take;
        count -= take;
    }
}

void Put(const char* text) { Put(text, std::strlen(text)); }

// The end of every output operation: shown at once unless held, then the
// interrupt key.
void Finish() {
    if (HoldDepth == 0) Flush();
    StopIfInterrupted();
}

void AdvanceCell() {
    Column++;
    if (Width > 0 && Column > Width) {
        Column = 1;
        Row++;
        RowTextUsed = 0;
    }
}

void PutCell(const char* glyph) {
    Put(glyph);
    AdvanceCell();
}

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Characters that are valid but change how a terminal orders or shows the
// text around them: bidirectional marks, embeddings, overrides and isolates,
// zero-width characters, line and paragraph separators, the byte order mark.
bool IsFormatCharacter(char32_t point) {
    return point == 0x061C || (point >= 0x200B && point <= 0x200F) ||
           (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) ||
           point == 0xFEFF;
}

// The code point of the sequence of length bytes at text, known to be valid.
char32_t CodePoint(const unsigned char* text, int length) {
    char32_t point = text[0] & (0x7F >> length);
    for (int k = 1; k < length; k++) point = point << 6 | (text[k] & 0x3F);
    return point;
}

// Length of the valid UTF-8 sequence at text that encodes a character from
// U+00A0 on (the C1 controls U+0080 to U+009F are refused), or 0.
int ValidUtf8Length(const unsigned char* text) {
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

// Length of the UTF-8 sequence at text that is shown as the character it
// encodes, or 0 when its bytes are shown as glyphs one by one.
int Utf8Length(const unsigned char* text) {
    int length = ValidUtf8Length(text);
    return length > 0 && IsFormatCharacter(CodePoint(text, length)) ? 0 : length;
}

// What shows the character cell that starts at text: the UTF-8 sequence
// itself, or the glyph of one byte. Sets count to the bytes shown and taken
// to the bytes of text the cell stands for.
const char* ShownCell(const char* text, std::size_t& count, std::size_t& taken) {
    auto bytes = reinterpret_cast<const unsigned char*>(text);
    int length = bytes[0] >= 0x80 ? Utf8Length(bytes) : 0;
    if (length > 0) {
        count = taken = static_cast<std::size_t>(length);
        return text;
    }
    const char* glyph = GlyphOf(bytes[0]);
    count = std::strlen(glyph);
    taken = 1;
    return glyph;
}

void PutInteger(std::int64_t value) {
    char digits[24];
    int count = 0;
    // The magnitude in unsigned arithmetic, so the most negative value works.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0) digits[count++] = '-';

    while (count > 0) {
        Put(&digits[--count], 1);
        AdvanceCell();
    }
}

int DecimalCells(std::int64_t value) {
    int cells = value < 0 ? 2 : 1;
    for (std::int64_t rest = value < 0 ? -(value / 10) : value / 10; rest > 0; rest /= 10) cells++;
    return cells;
}

// Backspaces to a column of the cursor's row; any other place is refused.
void BackTo(int column, int row) {
    if (row != Row || column < 1 || column > Column) return;
    for (; Column > column; Column--) Put("\b");
}

// The counter from the start of its row: a carriage return, as much of the
// label as leaves room for the count before the last column, the count, and
// blanks over what is left of a longer count drawn before.
void RedrawFromRowStart(std::int64_t value, std::int64_t largest) {
    int room = Width - 1 - DecimalCells(largest);
    Put("\r");
    Column = 1;
    RowTextUsed = 0;
    for (std::size_t i = 0; i < CounterLabelUsed && Column <= room;) {
        // Every cell of the label is one byte or one UTF-8 sequence.
        std::size_t length = 1;
        auto next = reinterpret_cast<const unsigned char*>(CounterLabel + i + 1);
        while (i + length < CounterLabelUsed && Continuation(*next++)) length++;
        Put(CounterLabel + i, length);
        AdvanceCell();
        i += length;
    }
    PutInteger(value);
    int cells = DecimalCells(value);
    for (int k = cells; k < CounterCells; k++) Put(" ");
    for (int k = cells; k < CounterCells; k++) Put("\b");
    CounterCells = cells;
}

bool KeyboardEchoesControls() {
    termios modes;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetattr(STDIN_FILENO, &modes) != 0)
        return false;
    return (modes.c_lflag & ECHO) && (modes.c_lflag & ECHOCTL);
}

// A descriptor of 0 to 2 that the caller left closed gets /dev/null.
void OpenIfClosed(int fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return;
    int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
    }
}

}  // namespace

void StartConsole() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) OpenIfClosed(fd);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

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
    OutputLost = false;
    HoldDepth = 0;
    PendingStart = 0;
    PendingUsed = 0;
    RowTextUsed = 0;
    Stopping = false;
    MayWait = true;
    CounterLabelUsed = 0;
    CounterLabelTaken = false;
    CounterCells = 0;
    InterruptPressed = 0;
    InterruptFromKeyboard = 0;
}

void StopIfInterrupted() {
    if (!InterruptPressed || Stopping) return;
    Stopping = true;
    MayWait = false;  // the key ends the program at once, shown or not
    // The terminal shows "^C" itself when the key was typed there, right
    // after what had been shown. Output still to come would be drawn two
    // cells off, so then the echo is taken back and "^C" follows the output.
    bool echoed = InterruptFromKeyboard && KeyboardEchoesControls();
    if (echoed && PendingStart < PendingUsed) {
        const char takeBack[] = "\b\b  \b\b";
        std::size_t start = 0;
        PassOn(takeBack, start, sizeof takeBack - 1);
        echoed = false;
    }
    Put(echoed ? "\n" : "^C\n");
    Flush();
    EndProgram(255);
}

void WriteText(const char* text) {
    StopIfInterrupted();
    for (std::size_t i = 0; text[i] != '\0';) {
        std::size_t count, taken;
        const char* cell = ShownCell(text + i, count, taken);
        Put(cell, count);
        AdvanceCell();
        i += taken;
    }
    Finish();
}

void ShownText(const char* text, char* shown, std::size_t size) {
    std::size_t used = 0;
    for (std::size_t i = 0; text[i] != '\0';) {
        std::size_t count, taken;
        const char* cell = ShownCell(text + i, count, taken);
        if (used + count >= size) break;
        std::memcpy(shown + used, cell, count);
        used += count;
        i += taken;
    }
    shown[used] = '\0';
}

void WriteInteger(std::int64_t value) {
    StopIfInterrupted();
    PutInteger(value);
    Finish();
}

void WriteChar(std::uint8_t byte) {
    StopIfInterrupted();
    PutCell(GlyphOf(byte));
    Finish();
}

void WriteLineEnd() {
    StopIfInterrupted();
    Put("\n");
    Column = 1;
    Row++;
    RowTextUsed = 0;
    Finish();
}

int CursorColumn() { return Column; }
int CursorRow() { return Row; }

void MoveCursor(int column, int row) {
    StopIfInterrupted();
    BackTo(column, row);
    Finish();
}

void RedrawCounter(int column, int row, std::int64_t value, std::int64_t largest) {
    StopIfInterrupted();
    if (!CounterLabelTaken && row == Row && column == Column) {
        CounterLabelUsed = RowTextUsed;
        std::memcpy(CounterLabel, RowText, RowTextUsed);
        CounterLabelTaken = true;
    }
    int widest = DecimalCells(largest) > 4 ? DecimalCells(largest) : 4;
    bool fits = Width == 0 || column + widest - 1 < Width;
    if (fits || !CounterLabelTaken || row != Row) {
        BackTo(column, row);
        for (int k = 0; k < 4; k++) PutCell(" ");
        BackTo(column, row);
        PutInteger(value);
    } else {
        RedrawFromRowStart(value, largest);
    }
    Finish();
}

void HoldConsoleOutput() { HoldDepth++; }

void ShowHeldOutput() {
    if (HoldDepth > 0) HoldDepth--;
    Finish();
}

void WriteFinalText(const char* text) {
    Stopping = true;
    Put(text);
    Flush();
}

void ReadReply(char* reply, int limit) {
    Flush();
    reply[0] = '\0';
    if (OutputLost) return;

    bool terminal = isatty(STDIN_FILENO);
    if (terminal && !isatty(STDOUT_FILENO)) {
        // The keyboard's user would not see the question otherwise.
        ssize_t ignored = write(STDERR_FILENO, RowText, RowTextUsed);
        (void)ignored;
    }

    char line[ReplyMaximum + 1];
    int kept = 0;
    int cells = 0;  // character cells of the kept line, as a terminal echoes it
    int taken = 0;
    bool complete = false;
    while (!InputEnded && !complete && taken < ReplyReadMaximum) {
        if (!Await(STDIN_FILENO, POLLIN)) {
            InputEnded = true;
            break;
        }
        // A terminal delivers a whole edited line; other input is taken a
        // byte at a time so that nothing beyond the line is consumed.
        char bytes[256];
        int room = ReplyReadMaximum - taken;
        int most = static_cast<int>(sizeof bytes);
        int wanted = !terminal ? 1 : room < most ? room : most;
        ssize_t got = read(STDIN_FILENO, bytes, static_cast<std::size_t>(wanted));
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            StopIfInterrupted();
            continue;
        }
        StopIfInterrupted();
        if (got <= 0) {
            InputEnded = true;  // also a failed read: the reply never waits again
            break;
        }
        taken += static_cast<int>(got);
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
            RowTextUsed = 0;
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
