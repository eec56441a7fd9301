// Whole runs in one process. The program ends every run through EndProgram,
// which the fuzzing build turns into a ProgramEnded exception, so a run comes
// back here with its exit status however it ended. The program's state lives
// in ProgramState and in the console, so both are reset before each run; a
// run stopped by a run-time error closes nothing, so its files are closed
// here afterwards.
#include "harness.h"

#include <fcntl.h>
#include <sanitizer/lsan_interface.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "app/main.h"
#include "app/program_state.h"
#include "fuzz/process.h"
#include "io/console.h"
#include "io/record_file.h"

namespace fuzz {

namespace {

// The exit statuses a run may end with: 0 when it did what was asked, 1
// when it could not, 255 after the interrupt key, and the codes of the error
// table of io/error_codes_posix.cc after a run-time error stop.
constexpr int DocumentedStatuses[] = {0,   1,   2,   3,   4,   5,   8,   25,  100, 101,
                                      102, 103, 150, 152, 160, 161, 162, 255};

std::string Folder;
int OutputCapture = -1;  // a memory file that standard output goes to during a run
int SavedInput = -1;
int SavedOutput = -1;

// The end of the process, as the program itself ends: the folder removed
// and the leaks looked for, then no destructor of a static object, since the
// check's sums' threads wait on theirs for ever. Registered once the first
// run begins, after every static object, it runs before their destructors.
void EndProcess(int status, void*) {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
    __lsan_do_leak_check();
    std::fflush(nullptr);
    _exit(status);
}

void Fail(const char* what) {
    std::fprintf(stderr, "\n*** finding: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void StartOnce() {
    if (!Folder.empty()) return;
    const char* temp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/zelmorf-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make the working folder");
    Folder = pattern;
    on_exit(EndProcess, nullptr);

    OutputCapture = memfd_create("zelmorf-output", MFD_CLOEXEC);
    SavedInput = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    SavedOutput = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (OutputCapture < 0 || SavedInput < 0 || SavedOutput < 0)
        Fail("cannot set up standard input and output");
}

// The lowest descriptor not in use: a descriptor left open by a run takes it.
int LowestFreeDescriptor() {
    int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) Fail("cannot open /dev/null");
    close(probe);
    return probe;
}

// Standard input becomes a pipe holding input and then its end.
void FeedInput(const std::string& input) {
    int ends[2];
    if (pipe(ends) != 0) Fail("cannot make a pipe");
    // A reply is far shorter than a pipe's buffer, so this never blocks.
    if (!input.empty() &&
        write(ends[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        Fail("cannot fill the input pipe");
    close(ends[1]);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
}

std::string CapturedOutput() {
    std::string output;
    char bytes[65536];
    for (off_t at = 0;;) {
        ssize_t got = pread(OutputCapture, bytes, sizeof bytes, at);
        if (got <= 0) break;
        output.append(bytes, static_cast<std::size_t>(got));
        at += got;
    }
    return output;
}

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the shortest-form UTF-8 sequence at text[at], its length
// in length; -1 for anything that is not valid UTF-8.
long DecodeUtf8(const std::string& text, std::size_t at, std::size_t& length) {
    auto byte = [&](std::size_t k) {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0;
    };
    unsigned char lead = byte(0);
    long point;
    if (lead < 0x80) {
        length = 1;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return -1;
    }
    for (std::size_t k = 1; k < length; k++) {
        if (!Continuation(byte(k))) return -1;
        point = point << 6 | (byte(k) & 0x3F);
    }
    static const long Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < Least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return -1;
    return point;
}

}  // namespace

std::uint8_t InputReader::Byte() { return at_ < size_ ? data_[at_++] : 0; }

std::string InputReader::Text(std::size_t length) {
    std::size_t take = std::min(length, size_ - at_);
    std::string text(reinterpret_cast<const char*>(data_ + at_), take);
    at_ += take;
    return text;
}

Bytes InputReader::Rest() {
    Bytes rest(data_ + at_, data_ + size_);
    at_ = size_;
    return rest;
}

std::string PathIn(const std::string& name) {
    StartOnce();
    return Folder + "/" + name;
}

Outcome Run(const std::vector<std::string>& args, const std::string& input) {
    StartOnce();
    State = ProgramState{};
    ResetConsole();
    struct sigaction interrupt;
    sigaction(SIGINT, nullptr, &interrupt);
    int firstFree = LowestFreeDescriptor();

    FeedInput(input);
    if (ftruncate(OutputCapture, 0) != 0 || lseek(OutputCapture, 0, SEEK_SET) != 0)
        Fail("cannot empty the output capture");
    dup2(OutputCapture, STDOUT_FILENO);

    std::vector<std::string> words{"Zelmorf"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Outcome outcome;
    try {
        Main(static_cast<int>(words.size()), argv.data());
    } catch (const ProgramEnded& end) {
        outcome.Status = end.Status;
    }

    bool sourceOpen = IsOpen(State.SourceFile);
    bool destOpen = IsOpen(State.DestFile);
    if (sourceOpen) close(State.SourceFile.Handle);
    if (destOpen) close(State.DestFile.Handle);
    // A destination's folder and the old file held for its lock, which a
    // run that stopped half way leaves open as well.
    for (int* handle : {&State.DestFile.Folder, &State.DestFile.Guard}) {
        if (*handle >= 0) close(*handle);
        *handle = -1;
    }
    State.DestFile.Replacing = false;
    dup2(SavedInput, STDIN_FILENO);
    dup2(SavedOutput, STDOUT_FILENO);
    sigaction(SIGINT, &interrupt, nullptr);

    Require(outcome.Status >= 0 && outcome.Status <= 255, "the exit status is out of range");
    if (outcome.Status == 0 || outcome.Status == 1)
        Require(!sourceOpen && !destOpen, "a run that ended normally left a file open");
    Require(LowestFreeDescriptor() == firstFree, "a run left a descriptor open");
    outcome.Output = CapturedOutput();
    return outcome;
}

void Require(bool condition, const char* what) {
    if (!condition) Fail(what);
}

void CheckOutput(const Outcome& outcome) {
    Require(std::find(std::begin(DocumentedStatuses), std::end(DocumentedStatuses), outcome.Status) !=
                std::end(DocumentedStatuses),
            "the exit status is none of the documented ones");
    const std::string& out = outcome.Output;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t length = 1;
        long point = DecodeUtf8(out, at, length);
        Require(point >= 0, "the output is not valid UTF-8");
        bool control = point == 7 || point == 8 || point == 10 || point == 11 || point == 13;
        bool shown = (point >= 0x20 && point <= 0x7E) || point >= 0xA0;
        Require(control || shown, "a control byte or an escape reached the output");
        at += length;
    }
    Require(!out.empty() && out.back() == '\n', "the output does not end with a line end");

    if (outcome.Status >= 2 && outcome.Status <= 254) {
        // "Runtime error NNN at XXXX:XXXX.\n" ends the output.
        const std::size_t length = 32;
        Require(out.size() >= length, "a run-time error stop wrote no message");
        std::string line = out.substr(out.size() - length);
        char code[4];
        std::snprintf(code, sizeof code, "%03d", outcome.Status);
        bool form = line.compare(0, 14, "Runtime error ") == 0 && line.compare(14, 3, code) == 0 &&
                    line.compare(17, 4, " at ") == 0 && line[25] == ':' &&
                    line.compare(30, 2, ".\n") == 0;
        for (std::size_t k : {21, 22, 23, 24, 26, 27, 28, 29})
            form = form && std::strchr("0123456789ABCDEF", line[k]) != nullptr && line[k] != '\0';
        Require(form, "the run-time error message is not the one for the exit status");
    }
}

std::vector<std::string> ScreenLines(const std::string& output) {
    std::vector<std::string> lines;
    std::vector<std::string> cells;
    std::size_t column = 0;
    auto finish = [&] {
        std::string line;
        for (const std::string& cell : cells) line += cell;
        lines.push_back(line);
        cells.clear();
        column = 0;
    };
    for (std::size_t at = 0; at < output.size();) {
        std::size_t length = 1;
        if (DecodeUtf8(output, at, length) < 0) length = 1;
        char c = output[at];
        if (c == '\n') {
            finish();
        } else if (c == '\b') {
            if (column > 0) column--;
        } else if (c == '\r') {
            column = 0;
        } else if (c != '\a' && c != '\v') {
            if (cells.size() <= column) cells.resize(column + 1, " ");
            cells[column++] = output.substr(at, length);
        }
        at += length;
    }
    if (!cells.empty()) finish();
    return lines;
}

void RequireLine(const std::vector<std::string>& lines, const std::string& line, const char* what) {
    for (const std::string& shown : lines)
        if (shown == line) return;
    std::fprintf(stderr, "\n*** no line reads \"%s\"\n", line.c_str());
    Fail(what);
}

std::string LastLine(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (!line->empty()) return *line;
    return {};
}

std::optional<long long> NumberAfter(const std::vector<std::string>& lines, const std::string& label) {
    for (const std::string& line : lines) {
        if (line.rfind(label, 0) != 0) continue;
        std::size_t at = label.size();
        std::size_t digits = at < line.size() && line[at] == '-' ? at + 1 : at, end = digits;
        while (end < line.size() && end - digits < 18 && line[end] >= '0' && line[end] <= '9') end++;
        if (end == digits) return std::nullopt;
        return std::stoll(line.substr(at, end - at));
    }
    return std::nullopt;
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

Bytes Contents(const std::string& path) {
    // Read in one go: a trimmed image can be 16 MiB of which most is a hole.
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    struct stat info;
    Bytes bytes;
    if (fstat(file, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t got = read(file, bytes.data() + done, bytes.size() - done);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
    }
    close(file);
    return bytes;
}

}  // namespace fuzz
