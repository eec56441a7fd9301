#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace run {

std::string ZelmorfPath() { return ZELMORF_BINARY; }

void Exec(const std::vector<std::string>& argv, const std::string& folder,
          const std::vector<std::string>& environment) {
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    // The test ignores SIGPIPE for itself; the program gets it as from a shell.
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

namespace {

// Starts argv with standard output and error on pipes, and standard input on
// a pipe when withInput (otherwise /dev/null). The test's ends of the pipes
// are left in input (or -1), output and errors.
pid_t Start(const std::vector<std::string>& argv, bool withInput, const std::string& folder,
            const std::vector<std::string>& environment, int& input, int& output, int& errors) {
    int toChild[2] = {-1, -1}, fromChild[2], errorsFromChild[2];
    if ((withInput && pipe(toChild) != 0) || pipe(fromChild) != 0 || pipe(errorsFromChild) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (withInput) {
            dup2(toChild[0], STDIN_FILENO);
        } else {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        dup2(fromChild[1], STDOUT_FILENO);
        dup2(errorsFromChild[1], STDERR_FILENO);
        for (int end : {toChild[0], toChild[1], fromChild[0], fromChild[1], errorsFromChild[0],
                        errorsFromChild[1]})
            if (end > STDERR_FILENO) close(end);
        Exec(argv, folder, environment);
    }
    if (withInput) close(toChild[0]);
    close(fromChild[1]);
    close(errorsFromChild[1]);
    signal(SIGPIPE, SIG_IGN);
    input = toChild[1];
    output = fromChild[0];
    errors = errorsFromChild[0];
    return pid;
}

// Moves what is there from handle to text; closes handle (and sets it to -1)
// at its end. False when nothing came.
bool Collect(int& handle, std::string& text) {
    char bytes[65536];
    ssize_t got = read(handle, bytes, sizeof bytes);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got <= 0) {
        close(handle);
        handle = -1;
        return false;
    }
    text.append(bytes, static_cast<std::size_t>(got));
    return true;
}

// One wait, of at most timeout milliseconds (-1: any), for whichever of the
// three pipes is ready: pending (from fed on) goes to input, whose end is
// closed once it is all written; output and errors are collected into result.
void Exchange(int& input, const std::string& pending, std::size_t& fed, int& output, int& errors,
              Result& result, int timeout = -1) {
    pollfd fds[3] = {{output, POLLIN, 0}, {errors, POLLIN, 0}, {input, POLLOUT, 0}};
    if (poll(fds, 3, timeout) < 0) {
        if (errno == EINTR) return;
        throw std::runtime_error("poll");
    }
    if (input >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t put = write(input, pending.data() + fed, pending.size() - fed);
        if (put > 0) fed += static_cast<std::size_t>(put);
        if (put < 0 || fed == pending.size()) close(input), input = -1;
    }
    if (output >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) Collect(output, result.Output);
    if (errors >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) Collect(errors, result.Errors);
}

int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return StatusOf(status);
}

// True once pid has ended, its exit status then in status.
bool Ended(pid_t pid, int& status) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) != pid) return false;
    status = StatusOf(raw);
    return true;
}

}  // namespace

Result Program(const std::vector<std::string>& argv, const std::optional<std::string>& input,
               const std::string& folder, const std::vector<std::string>& environment, Until until) {
    int toChild, output, errors;
    pid_t pid = Start(argv, input.has_value(), folder, environment, toChild, output, errors);

    // Feed the input and collect both outputs together, so that no pipe fills up.
    std::string pending = input.value_or("");
    if (toChild >= 0 && pending.empty()) close(toChild), toChild = -1;
    Result result;
    std::size_t fed = 0;
    bool ended = false;
    if (until == Until::ProgramEnds) {
        fcntl(output, F_SETFL, O_NONBLOCK);
        fcntl(errors, F_SETFL, O_NONBLOCK);
    }
    while ((output >= 0 || errors >= 0) && !ended) {
        Exchange(toChild, pending, fed, output, errors, result, until == Until::ProgramEnds ? 20 : -1);
        ended = until == Until::ProgramEnds && Ended(pid, result.Status);
    }
    // What the program wrote before it ended is in the pipes by now.
    for (int* handle : {&output, &errors}) {
        while (*handle >= 0 && Collect(*handle, handle == &output ? result.Output : result.Errors)) {
        }
        if (*handle >= 0) close(*handle);
    }
    if (toChild >= 0) close(toChild);
    if (!ended) result.Status = Wait(pid);
    return result;
}

LiveRun::LiveRun(const std::vector<std::string>& argv, const std::string& folder) {
    pid_ = Start(argv, true, folder, {}, input_, output_, errors_);
}

LiveRun::~LiveRun() {
    for (int handle : {input_, output_, errors_})
        if (handle >= 0) close(handle);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait(pid_);
    }
}

bool LiveRun::Pump(bool wantOutput) {
    std::size_t none = 0;
    int noInput = -1;
    Exchange(noInput, "", none, output_, errors_, result_);
    return wantOutput ? output_ >= 0 : output_ >= 0 || errors_ >= 0;
}

std::string LiveRun::ReadUntil(const std::string& text) {
    auto ended = [&] {
        const std::string& seen = result_.Output;
        return seen.size() >= text.size() && seen.compare(seen.size() - text.size(), text.size(), text) == 0;
    };
    while (!ended() && output_ >= 0) Pump(true);
    return result_.Output;
}

void LiveRun::Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

void LiveRun::Type(const std::string& text) {
    std::size_t fed = 0;
    while (fed < text.size()) {
        ssize_t put = write(input_, text.data() + fed, text.size() - fed);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw std::runtime_error("write to the program's input");
        fed += static_cast<std::size_t>(put);
    }
}

Result LiveRun::Finish() {
    if (input_ >= 0) close(input_), input_ = -1;
    while (Pump(false)) {
    }
    result_.Status = Wait(pid_);
    pid_ = -1;
    return result_;
}

Result Zelmorf(const std::vector<std::string>& args, const std::optional<std::string>& input,
               const std::string& folder) {
    std::vector<std::string> argv{ZelmorfPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Program(argv, input, folder);
}

std::string Screen(const std::string& output) {
    // One cell per UTF-8 character; the cursor never leaves the written rows.
    std::vector<std::vector<std::string>> screen{{}};
    std::size_t row = 0, column = 0;
    for (std::size_t i = 0; i < output.size();) {
        unsigned char c = static_cast<unsigned char>(output[i]);
        std::size_t n = 1;
        if (c == '\n' || c == '\v') {
            row++;
            if (c == '\n') column = 0;
            if (screen.size() <= row) screen.resize(row + 1);
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            if (column > 0) column--;
        } else if (c != '\a') {
            while (i + n < output.size() && (static_cast<unsigned char>(output[i + n]) & 0xC0) == 0x80) n++;
            auto& line = screen[row];
            if (line.size() <= column) line.resize(column + 1, " ");
            line[column++] = output.substr(i, n);
        }
        i += n;
    }
    std::string text;
    for (std::size_t r = 0; r < screen.size(); r++) {
        for (const std::string& cell : screen[r]) text += cell;
        if (r + 1 < screen.size()) text += "\n";
    }
    return text;
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelmorf-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Read-only files and folders made by a test are made writable first.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace run
