// The console's Windows part. Where standard output is a console, text goes
// to it as UTF-16 through WriteConsoleW, so the glyphs of the PC character
// set show whatever the console's code page; the cursor is asked of the
// console (GetConsoleScreenBufferInfo) and moved back within its row by
// backspaces, which the console's processed output (the mode its "\r\n"
// line ends need too) takes as moves of the cursor, so a batch of counter
// redraws is one WriteConsoleW. Where standard output is a file or a pipe,
// it gets the same UTF-8 bytes as on POSIX, backspaces included, with
// "\r\n" as the line end. Once a write to standard output fails, the run
// goes on without it, and the failure is kept for a run whose output is its
// result.
//
// A console that holds no process but this one was made for it: the
// program was started from Explorer, by a double click or a file dropped
// on it, and the console's window closes as the program ends. There the
// program asks for Enter before it ends, so that what it showed can be
// read.
//
// The interrupt key (Ctrl-C or Ctrl-Break) reaches the program in a thread
// of its own, which only sets a flag that the console looks at after every
// output operation; while the program waits for a typed line, the key's
// thread ends the program itself, since a read of a pipe does not return
// for it. Whichever of the two threads takes the end of the wait first
// owns what follows it.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "io/console.h"
#include "io/console_core.h"
#include "io/error_codes.h"
#include "io/record_file.h"
#include "io/run_error.h"

using namespace console;

namespace {

HANDLE Output = nullptr;
HANDLE Input = nullptr;
HANDLE Errors = nullptr;
bool OutputIsConsole = false;
bool InputIsConsole = false;
bool ErrorsIsConsole = false;
bool AloneOnConsole = false;  // the console's window closes with the program

std::atomic<bool> InterruptPressed{false};
std::atomic<bool> Waiting{false};     // the program waits for the keyboard
std::atomic<bool> StopTaken{false};   // one thread is ending the program

// The first bytes of a UTF-8 sequence that a full buffer cut in two, kept
// for the console until the rest of it comes.
char Carry[4];
std::size_t CarryUsed = 0;

constexpr std::size_t ChunkBytes = 4096;

bool IsConsole(HANDLE handle) {
    DWORD mode;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool OutputClosedAtStart = false;  // the program started without a standard output

// A standard handle that the caller left closed gets the NUL device, so that
// reading gives an empty line and writing goes nowhere, as on POSIX.
HANDLE StandardHandle(DWORD which, DWORD access) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return handle;
    if (which == STD_OUTPUT_HANDLE) OutputClosedAtStart = true;
    handle = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    SetStdHandle(which, handle);
    return handle;
}


// Standard output lost by a write that failed with err: a pipe that is
// being closed, has been, or has no reader connected any more is one whose
// reader has gone (Wine says the last where Windows says the first).
void LoseOutputTo(DWORD err) {
    bool readerGone =
        err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED;
    LoseOutput(readerGone ? OutputLoss::ReaderGone : OutputLoss::Failed, SystemMessage(err));
}

// Writes used bytes of chunk, whole UTF-8 characters, to handle: as UTF-16
// to a console, as they stand elsewhere. False when a write fails.
bool Send(HANDLE handle, bool console, const char* chunk, std::size_t used) {
    if (console) {
        wchar_t wide[2 * ChunkBytes + 16];
        int length = MultiByteToWideChar(CP_UTF8, 0, chunk, static_cast<int>(used), wide,
                                         static_cast<int>(sizeof wide / sizeof wide[0]));
        for (int done = 0; done < length;) {
            DWORD put = 0;
            if (!WriteConsoleW(handle, wide + done, static_cast<DWORD>(length - done), &put,
                               nullptr) ||
                put == 0)
                return false;
            done += static_cast<int>(put);
        }
        return true;
    }
    for (std::size_t done = 0; done < used;) {
        DWORD put = 0;
        if (!WriteFile(handle, chunk + done, static_cast<DWORD>(used - done), &put, nullptr) ||
            put == 0)
            return false;
        done += put;
    }
    return true;
}

// Writes count bytes of UTF-8 to handle, each "\n" as "\r\n". A chunk of a
// console's ends between two characters. False when a write fails.
bool WriteOut(HANDLE handle, bool console, const char* bytes, std::size_t count) {
    char chunk[2 * ChunkBytes + 8];
    for (std::size_t k = 0; k < count;) {
        std::size_t used = 0;
        while (k < count && used < 2 * ChunkBytes) {
            if (bytes[k] == '\n') chunk[used++] = '\r';
            chunk[used++] = bytes[k++];
            bool inside = k < count && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80;
            if (used >= ChunkBytes && !inside) break;
        }
        if (!Send(handle, console, chunk, used)) return false;
    }
    return true;
}

// Bytes at the end of [bytes, end) that begin a UTF-8 sequence longer than
// what is there.
std::size_t UnfinishedTail(const char* bytes, std::size_t end) {
    for (std::size_t back = 1; back <= 3 && back <= end; back++) {
        auto c = static_cast<unsigned char>(bytes[end - back]);
        if ((c & 0xC0) == 0x80) continue;
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

BOOL WINAPI OnControl(DWORD event) {
    // The close of the window, a logoff or a shutdown: the unfinished
    // result goes, and the system's own handler then ends the program, as
    // a SIGHUP ends it on POSIX.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        OnConsoleEvent(event);
        return FALSE;
    }
    InterruptPressed = true;
    if (Waiting.exchange(false)) StopIfInterrupted();
    return TRUE;
}

// Around a read that may wait for the keyboard: the interrupt key ends the
// wait, from its own thread, once BeginWait has returned and until EndWait
// takes the wait back; when it got there first, EndWait never returns and
// the key's thread ends the program.
void BeginWait() {
    Waiting = true;
    if (InterruptPressed && Waiting.exchange(false)) StopIfInterrupted();
}

void EndWait() {
    if (!Waiting.exchange(false)) Sleep(INFINITE);
}

// A console read that the key cut short returns before the key's thread has
// run; the thread is given a moment to say so.
void AwaitInterrupt() {
    for (int k = 0; k < 100 && !InterruptPressed; k++) Sleep(10);
    StopIfInterrupted();
}

// Takes the UTF-16 units of a typed line into line as UTF-8. A surrogate
// pair that a read cut in two is completed by the next read.
void TakeWide(TypedLine& line, const wchar_t* wide, DWORD count, wchar_t& high) {
    for (DWORD k = 0; k < count && !line.Complete; k++) {
        wchar_t pair[2];
        int units = 0;
        if (high != 0) pair[units++] = high;
        high = 0;
        if (wide[k] >= 0xD800 && wide[k] <= 0xDBFF && units == 0) {
            high = wide[k];
            continue;
        }
        pair[units++] = wide[k];
        char bytes[8];
        int length = WideCharToMultiByte(CP_UTF8, 0, pair, units, bytes, sizeof bytes, nullptr,
                                         nullptr);
        for (int i = 0; i < length && !line.Complete; i++)
            TakeTyped(line, static_cast<unsigned char>(bytes[i]));
    }
}

// The line typed at the console, edited and echoed by the console itself.
void ReadConsoleLine(TypedLine& line) {
    DWORD mode = 0;
    GetConsoleMode(Input, &mode);
    SetConsoleMode(Input, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    wchar_t high = 0;
    int taken = 0;
    while (!Console.InputEnded && !line.Complete && taken < ReplyReadMaximum) {
        wchar_t wide[256];
        DWORD got = 0;
        BeginWait();
        BOOL read = ReadConsoleW(Input, wide, 256, &got, nullptr);
        DWORD err = read ? 0 : GetLastError();
        EndWait();
        if (!read && err == ERROR_OPERATION_ABORTED) AwaitInterrupt();
        StopIfInterrupted();
        if (!read || got == 0) {
            Console.InputEnded = true;  // also a failed read: the reply never waits again
            break;
        }
        taken += static_cast<int>(got);
        TakeWide(line, wide, got, high);
    }
    SetConsoleMode(Input, mode);
}

// The line from a file or a pipe, a byte at a time, so that nothing beyond
// the line is consumed.
void ReadRedirectedLine(TypedLine& line) {
    for (int taken = 0; !Console.InputEnded && !line.Complete && taken < ReplyReadMaximum;
         taken++) {
        char byte;
        DWORD got = 0;
        BeginWait();
        BOOL read = ReadFile(Input, &byte, 1, &got, nullptr);
        EndWait();
        StopIfInterrupted();
        if (!read || got == 0) {
            Console.InputEnded = true;  // the end of the input, or a pipe whose writer has gone
            break;
        }
        TakeTyped(line, static_cast<unsigned char>(byte));
    }
}

// A file's id (FileIdInfo of GetFileInformationByHandleEx, from Windows 8
// on): its volume and 128 bits that no other file there has, where the
// index of GetFileInformationByHandle need not be unique (ReFS).
struct FileId {
    ULONGLONG Volume;
    BYTE Id[16];
};
constexpr auto FileIdClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

// The index of the file a standard handle writes to. A handle opened for
// writing only may not read the file's attributes; the file opened anew
// through it may.
bool IndexOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    if (GetFileInformationByHandle(handle, &info)) return true;
    HANDLE again = ReOpenFile(handle, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (again == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(again, &info);
    CloseHandle(again);
    return known;
}

// Whether two handles lead to the same file, opened once or twice: the
// same id where both files tell theirs, else the same volume and index.
// Handles whose file cannot be told (a pipe or a device may say nothing)
// are the same only when they are one handle.
bool SameFile(HANDLE a, HANDLE b) {
    if (a == b) return true;
    FileId first, second;
    if (GetFileInformationByHandleEx(a, FileIdClass, &first, sizeof first) &&
        GetFileInformationByHandleEx(b, FileIdClass, &second, sizeof second))
        return first.Volume == second.Volume &&
               std::memcmp(first.Id, second.Id, sizeof first.Id) == 0;
    BY_HANDLE_FILE_INFORMATION one, other;
    return IndexOf(a, one) && IndexOf(b, other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

// Writes the question to the console itself, opened apart from the
// standard handles and for writing, which is all WriteConsoleW needs; a
// process without a console goes without.
void ShowOnConsole(const char* text, std::size_t length) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    WriteOut(console, true, text, length);
    CloseHandle(console);
}

// The question (the text of the cursor's row) where the person at the
// keyboard sees it when standard output is not the console: on standard
// error, unless that is the very file standard output is, which holds it
// already; and on the console when standard error is not the console
// either.
void ShowQuestionElsewhere() {
    if (!SameFile(Errors, Output)) WriteErrorText(Console.RowText, Console.RowTextUsed);
    if (!ErrorsIsConsole) ShowOnConsole(Console.RowText, Console.RowTextUsed);
}

}  // namespace

void console::PassOn(const char* bytes, std::size_t& start, std::size_t end) {
    if (start >= end || Console.OutputLost) {
        start = end;
        return;
    }
    if (!OutputIsConsole) {
        if (!WriteOut(Output, false, bytes + start, end - start)) LoseOutputTo(GetLastError());
        start = end;
        return;
    }
    // A character that a full buffer cut in two waits for its last bytes.
    while (CarryUsed > 0 && start < end &&
           (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80 &&
           CarryUsed < sizeof Carry)
        Carry[CarryUsed++] = bytes[start++];
    std::size_t tail = UnfinishedTail(bytes + start, end - start);
    bool sent = (CarryUsed == 0 || WriteOut(Output, true, Carry, CarryUsed)) &&
                WriteOut(Output, true, bytes + start, end - start - tail);
    DWORD err = sent ? 0 : GetLastError();
    for (CarryUsed = 0; CarryUsed < tail && CarryUsed < sizeof Carry; CarryUsed++)
        Carry[CarryUsed] = bytes[end - tail + CarryUsed];
    if (!sent) LoseOutputTo(err);
    start = end;
}

void console::MoveBack(int column) {
    PutRun('\b', Console.Column - column);
}

void console::AskCursor() {
    if (!OutputIsConsole) return;
    Flush();
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(Output, &screen)) return;
    Console.Column = screen.dwCursorPosition.X + 1;
    Console.Row = screen.dwCursorPosition.Y + 1;
    Console.Width = screen.dwSize.X;
}

void console::ResetPlatform() {
    InterruptPressed = false;
    Waiting = false;
    StopTaken = false;
    CarryUsed = 0;
}

namespace {

// The hidden window's answers to a logoff or a shutdown: yes to the question,
// and the unfinished result removed when it does come.
LRESULT CALLBACK OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION || message == WM_ENDSESSION)
        return OnLogoffMessage(message, wParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

// The hidden window's thread: the window, then its messages until the end.
DWORD WINAPI RunLogoffWindow(LPVOID) {
    WNDCLASSW type{};
    type.lpfnWndProc = OnWindowMessage;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"ZelmorfLogoff";
    if (!RegisterClassW(&type)) return 0;
    // A top-level window, never shown: a message-only one gets no
    // broadcast of a logoff or a shutdown.
    HWND window = CreateWindowExW(0, type.lpszClassName, L"Zelmorf", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, type.hInstance, nullptr);
    if (window == nullptr) return 0;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}

// True under Wine, which tells its version through ntdll: it sends no
// logoff or shutdown to a window, and a window made there without a
// display starts a desktop process that outlives the program.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Once a process: the thread of the hidden window.
void StartLogoffWindow() {
    static bool started = false;
    if (started || UnderWine()) return;
    started = true;
    HANDLE thread = CreateThread(nullptr, 64 * 1024, RunLogoffWindow, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}

}  // namespace

bool OnConsoleEvent(unsigned long event) {
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return false;
    DiscardUnfinishedResult();
    return true;
}

long long OnLogoffMessage(unsigned message, unsigned long long ending) {
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION && ending != 0) DiscardUnfinishedResult();
    return 0;
}

void StartConsole() {
    // A device failure (a drive not ready, a write-protected medium) fails
    // its operation instead of asking the user in a window.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    Input = StandardHandle(STD_INPUT_HANDLE, GENERIC_READ);
    Output = StandardHandle(STD_OUTPUT_HANDLE, GENERIC_WRITE);
    Errors = StandardHandle(STD_ERROR_HANDLE, GENERIC_WRITE);
    InputIsConsole = IsConsole(Input);
    OutputIsConsole = IsConsole(Output);
    ErrorsIsConsole = IsConsole(Errors);
    // The output begins wherever the console's cursor stands.
    AskCursor();
    SetConsoleCtrlHandler(OnControl, TRUE);
    // A process that has USER32 loaded gets the logoff and shutdown only
    // as messages to its windows.
    StartLogoffWindow();
    DWORD processes[2];
    AloneOnConsole = InputIsConsole && OutputIsConsole && GetConsoleProcessList(processes, 2) == 1;
}

void KeepWindowOpen() {
    if (!AloneOnConsole || InterruptPressed || Console.OutputLost) return;
    Flush();
    // Keys pressed before the line shows are dropped: only an Enter pressed
    // after it closes the window.
    FlushConsoleInputBuffer(Input);
    // Every run's last words end their line.
    const char* text = "\nPress Enter to close this window.";
    WriteOut(Output, true, text, std::strlen(text));
    DWORD mode = 0;
    GetConsoleMode(Input, &mode);
    SetConsoleMode(Input, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    // The interrupt key, a closed console or the end of its input ends the
    // wait as well.
    for (;;) {
        wchar_t typed[64];
        DWORD got = 0;
        if (!ReadConsoleW(Input, typed, 64, &got, nullptr) || got == 0) break;
        if (std::wmemchr(typed, L'\n', got) != nullptr) break;
    }
}

// A write to the missing handle would have failed so.
void TakeOutputAsResult() {
    if (OutputClosedAtStart) LoseOutputTo(ERROR_INVALID_HANDLE);
}

bool OutputIsTerminal() { return OutputIsConsole; }

bool ErrorIsTerminal() { return ErrorsIsConsole; }

int ErrorWidth() {
    CONSOLE_SCREEN_BUFFER_INFO screen;
    return ErrorsIsConsole && GetConsoleScreenBufferInfo(Errors, &screen) ? screen.dwSize.X : 0;
}

bool AsksForSyntax(const char* word) {
    return std::strcmp(word, "?") == 0 || std::strcmp(word, "/?") == 0 ||
           std::strcmp(word, "-?") == 0;
}

void StopIfInterrupted() {
    if (!InterruptPressed || Console.Stopping) return;
    if (StopTaken.exchange(true)) Sleep(INFINITE);  // the other thread ends the program
    Console.Stopping = true;
    Console.MayWait = false;
    Put("^C\n");
    Flush();
    EndProgram(255);
}

void WriteErrorText(const char* text, std::size_t length) {
    WriteOut(Errors, ErrorsIsConsole, text, length);
}

void ReadReply(char* reply, int limit) {
    Flush();
    reply[0] = '\0';
    if (Console.OutputLost) return;

    // The keyboard's user would not see the question otherwise.
    if (InputIsConsole && !OutputIsConsole) ShowQuestionElsewhere();

    TypedLine line;
    if (InputIsConsole)
        ReadConsoleLine(line);
    else
        ReadRedirectedLine(line);

    if (InputIsConsole && OutputIsConsole) {
        // The console has echoed the typed line, and Enter moved to the next row.
        if (!line.Complete) WriteLineEnd();
        AskCursor();
        Console.RowTextUsed = 0;
    } else {
        ShowTyped(line);
    }
    KeepReply(line, reply, limit);
}
