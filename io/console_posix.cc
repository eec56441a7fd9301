// The console's POSIX part: standard output and input as descriptors, on a
// terminal or on whatever they are. Moving back within a row is done with
// backspaces. Standard output is only a display: once a write to it fails,
// the run goes on without it, and the failure is kept for a run whose
// output is its result. The interrupt key is waited for together with
// the terminal (SIGINT is blocked but for the wait itself), so a key pressed
// at any moment before a wait ends that wait at once.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "io/console.h"
#include "io/console_core.h"
#include "io/run_error.h"

using namespace console;

namespace {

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
    int ready = InterruptPressed && !Console.Stopping ? 0 : ppoll(&wanted, 1, nullptr, &during);
    bool failed = ready < 0 && (errno != EINTR || Console.Stopping);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    StopIfInterrupted();
    return !failed;
}

bool KeyboardEchoesControls() {
    termios modes;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetattr(STDIN_FILENO, &modes) != 0)
        return false;
    return (modes.c_lflag & ECHO) && (modes.c_lflag & ECHOCTL);
}

bool OutputClosedAtStart = false;  // descriptor 1 was closed when the program started

// A descriptor of 0 to 2 that the caller left closed gets /dev/null. True
// when it was closed.
bool OpenIfClosed(int fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return false;
    int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
    }
    return true;
}

// Standard output lost by a write that failed with err.
void LoseOutputTo(int err) {
    LoseOutput(err == EPIPE ? OutputLoss::ReaderGone : OutputLoss::Failed, std::strerror(err));
}

// Whether descriptors a and b lead to the same file (the same pipe, the
// same terminal), opened once or twice.
bool SameFile(int a, int b) {
    struct stat first, second;
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Writes the question to the controlling terminal, as password prompts do.
// The terminal is opened apart from the standard streams, without
// becoming the controlling terminal of a process that has none, and
// non-blocking, so that a terminal whose output is stopped costs the
// question there, not the run; none to open is no fault either.
void ShowOnControllingTerminal(const char* text, std::size_t length) {
    int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (terminal < 0) return;
    for (std::size_t done = 0; done < length;) {
        ssize_t put = write(terminal, text + done, length - done);
        if (put <= 0) break;  // full, stopped, gone, or the interrupt key: the reply shows which
        done += static_cast<std::size_t>(put);
    }
    close(terminal);
}

// The question (the text of the cursor's row) where the person at the
// keyboard sees it when standard output is not the terminal: on standard
// error, unless that is the very file standard output is, which holds it
// already; and on the controlling terminal when standard error is not a
// terminal either.
void ShowQuestionElsewhere() {
    if (!SameFile(STDERR_FILENO, STDOUT_FILENO))
        WriteErrorText(Console.RowText, Console.RowTextUsed);
    if (!isatty(STDERR_FILENO)) ShowOnControllingTerminal(Console.RowText, Console.RowTextUsed);
}

}  // namespace

// A non-blocking output that is full is waited for; any other failure means
// the display is gone. The interrupt key may end a wait here, and its "^C"
// then follows what was already passed on, which is why start is the
// caller's own. The key pressed while the last words wait gives them up.
void console::PassOn(const char* bytes, std::size_t& start, std::size_t end) {
    while (start < end && !Console.OutputLost) {
        ssize_t put = write(STDOUT_FILENO, bytes + start, end - start);
        if (put > 0) {
            start += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            // The key again: the last words are given up.
            if (Console.Stopping) LoseOutputTo(EINTR);
            StopIfInterrupted();
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int err = errno;
            if (!Console.MayWait) LoseOutputTo(err);
            else if (!Await(STDOUT_FILENO, POLLOUT)) LoseOutputTo(errno);
        } else {
            LoseOutputTo(put < 0 ? errno : EIO);  // a write of nothing would never end
        }
    }
}

void console::MoveBack(int column) {
    PutRun('\b', Console.Column - column);
}

void console::AskCursor() {}

void console::ResetPlatform() {
    InterruptPressed = 0;
    InterruptFromKeyboard = 0;
}

void StartConsole() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        if (OpenIfClosed(fd) && fd == STDOUT_FILENO) OutputClosedAtStart = true;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    winsize size;
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
        Console.Width = size.ws_col;

    struct sigaction action {};
    action.sa_sigaction = OnInterrupt;
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a waiting read returns at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// A write to the closed descriptor would have failed so.
void TakeOutputAsResult() {
    if (OutputClosedAtStart) LoseOutputTo(EBADF);
}

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

int ErrorWidth() {
    winsize size;
    return isatty(STDERR_FILENO) && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool AsksForSyntax(const char* word) { return std::strcmp(word, "?") == 0; }

// A terminal's window is its shell's: it stays when the program ends.
void KeepWindowOpen() {}

void StopIfInterrupted() {
    if (!InterruptPressed || Console.Stopping) return;
    Console.Stopping = true;
    Console.MayWait = false;  // the key ends the program at once, shown or not
    // The terminal shows "^C" itself when the key was typed there, right
    // after what had been shown. Output still to come would be drawn two
    // cells off, so then the echo is taken back and "^C" follows the output.
    bool echoed = InterruptFromKeyboard && KeyboardEchoesControls();
    if (echoed && Console.PendingStart < Console.PendingUsed) {
        const char takeBack[] = "\b\b  \b\b";
        std::size_t start = 0;
        PassOn(takeBack, start, sizeof takeBack - 1);
        echoed = false;
    }
    Put(echoed ? "\n" : "^C\n");
    Flush();
    EndProgram(255);
}

void WriteErrorText(const char* text, std::size_t length) {
    ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
}

void ReadReply(char* reply, int limit) {
    Flush();
    reply[0] = '\0';
    if (Console.OutputLost) return;

    bool terminal = isatty(STDIN_FILENO);
    // The keyboard's user would not see the question otherwise.
    if (terminal && !isatty(STDOUT_FILENO)) ShowQuestionElsewhere();

    TypedLine line;
    int taken = 0;
    while (!Console.InputEnded && !line.Complete && taken < ReplyReadMaximum) {
        if (!Await(STDIN_FILENO, POLLIN)) {
            Console.InputEnded = true;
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
            Console.InputEnded = true;  // also a failed read: the reply never waits again
            break;
        }
        taken += static_cast<int>(got);
        for (ssize_t i = 0; i < got && !line.Complete; i++)
            TakeTyped(line, static_cast<unsigned char>(bytes[i]));
    }

    if (terminal && isatty(STDOUT_FILENO)) {
        // The terminal has echoed the typed line, and Enter moved to the next row.
        Console.Column += CellsOf(line);
        if (Console.Width > 0) {
            Console.Row += (Console.Column - 1) / Console.Width;
            Console.Column = (Console.Column - 1) % Console.Width + 1;
        }
        if (line.Complete) {
            Console.Column = 1;
            Console.Row++;
            Console.RowTextUsed = 0;
        } else {
            WriteLineEnd();
        }
    } else {
        ShowTyped(line);
    }
    KeepReply(line, reply, limit);
}
