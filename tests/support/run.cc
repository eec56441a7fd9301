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

Result Program(const std::vector<std::string>& argv, const std::optional<std::string>& input,
               const std::string& folder, const std::vector<std::string>& environment) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (input) {
            dup2(toChild[0], STDIN_FILENO);
        } else {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        dup2(fromChild[1], STDOUT_FILENO);
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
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
    close(toChild[0]);
    close(fromChild[1]);

    // Feed the input and collect the output together, so that neither pipe fills up.
    std::string pending = input.value_or("");
    if (!input || pending.empty()) close(toChild[1]), toChild[1] = -1;
    signal(SIGPIPE, SIG_IGN);
    Result result;
    std::size_t fed = 0;
    for (;;) {
        pollfd fds[2] = {{fromChild[0], POLLIN, 0}, {toChild[1], POLLOUT, 0}};
        int count = toChild[1] >= 0 ? 2 : 1;
        if (poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(toChild[1], pending.data() + fed, pending.size() - fed);
            if (put > 0) fed += static_cast<std::size_t>(put);
            if (put < 0 || fed == pending.size()) close(toChild[1]), toChild[1] = -1;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char bytes[65536];
            ssize_t got = read(fromChild[0], bytes, sizeof bytes);
            if (got <= 0) break;
            result.Output.append(bytes, static_cast<std::size_t>(got));
        }
    }
    if (toChild[1] >= 0) close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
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
